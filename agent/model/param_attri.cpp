/*
 * Persists the notification setting and access list of parameters in a flat binary file: an entry
 * count followed by fixed-size records. handle_conf decides whether a request changes what must be
 * saved, then either edits the file at once through edit_attri_conf or records the change in an
 * attr_batch, which reaches disk only at commit. Single edits rewrite the file in place, while a
 * batch commit and del_attri_conf replace it whole. After a successful write the file is copied to
 * the configuration store; the file remains the record, so a failed copy does not fail the change.
 */
#include "param_attri.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cfstore.h"
#include "conf_paths.h"
#include "file_replace.h"
#include "logger.h"
#include "store_mirror.h"

namespace {

struct file_closer {
  void operator()(FILE *f) const {
    if (f != nullptr) fclose(f);
  }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// The count is a raw int and the records are raw memory images, so changing the layout of
// TR_param_attr changes how existing files are read.
constexpr long ATTR_HEADER = 4;
constexpr long ATTR_RECORD = sizeof(TR_param_attr);

enum class read_fail { none, open, count, alloc, entry };

// Reads the count and, when `entries` is given, every entry. A count that is negative or that
// promises more records than the file holds is a damaged file, never an allocation size.
read_fail load_attr_file(int *count, std::vector<TR_param_attr> *entries) {
  file_ptr f(fopen(attri_conf_path, "rb"));
  if (!f) return read_fail::open;
  int n = 0;
  if (fread(&n, sizeof n, 1, f.get()) != 1) return read_fail::count;
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0) return read_fail::count;
  if (n < 0) return read_fail::count;
  // The division drops a partial record at the end: a header followed by two and a half records
  // holds 2, so a count of 3 is refused. Extra bytes beyond the counted records are accepted,
  // because in-place writes can leave them there.
  if (n > (st.st_size - ATTR_HEADER) / ATTR_RECORD) return entries ? read_fail::entry : read_fail::count;
  if (entries != nullptr) {
    // Filled locally and moved out only once every record has been read, so a failure leaves the
    // caller's vector and count as they were.
    std::vector<TR_param_attr> all;
    all.resize(static_cast<size_t>(n));  // value-initialised: all zero
    for (int i = 0; i < n; ++i) {
      if (fread(&all[i], sizeof all[i], 1, f.get()) != 1) return read_fail::entry;
      // A damaged record still reads as terminated text.
      all[i].name[sizeof all[i].name - 1] = '\0';
      all[i].access_list[sizeof all[i].access_list - 1] = '\0';
    }
    *entries = std::move(all);
  }
  *count = n;
  return read_fail::none;
}

// Copies at most 65 characters of an access list, zero-padding the rest of the field.
template <size_t N>
void set_access_list(char (&dst)[N], const char *src) {
  // The records go to disk as raw bytes, so clearing the field first keeps the tail of a longer,
  // older list out of the file.
  memset(dst, 0, N);
  size_t len = strnlen(src, TR_ACCESS_LIST_SIZE - 1);
  memcpy(dst, src, len);
}

// Unlike write_attr_conf, this leaves the file exactly as long as its count requires. The store
// copy is not refreshed here; callers do that after success.
int write_whole_file(int count, const TR_param_attr *entries) {
  // Replaced whole, so a crash in the middle of a change cannot lose the other entries.
  std::string bytes(reinterpret_cast<const char *>(&count), sizeof count);
  // With no entries the vector's data pointer may be null, so only the four-byte count is written.
  if (count > 0)
    bytes.append(reinterpret_cast<const char *>(entries), sizeof *entries * static_cast<size_t>(count));
  if (!replace_file(attri_conf_path, bytes, 0644)) {
    LOG(LM_PARAM, 1, "Can't write  parameters and attributes into attri.conf\n");
    return -1;
  }
  return 0;
}

}  // namespace

int attri_conf_to_store() {
  int rc = store_mirror_file(attri_conf_path, ATTRI_STORE_CSID);
  if (rc == -1) {
    LOG(LM_SESSION, 1, "Can't open %s  CSID\n", attri_conf_path);
    return -1;
  }
  if (rc != 0) {
    LOG(LM_SESSION, 1, "Can't copy %s into the configuration store\n", attri_conf_path);
    return -1;
  }
  return 0;
}

