/*
 * Reads a whole state file into memory, cuts it into pieces with consecutive item numbers and
 * hands them to the store as one batch. Two guard types close the file and the store handle on
 * each return path.
 */
#include "store_mirror.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "cfstore.h"

namespace {

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

struct store_handle {
  int h = open_cfstore(0, 0);
  ~store_handle() {
    if (h > 0) close_cfstore(h);
  }
};

}  // namespace

int store_mirror_file(const char *path, unsigned int base_csid) {
  fd_closer f{open(path, O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return -1;
  std::vector<unsigned char> data;
  unsigned char chunk[4096];
  for (;;) {
    ssize_t n = read(f.fd, chunk, sizeof chunk);
    if (n < 0) return -1;
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  std::vector<cfstore_item> items;
  unsigned int csid = base_csid;
  // A 2500-byte file with base 100 gives items 100 and 101 of 1024 bytes and 102 of 452; csid ends
  // at 103, the end mark. The items point into data, which must stay unchanged until the batch is
  // written.
  for (size_t off = 0; off < data.size(); off += STORE_MIRROR_PIECE, ++csid) {
    size_t len = data.size() - off < STORE_MIRROR_PIECE ? data.size() - off : STORE_MIRROR_PIECE;
    items.push_back({csid, data.data() + off, static_cast<int>(len), 0});
  }
  items.push_back({csid, nullptr, 0, CFSTORE_MODE_ERASE});
  // An empty file leaves no piece: both first items go, as when the copy is emptied.
  if (data.empty()) items.push_back({csid + 1, nullptr, 0, CFSTORE_MODE_ERASE});
  store_handle store;
  if (store.h <= 0) return -2;
  return cfstore_write_batch(store.h, items.data(), static_cast<int>(items.size())) == 0 ? 0 : -2;
}
