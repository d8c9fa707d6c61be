// attri.conf: the notification and access-list attributes that the ACS changed, laid over the
// tree at every start. The file is a 4-byte count followed by that many 332-byte records, in
// host byte order; after every change the whole file is copied to the store from CSID 0x300031.
#pragma once

#include <deque>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "TRF_param.h"

inline constexpr unsigned int ATTRI_STORE_CSID = 0x300031;

struct TR_param_attr {
  char name[260];          // full parameter path, NUL-terminated, zero-padded
  int noti;                // 0, 1 or 2
  char access_list[68];    // NUL-terminated, zero-padded; at most 65 characters are used
};
static_assert(sizeof(TR_param_attr) == 332, "attri.conf records are 332 bytes");
static_assert(std::is_trivially_copyable_v<TR_param_attr>);

// One SetParameterAttributesStruct of a request.
struct TR_set_para_attr_struct {
  char name[260];
  int NotificationChange;  // 1: change the notification
  int Notification;        // 0 to 2
  int AccessListChange;    // 1: change the access list
  char AccessList[68];
};

// read_attr_conf and write_attr_conf modes.
inline constexpr int ATTR_COUNT_ONLY = 4;
inline constexpr int ATTR_ALL = 5;

// edit_attri_conf operations.
inline constexpr int ATTR_APPEND = 1;
inline constexpr int ATTR_REMOVE = 2;
inline constexpr int ATTR_CHANGE = 3;

// Creates attri.conf with a count of 0 when it does not exist. 0 or -1.
int init_attr();
// Mode 4: the count only; mode 5: the count and all entries. 0, or -1 with nothing kept.
int read_attr_conf(int mode, int *count, std::vector<TR_param_attr> *entries);
// Writes the count (mode 4) or the count and `count` entries (mode 5) over the start of the
// file, then refreshes the store copy. 0 or -1.
int write_attr_conf(int mode, int count, const TR_param_attr *entries);
// 1 appends `entry`, 2 removes the entry at `index`, 3 sets the notification and access list of
// the entry at `index` from `entry`. 0 or -1.
int edit_attri_conf(int operation, const TR_param_attr *entry, int index);
// Index of the entry named `name`, -2 when there is none, -1 when the file cannot be read.
int param_in_attri_conf(const char *name);
// The attri.conf changes of one request over many parameters: the file is read once, at the
// first change, changed in memory, and written once, whole, with its store copy, by commit().
class attr_batch {
 public:
  // Index of the entry named `name`, -2 when there is none, -1 when the file cannot be read.
  int find(const char *name);
  void append(const TR_param_attr &entry);
  void remove(int index);
  void change(int index, const TR_param_attr &entry);
  // Writes the changes, if any. 0 or -1.
  int commit();

 private:
  bool load();
  bool loaded_ = false;
  bool dirty_ = false;
  std::vector<TR_param_attr> entries_;
  std::vector<bool> live_;
  // Indexes of the live entries of each name, first one first (a damaged file may repeat one).
  std::unordered_map<std::string, std::deque<int>> by_name_;
};

// Applies one SetParameterAttributes request to `param` (full name `name`) and keeps the file in
// step: at once, or through `batch` when one is given. 0 or -1.
int handle_conf(const char *name, tr_param *param, const TR_set_para_attr_struct *request,
                attr_batch *batch = nullptr);
// Removes every entry below the deleted instance `path` (ending with "."). 0 or -1.
int del_attri_conf(const char *path, tr_obj *instance);
// Copies attri.conf to the store items from ATTRI_STORE_CSID on. 0 or -1.
int attri_conf_to_store();
