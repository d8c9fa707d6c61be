// Calls into the device library named by dev_lib_path. Every call looks the function up by name
// in the library the process holds (or, when it holds none, opens the library with lazy binding
// and closes it again) and calls it; a failed open or look-up is logged with the loader's text
// and answers -1.
#pragma once

#include <dlfcn.h>

// One open of the device library, closed when it goes out of scope. For callers that need
// several functions of one open (the task handlers); `ok()` is false when the open failed,
// which is already logged.
class dev_library {
 public:
  dev_library();
  ~dev_library();
  dev_library(const dev_library &) = delete;
  dev_library &operator=(const dev_library &) = delete;

  bool ok() const { return handle_ != nullptr; }
  // The address of `name`, or null (logged with the loader's text).
  void *symbol(const char *name) const;
  template <typename Fn>
  Fn *function(const char *name) const {
    return reinterpret_cast<Fn *>(symbol(name));
  }

 private:
  void *handle_ = nullptr;
  bool owned_ = true;  // false: the process's held reference, not closed here
};

// The process keeps one reference to the library from start, which every call then uses instead
// of loading and unloading the library each time (a whole-tree read makes hundreds of calls).
// It is dropped only where no call can run (tests, the end). 0, or -1 when the library cannot be opened (logged;
// each call then opens it on its own as before).
int hold_dev_library();
// Drops that reference (tests, and a device library path that changes).
void release_dev_library();

// Function shapes of the device library.
using dev_value_fn = int(int operation, void *value, int *locate);  // parameters, tables, pk
using dev_void_fn = int();                                           // no arguments
using dev_instance_fn = int(int *instances, int *locate, int capacity);  // instance lists
using dev_pointer_fn = int(void *argument);        // WAN parameter name, flash size, command
using dev_buffer_fn = int(char *buffer, int length);               // flashing, upload files
using dev_parse_fn = int(char *image, int length, int kind);        // image check

// Parameter, table, ParameterKey and identity functions: (operation, value, instance numbers).
// A text read fills a zeroed buffer of DEV_TEXT_SIZE bytes: up to 256 characters (TR-069's
// longest strings, the URLs) and the NUL. Returns the function's own result, or -1 when it
// cannot be reached.
inline constexpr int DEV_TEXT_SIZE = 257;
int call_dev_func(const char *name, int operation, void *value, const int *locate);
// Functions without arguments (first installation, reboot, factory reset, diagnostics, ...).
int dev_func(const char *name);
// Instance lists of rw 2 tables: fills `instances` (`capacity` entries, the table's `max`, all 0
// on entry). The capacity goes to the device as a third argument, so a device with more rows
// than the table holds stops at the array's end; a library written for two arguments ignores it.
int dev_object_func(const char *name, int *instances, const int *locate, int capacity);
// Functions taking one pointer: the WAN parameter name (104-byte buffer), the flash size
// (null), the system command (command text).
int dev_pointer_func(const char *name, void *argument);
// Functions taking a buffer and its length: flashing and the upload files.
int dev_buffer_func(const char *name, char *buffer, int length);
// The image check: kind 0 firmware, 1 web content, 2 configuration file; answers the class.
int dev_parse_func(const char *name, char *image, int length, int kind);
