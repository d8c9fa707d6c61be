#include "dl_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "logger.h"
#include "store_mirror.h"
#include "transfer.h"

namespace {

int record_size(int flag) {
  return flag == 0 ? static_cast<int>(sizeof(TR_download))
                   : static_cast<int>(sizeof(transfer_complete));
}

bool write_all(int fd, const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int write_dl_conf(const char *path, int flag, const void *record) {
  // The download record carries the file server's password.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    LOG(LM_CRS, 1, "Can't open %s\n", path);
    return -1;
  }
  fchmod(fd, 0600);
  int32_t f = flag;
  bool ok = write_all(fd, &f, sizeof f) &&
            write_all(fd, record, static_cast<size_t>(record_size(flag))) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    LOG(LM_CRS, 1, "Can't write %s\n", path);
    return -1;
  }
  if (store_mirror_file(path, DL_CONF_STORE_CSID) != 0) LOG(LM_PARAM, 1, "Copy %s to cfstore failed\n", path);
  return 0;
}

int flag_dl_conf(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int32_t flag = 0;
  ssize_t n = read(fd, &flag, sizeof flag);
  close(fd);
  if (n == 0) return -2;
  if (n != sizeof flag) return -1;
  return flag;
}

int read_dl_conf(const char *path, void *record, int size) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  int32_t flag = 0;
  bool ok = read(fd, &flag, sizeof flag) == sizeof flag && (flag == 0 || flag == 1) &&
            size >= record_size(flag) &&
            read(fd, record, static_cast<size_t>(record_size(flag))) == record_size(flag);
  // Once taken, the pending state is gone from the file and from its store copy.
  if (ok) ok = ftruncate(fd, 0) == 0;
  close(fd);
  if (!ok) return -1;
  store_mirror_file(path, DL_CONF_STORE_CSID);
  return 0;
}
