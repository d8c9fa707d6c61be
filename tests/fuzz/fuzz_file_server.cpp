// A file server's response as the download and the upload read it: the header gathered over
// receives of any size, its status line, and the Digest answer to its challenge.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "auth.h"
#include "file_server.h"
#include "logger.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The first byte picks the size of the pieces the server sends.
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 64 * 97;
  ++data;
  --size;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  // Everything fits in the socket buffer (the input is bounded below), so one thread does.
  int buf_size = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf_size, sizeof buf_size);
  for (size_t off = 0; off < size && size < 200000; off += piece) {
    size_t n = size - off < piece ? size - off : piece;
    if (write(sv[1], data + off, n) != static_cast<ssize_t>(n)) break;
  }
  close(sv[1]);
  auto buf = std::make_unique<char[]>(FILE_SERVER_HEADER_MAX + 1);
  size_t body_at = 0;
  long held = read_response_head(sv[0], buf.get(), &body_at, 1);
  close(sv[0]);
  if (held > static_cast<long>(FILE_SERVER_HEADER_MAX)) __builtin_trap();
  if (held > 0) {
    if (body_at > static_cast<size_t>(held) || body_at < 4) __builtin_trap();
    std::string head(buf.get(), body_at);
    int status = response_status(head);
    if (status < -1 || status > 999) __builtin_trap();
    char line[AUTH_INFO_SIZE];
    int rc = file_server_digest(head.c_str(), "http://127.0.0.1/f", "user", "pw", "GET", line,
                                sizeof line);
    if (rc < -2 || rc > 0) __builtin_trap();
    if (rc == 0 && strncmp(line, "Authorization: Digest ", 22) != 0) __builtin_trap();
  }
  return 0;
}
