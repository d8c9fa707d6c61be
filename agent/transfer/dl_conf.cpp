/*
 * Keeps one transfer record on disk as a 4-byte flag followed by the raw bytes of the struct that
 * the flag selects. Writing builds the whole image in memory, replaces the file and then copies it
 * to the store; both readers go through checked_flag, which trusts a flag only if the file size
 * fits it. An empty file means that nothing is recorded.
 */
#include "dl_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "file_replace.h"
#include "logger.h"
#include "store_mirror.h"
#include "transfer.h"

namespace {

// Any flag other than 0 gets the transfer_complete size, so callers must rule out invalid flags
// first.
long record_size(int flag) {
  return flag == 0 ? static_cast<long>(sizeof(TR_download))
                   : static_cast<long>(sizeof(transfer_complete));
}

// A read may return fewer bytes than asked, hence the loop; end of file before len bytes counts as
// failure.
bool read_all(int fd, void *data, size_t len) {
  char *p = static_cast<char *>(data);
  while (len > 0) {
    ssize_t n = read(fd, p, len);
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// The flag of an open file, checked against the file's size: -2 empty, -1 damaged.
int checked_flag(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  if (st.st_size == 0) return -2;
  int32_t flag = -1;
  if (!read_all(fd, &flag, sizeof flag)) return -1;
  if ((flag != 0 && flag != 1) || st.st_size != static_cast<off_t>(sizeof flag) + record_size(flag))
    return -1;
  return flag;
}

// A failed store copy is only logged, so the callers still report success once the file itself is
// replaced.
void mirror(const char *path) {
  if (store_mirror_file(path, DL_CONF_STORE_CSID) != 0)
    LOG(LM_SESSION, 1, "Can't open %s  CSID\n", path);
}

}  // namespace

int write_dl_conf(const char *path, int flag, const void *record) {
  if (flag != 0 && flag != 1) {
    LOG(LM_SESSION, 1, "The flag write to dl configure file is not 0 or 1\n");
    return -1;
  }
  char image[4 + sizeof(TR_download)] = {};
  int32_t f = flag;
  memcpy(image, &f, sizeof f);
  memcpy(image + sizeof f, record, static_cast<size_t>(record_size(flag)));
  // Mode 0600: the download record carries the file server's password.
  bool ok = replace_file(path, image, sizeof f + static_cast<size_t>(record_size(flag)), 0600);
  // Wiped before the result is looked at, so the password leaves the stack on both paths.
  explicit_bzero(image, sizeof image);
  if (!ok) {
    LOG(LM_SESSION, 1, flag == 0 ? "Can't write Download parameters into dl configure file\n"
                                 : "Can't write TransferComplete parameters into dl configure file\n");
    return -1;
  }
  mirror(path);
  return 0;
}

int flag_dl_conf(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(LM_SESSION, 1, "Can't open dl configure file\n");
    return -1;
  }
  int flag = checked_flag(fd);
  close(fd);
  if (flag == -1) LOG(LM_SESSION, 1, "Can't read flag from dl configure file\n");
  return flag;
}

int read_dl_conf(const char *path, void *record, int size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(LM_SESSION, 1, "Can't open dl configure file\n");
    return -1;
  }
  int flag = checked_flag(fd);
  // checked_flag has left the file offset just past the flag, so this read starts at the record. A
  // negative flag stops the test before record_size is asked.
  bool ok = flag >= 0 && size >= record_size(flag) &&
            read_all(fd, record, static_cast<size_t>(record_size(flag)));
  close(fd);
  if (flag == -2) LOG(LM_SESSION, 1, "dl confgiure file is empty\n");
  else if (!ok) LOG(LM_SESSION, 1, "Can't read the record from dl configure file\n");
  return ok ? 0 : -1;
}

int empty_dl_conf(const char *path) {
  if (!replace_file(path, nullptr, 0, 0600)) {
    LOG(LM_SESSION, 1, "Change dl configure file size to 0 failure\n");
    return -1;
  }
  mirror(path);
  return 0;
}