// Creates a file with a count of zero when there is none. An existing file is accepted without
// looking at its content.
int init_attr() {
  struct stat st {};
  if (stat(attri_conf_path, &st) == 0) {
    LOG(LM_SESSION, 4, "The file: %s has been created.\n", attri_conf_path);
    return 0;
  }
  LOG(LM_SESSION, 4, "The configure file %s doesn't exit, create it\n", attri_conf_path);
  // O_EXCL makes the open fail if the file has appeared since the stat, rather than overwriting
  // its entries.
  int fd = open(attri_conf_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    LOG(LM_SESSION, 1, "Can't initialize attri.conf file\n");
    return -1;
  }
  const int initsize = 0;
  bool written = write(fd, &initsize, sizeof initsize) == static_cast<ssize_t>(sizeof initsize);
  // The result of close counts too, since a write error may be reported only there.
  if (close(fd) != 0) written = false;
  if (!written) {
    LOG(LM_SESSION, 1, "Can't write INITSIZE into attri.conf file\n");
    return -1;
  }
  // The store copy is what the file now holds; no end mark yet.
  unsigned char bytes[sizeof initsize] = {};
  file_ptr f(fopen(attri_conf_path, "rb"));
  if (!f || fread(bytes, sizeof bytes, 1, f.get()) != 1) {
    LOG(LM_SESSION, 1, "Can't initialize attri.conf file to CSID\n");
    return -1;
  }
  int h = open_cfstore(0, 0);
  if (h <= 0 || write_cfstore(h, ATTRI_STORE_CSID, bytes, sizeof bytes, 0) != 0) {
    // The file is the record; its store copy is refreshed at the next change.
    LOG(LM_SESSION, 1, "Can't initialize attri.conf file to CSID\n");
  }
  if (h > 0) close_cfstore(h);
  return 0;
}

int read_attr_conf(int mode, int *count, std::vector<TR_param_attr> *entries) {
  if (count == nullptr || (mode != ATTR_COUNT_ONLY && mode != ATTR_ALL) ||
      (mode == ATTR_ALL && entries == nullptr)) {
    return -1;
  }
  switch (load_attr_file(count, mode == ATTR_ALL ? entries : nullptr)) {
    case read_fail::none: return 0;
    case read_fail::open: LOG(LM_PARAM, 1, "open attr_conf file failed\n"); break;
    case read_fail::count:
      LOG(LM_PARAM, 1, "Can not read the number of attributes form the config file\n");
      break;
    case read_fail::alloc: LOG(LM_PARAM, 1, "malloc space for TR_param_attr failed\n "); break;
    case read_fail::entry: LOG(LM_PARAM, 1, "Can not read attribute form attr_conf\n"); break;
  }
  return -1;
}

// Writes the count, and in ATTR_ALL mode the records after it. The file must already exist, as
// "r+b" does not create it. ATTR_COUNT_ONLY leaves the records alone, which lets an append reveal
// a record it has already written.
int write_attr_conf(int mode, int count, const TR_param_attr *entries) {
  if ((mode != ATTR_COUNT_ONLY && mode != ATTR_ALL) || count < 0 ||
      (mode == ATTR_ALL && count > 0 && entries == nullptr)) {
    return -1;
  }
  // Updated in place: a shorter content leaves the file's length as it was.
  file_ptr f(fopen(attri_conf_path, "r+b"));
  if (!f) {
    LOG(LM_PARAM, 1, "Can't open %s\n", attri_conf_path);
    return -1;
  }
  if (fwrite(&count, sizeof count, 1, f.get()) != 1) {
    LOG(LM_PARAM, 1, "Can't write the first item into attri.conf file\n");
    return -1;
  }
  // Going from three entries to two writes count 2 and two records; the old third record stays in
  // the file, but readers stop at the count.
  if (mode == ATTR_ALL && count > 0 &&
      fwrite(entries, sizeof *entries, static_cast<size_t>(count), f.get()) !=
          static_cast<size_t>(count)) {
    LOG(LM_PARAM, 1, "Can't write  parameters and attributes into attri.conf\n");
    return -1;
  }
  // Buffered bytes may fail to reach the file only at this point, so the close is checked.
  // release() gives up ownership first, so the deleter cannot close the stream a second time. The
  // store copy must come after this, when the file is up to date.
  if (fclose(f.release()) != 0) {
    LOG(LM_PARAM, 1, "Can't write  parameters and attributes into attri.conf\n");
    return -1;
  }
  attri_conf_to_store();
  return 0;
}

