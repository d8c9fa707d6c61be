#include "factory_reset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cfstore.h"
#include "file_replace.h"
#include "logger.h"

int write_fr_conf(const char *path, int flag) {
  // Replaced whole: a crash leaves the old flag or the new one, never an empty file that
  // would lose the "0 BOOTSTRAP" of a reset.
  int32_t store_flag = flag;
  int h = open_cfstore(0, 0);
  if (h > 0) {
    write_cfstore(h, FR_FLAG_CSID, &store_flag, sizeof store_flag, 1);
    close_cfstore(h);
  }
  // Four bytes: the flag's ASCII digit, then zeros.
  unsigned char bytes[4] = {static_cast<unsigned char>('0' + (flag ? 1 : 0)), 0, 0, 0};
  LOG(LM_SESSION, 4, "Write flag to %s configure file\n", path);
  if (!replace_file(path, bytes, sizeof bytes, 0644)) {
    LOG(LM_SESSION, 1, "Can't write flag into %s configure file\n", path);
    return -1;
  }
  return 0;
}

int read_fr_conf(const char *path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LOG(LM_SESSION, 4, "File %s not exist, create it\n", path);
    fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      LOG(LM_SESSION, 1, "Can't create file %s\n", path);
      return -1;
    }
    LOG(LM_SESSION, 4, "Create file %s successfully\n", path);
    close(fd);
    return 0;
  }
  char first = 0;
  ssize_t n = read(fd, &first, 1);
  close(fd);
  if (n == 0) {
    LOG(LM_SESSION, 4, "%s configure file is empty", path);
    return -2;
  }
  if (n != 1) {
    LOG(LM_SESSION, 1, "Can't read flag from %s configure file\n", path);
    return -1;
  }
  return first - '0';
}
