#include "dev_func.h"

#include <cstring>

#include "TRF_param.h"
#include "logger.h"

namespace {

void log_loader_error() {
  const char *err = dlerror();
  LOG(LM_PARAM, 1, "%s\n", err != nullptr ? err : "device library call failed");
}

// The locate array handed to the library is its own copy: a device function may scribble on
// it without touching the tree.
struct locate_copy {
  int slots[TR_LOCATE_SLOTS] = {};
  explicit locate_copy(const int *locate) {
    if (locate != nullptr) memcpy(slots, locate, sizeof slots);
  }
};

void *held_library = nullptr;
char held_path[DEV_LIB_PATH_SIZE] = {};  // the path it was opened by

bool held_is_current() {
  return held_library != nullptr && strncmp(held_path, dev_lib_path, sizeof held_path) == 0;
}

}  // namespace

int hold_dev_library() {
  if (held_is_current()) return 0;
  release_dev_library();  // another model named another library
  if (dev_lib_path[0] == '\0') {
    LOG(LM_PARAM, 1, "%s\n", "no device library configured");
    return -1;
  }
  held_library = dlopen(dev_lib_path, RTLD_LAZY | RTLD_LOCAL);
  if (held_library == nullptr) {
    log_loader_error();
    return -1;
  }
  memcpy(held_path, dev_lib_path, sizeof held_path);
  held_path[sizeof held_path - 1] = '\0';
  return 0;
}

void release_dev_library() {
  if (held_library != nullptr && dlclose(held_library) != 0) log_loader_error();
  held_library = nullptr;
  held_path[0] = '\0';
}

dev_library::dev_library() {
  // The process's own reference serves: no open and close per call, which cost more than most
  // device functions themselves.
  if (held_is_current()) {
    handle_ = held_library;
    owned_ = false;
    return;
  }
  if (dev_lib_path[0] == '\0') {
    LOG(LM_PARAM, 1, "%s\n", "no device library configured");
    return;
  }
  handle_ = dlopen(dev_lib_path, RTLD_LAZY | RTLD_LOCAL);
  if (handle_ == nullptr) log_loader_error();
}

dev_library::~dev_library() {
  if (owned_ && handle_ != nullptr && dlclose(handle_) != 0) log_loader_error();
}

void *dev_library::symbol(const char *name) const {
  if (handle_ == nullptr) return nullptr;
  if (name == nullptr || name[0] == '\0') {
    // dlsym would look up the empty name; a missing configuration is a missing function.
    LOG(LM_PARAM, 1, "%s\n", "no device function configured");
    return nullptr;
  }
  dlerror();
  void *sym = dlsym(handle_, name);
  if (sym == nullptr) log_loader_error();
  return sym;
}

int call_dev_func(const char *name, int operation, void *value, const int *locate) {
  dev_library lib;
  auto *fn = lib.function<dev_value_fn>(name);
  if (fn == nullptr) return -1;
  locate_copy slots(locate);
  return fn(operation, value, locate != nullptr ? slots.slots : nullptr);
}

int dev_func(const char *name) {
  dev_library lib;
  auto *fn = lib.function<dev_void_fn>(name);
  return fn != nullptr ? fn() : -1;
}

int dev_object_func(const char *name, int *instances, const int *locate, int capacity) {
  dev_library lib;
  auto *fn = lib.function<dev_instance_fn>(name);
  if (fn == nullptr) return -1;
  locate_copy slots(locate);
  return fn(instances, slots.slots, capacity);
}

int dev_pointer_func(const char *name, void *argument) {
  dev_library lib;
  auto *fn = lib.function<dev_pointer_fn>(name);
  return fn != nullptr ? fn(argument) : -1;
}

int dev_buffer_func(const char *name, char *buffer, int length) {
  dev_library lib;
  auto *fn = lib.function<dev_buffer_fn>(name);
  return fn != nullptr ? fn(buffer, length) : -1;
}

int dev_parse_func(const char *name, char *image, int length, int kind) {
  dev_library lib;
  auto *fn = lib.function<dev_parse_fn>(name);
  return fn != nullptr ? fn(image, length, kind) : -1;
}