// Applies one change straight to the file. `entry` is used by append and change, `index` by remove
// and change; the index is a position among the live records, as param_in_attri_conf returns it.
int edit_attri_conf(int operation, const TR_param_attr *entry, int index) {
  switch (operation) {
    case ATTR_APPEND: {
      if (entry == nullptr) return -1;
      int count = 0;
      if (read_attr_conf(ATTR_COUNT_ONLY, &count, nullptr) != 0) {
        LOG(LM_SESSION, 1, "Cann't read the count\n");
        return -1;
      }
      // The new record goes right after the live ones: bytes past them are stale leftovers
      // of a removal. It is written before the count that makes it visible.
      file_ptr f(fopen(attri_conf_path, "r+b"));
      if (!f) {
        LOG(LM_SESSION, 1, "Fault code = %d\n", 8101);
        return -1;
      }
      // With count 2 the offset is the header plus two records, which is the third slot. If the
      // seek or the write fails, fclose is skipped and the smart pointer closes the stream.
      if (fseek(f.get(), ATTR_HEADER + ATTR_RECORD * count, SEEK_SET) != 0 ||
          fwrite(entry, sizeof *entry, 1, f.get()) != 1 || fclose(f.release()) != 0) {
        LOG(LM_SESSION, 1, "Can't add parameter and attributes into attri.conf\n");
        return -1;
      }
      if (write_attr_conf(ATTR_COUNT_ONLY, count + 1, nullptr) != 0) {
        LOG(LM_SESSION, 1, "Cann't write the count\n");
        return -1;
      }
      LOG(LM_SESSION, 4, "Add parameter and attributes successfully\n");
      return 0;
    }
    case ATTR_REMOVE: {
      int count = 0;
      std::vector<TR_param_attr> all;
      if (read_attr_conf(ATTR_ALL, &count, &all) != 0) {
        LOG(LM_SESSION, 1, "Cann't read the attri.conf\n");
        return -1;
      }
      if (index < 0 || index >= count) {
        LOG(LM_SESSION, 1, "Invalid operation!\n");
        return -1;
      }
      all.erase(all.begin() + index);
      // Removing the sole entry passes count 0, for which write_attr_conf does not need a record
      // pointer.
      if (write_attr_conf(ATTR_ALL, count - 1, all.data()) != 0) {
        LOG(LM_SESSION, 1, "Cann't write attri.conf\n");
        return -1;
      }
      LOG(LM_SESSION, 4, "Delete parameter's notification in attri.conf successfully\n");
      return 0;
    }
    case ATTR_CHANGE: {
      int count = 0;
      std::vector<TR_param_attr> all;
      // The read has to come before the index tests, because it fills the count they compare
      // against.
      if (entry == nullptr || read_attr_conf(ATTR_ALL, &count, &all) != 0 || index < 0 ||
          index >= count) {
        LOG(LM_SESSION, 1, "Change element in attri.conf fail.\n");
        return -1;
      }
      all[index].noti = entry->noti;
      set_access_list(all[index].access_list, entry->access_list);
      if (write_attr_conf(ATTR_ALL, count, all.data()) != 0) {
        LOG(LM_SESSION, 1, "Change element in attri.conf fail.\n");
        return -1;
      }
      return 0;
    }
    default:
      LOG(LM_SESSION, 1, "Invalid operation!\n");
      return -1;
  }
}

