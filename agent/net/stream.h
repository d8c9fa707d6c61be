// A connection to a server as the file transfers use it: a socket, plain or under TLS, with
// sends and receives bounded in time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "tls.h"

class net_stream {
 public:
  // Takes `fd`; it is closed with the stream unless `owned` is false.
  explicit net_stream(int fd, bool owned = true) : fd_(fd), owned_(owned) {}
  ~net_stream();
  net_stream(const net_stream &) = delete;
  net_stream &operator=(const net_stream &) = delete;

  int fd() const { return fd_; }
  // Puts TLS over the connection (see tls_conn::open). false with the reason in `why`.
  bool start_tls(const std::string &host, int port, int timeout_ms, std::string *why);
  bool is_tls() const { return tls_ != nullptr; }
  const tls_conn *tls() const { return tls_.get(); }

  // All of `len` bytes within `timeout` seconds: 0, or -1.
  int send_all(const char *data, size_t len, int timeout);
  // One receive of at most `size` bytes within `timeout` seconds: the byte count, 0 when the
  // peer closed, -1 on error, -4 on timeout.
  long recv_some(char *buf, size_t size, int timeout);

 private:
  int fd_;
  bool owned_;
  std::unique_ptr<tls_conn> tls_;
};