// Returns the position of the first entry with this name, -2 when there is none and -1 when the
// file cannot be read. Callers must keep the two negatives apart: -2 allows an append, -1 must
// stop the change.
int param_in_attri_conf(const char *name) {
  if (name == nullptr) return -1;
  int count = 0;
  std::vector<TR_param_attr> all;
  switch (load_attr_file(&count, &all)) {
    case read_fail::none: break;
    case read_fail::open: LOG(LM_SESSION, 1, "Can't open %s \n", attri_conf_path); return -1;
    case read_fail::count:
      LOG(LM_SESSION, 1, "Can't read \"num\" from %s\n", attri_conf_path);
      return -1;
    case read_fail::alloc:
      LOG(LM_SESSION, 1, "Allocate memory for attr_conf_array unsuccessfully\n ");
      return -1;
    case read_fail::entry:
      LOG(LM_SESSION, 1, "Can't read initial parameters and attributes from attri.conf\n");
      return -1;
  }
  for (int i = 0; i < count; ++i) {
    if (strcmp(all[i].name, name) == 0) {
      LOG(LM_SESSION, 4, "Parameter: %s is in attri.conf\n", name);
      return i;
    }
  }
  LOG(LM_SESSION, 4, "Parameter: %s is not in attri.conf\n", name);
  return -2;
}

// Reads the file once, on the first find. After a failed read loaded_ stays false, so the next
// find tries again.
bool attr_batch::load() {
  if (loaded_) return true;
  int count = 0;
  if (read_attr_conf(ATTR_ALL, &count, &entries_) != 0) return false;
  live_.assign(entries_.size(), true);
  for (size_t i = 0; i < entries_.size(); ++i) by_name_[entries_[i].name].push_back(static_cast<int>(i));
  loaded_ = true;
  return true;
}

// Gives the same answers as param_in_attri_conf, but sees the batch's uncommitted changes.
// Positions are listed in ascending order, so the front one is the first match.
int attr_batch::find(const char *name) {
  if (!load()) return -1;
  auto it = by_name_.find(name);
  if (it == by_name_.end() || it->second.empty()) {
    LOG(LM_SESSION, 4, "Parameter: %s is not in attri.conf\n", name);
    return -2;
  }
  LOG(LM_SESSION, 4, "Parameter: %s is in attri.conf\n", name);
  return it->second.front();
}

// Needs an earlier successful find, because load replaces entries_ as a whole and would discard
// anything added before it.
void attr_batch::append(const TR_param_attr &entry) {
  by_name_[entry.name].push_back(static_cast<int>(entries_.size()));
  entries_.push_back(entry);
  live_.push_back(true);
  dirty_ = true;
}

// The index must be a live one obtained from find. The entry is only marked dead, not erased, so
// the other positions held in by_name_ stay valid.
void attr_batch::remove(int index) {
  auto &same = by_name_[entries_[index].name];
  same.erase(std::find(same.begin(), same.end(), index));
  live_[index] = false;
  dirty_ = true;
}

void attr_batch::change(int index, const TR_param_attr &entry) {
  entries_[index].noti = entry.noti;
  set_access_list(entries_[index].access_list, entry.access_list);
  dirty_ = true;
}

// Writes the live entries in their original order. After a failed write dirty_ stays set, so a
// later commit tries again.
int attr_batch::commit() {
  if (!dirty_) return 0;
  std::vector<TR_param_attr> kept;
  kept.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i)
    if (live_[i]) kept.push_back(entries_[i]);
  if (write_whole_file(static_cast<int>(kept.size()), kept.data()) != 0) return -1;
  attri_conf_to_store();
  dirty_ = false;
  return 0;
}

// Updates the parameter in memory first, then saves the result. With a batch, 0 means the change
// is queued, not yet on disk; without one, the file has been written.
int handle_conf(const char *name, tr_param *param, const TR_set_para_attr_struct *request,
                attr_batch *batch) {
  if (name == nullptr || param == nullptr || request == nullptr) return -1;
  bool store = false;
  bool remove = false;
  if (request->NotificationChange == 1) {
    // Going from 2 to 0 asks for removal and from 0 to 2 for storing; an unchanged value asks for
    // neither.
    if (request->Notification != param->noti) {
      if (request->Notification == 0) remove = true;
      else store = true;
    }
    param->noti = request->Notification;
  }
  if (request->AccessListChange == 1) {
    // The copy is limited to 65 characters, so the comparison and the stored list both work on
    // terminated text even if the request fills its field.
    char wanted[TR_ACCESS_LIST_SIZE] = {};
    memcpy(wanted, request->AccessList, strnlen(request->AccessList, TR_ACCESS_LIST_SIZE - 1));
    if (strcmp(wanted, param->access_list) != 0) store = true;
    memcpy(param->access_list, wanted, sizeof wanted);
  }
  // A parameter back at notification 0 keeps its entry while its access list differs from the
  // one it was created with; dropping the entry would lose that list at the next start.
  if (remove && strcmp(param->access_list, "Subscriber") != 0) {
    remove = false;
    store = true;
  }
  if (!store && !remove) return 0;

  int index = batch != nullptr ? batch->find(name) : param_in_attri_conf(name);
  if (index == -1) {
    LOG(LM_SESSION, 1, "Find out failed.\n");
    return -1;
  }
  // Storing takes precedence over removal. A request that sets notification to 0 and also changes
  // the list back to "Subscriber" raises both flags, and the entry is saved with notification 0
  // instead of being dropped.
  if (store) {
    TR_param_attr entry {};
    snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.noti = param->noti;
    set_access_list(entry.access_list, param->access_list);
    // Here a negative index can only be -2, no entry yet, so the new one is appended.
    if (index >= 0) {
      if (batch != nullptr) batch->change(index, entry);
      else if (edit_attri_conf(ATTR_CHANGE, &entry, index) != 0) return -1;
      LOG(LM_SESSION, 4, "Change element in attr_conf ok.\n");
      return 0;
    }
    LOG(LM_SESSION, 4, "Parameter isnot in the attr.conf.\n");
    if (batch != nullptr) {
      batch->append(entry);
    } else if (edit_attri_conf(ATTR_APPEND, &entry, 0) != 0) {
      LOG(LM_SESSION, 1, "Add new element to attri.conf failed.\n");
      return -1;
    }
    LOG(LM_SESSION, 4, "Add element to attr_conf ok.\n");
    return 0;
  }
  // With no saved entry there is nothing to drop, which counts as success.
  if (index < 0) return 0;
  if (batch != nullptr) {
    batch->remove(index);
  } else if (edit_attri_conf(ATTR_REMOVE, nullptr, index) != 0) {
    LOG(LM_SESSION, 1, "Del element in attri.conf fail.\n");
    return -1;
  }
  LOG(LM_SESSION, 4, "Del element in attr_conf ok\n");
  return 0;
}

// Drops the saved entries whose names contain `path`. Given "Device.A.3.", "Device.A.3.Enable"
// goes while "Device.A.30.Enable" stays, thanks to the closing dot.
int del_attri_conf(const char *path, tr_obj * /*instance*/) {
  if (path == nullptr) return -1;
  LOG(LM_PARAM, 4, "delete object path is :%s\n", path);
  int count = 0;
  std::vector<TR_param_attr> all;
  if (read_attr_conf(ATTR_ALL, &count, &all) != 0) {
    LOG(LM_PARAM, 1, "Can not read the config file\n");
    // An unreadable file is treated as having no entries, so the function returns 0 below without
    // writing to it.
    count = 0;
    all.clear();
  }
  std::vector<TR_param_attr> kept;
  for (const TR_param_attr &e : all) {
    if (strstr(e.name, path) == nullptr) kept.push_back(e);
  }
  // Equal sizes mean that nothing matched, which saves rewriting the file and its store copy.
  if (kept.size() == all.size()) {
    LOG(LM_PARAM, 4,
        "doesn't have any this object parameter ,so doesn't need delete any path in attr.conf!\n");
    return 0;
  }
  if (write_whole_file(static_cast<int>(kept.size()), kept.data()) != 0) return -1;
  attri_conf_to_store();
  return 0;
}
