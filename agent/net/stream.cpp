/*
 * Moves bytes over a socket, through tls_ once start_tls has set it and by plain send and recv
 * otherwise. Both transfer calls turn their seconds into one deadline, try a step that does not
 * block, and sleep in wait_fd when the socket is not ready, so retries share one time budget.
 */
#include "stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` on fd until the deadline: 1 ready, 0 timeout, -1 error.
int wait_fd(int fd, short events, long long deadline) {
  // The time left is computed again after a signal, so interruptions cannot stretch the wait.
  for (;;) {
    long long left = deadline - now_ms();
    if (left < 0) left = 0;
    pollfd pfd{fd, events, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    return rc == 0 ? 0 : 1;
  }
}

}  // namespace

net_stream::~net_stream() {
  // TLS closes first because its closing message still needs the open descriptor.
  tls_.reset();
  if (owned_ && fd_ >= 0) close(fd_);
}

bool net_stream::start_tls(const std::string &host, int port, int timeout_ms, std::string *why) {
  tls_ = tls_conn::open(fd_, host, port, timeout_ms, why);
  return tls_ != nullptr;
}

int net_stream::send_all(const char *data, size_t len, int timeout) {
  const long long deadline = now_ms() + timeout * 1000LL;
  while (len > 0) {
    long n;
    short want = POLLOUT;
    if (tls_) {
      n = tls_->write(data, len);
      // want is chosen before n is overwritten: both codes fold into -2, which is also the value
      // of TLS_WANT_READ.
      if (n == TLS_WANT_READ || n == TLS_WANT_WRITE) {
        want = n == TLS_WANT_READ ? POLLIN : POLLOUT;
        n = -2;
      }
    } else {
      n = send(fd_, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) n = -2;
    }
    if (n == -2) {
      if (wait_fd(fd_, want, deadline) != 1) return -1;
      continue;
    }
    if (n <= 0) return -1;
    // A short write of 400 out of 1000 bytes leaves 600 for the next round.
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

long net_stream::recv_some(char *buf, size_t size, int timeout) {
  const long long deadline = now_ms() + timeout * 1000LL;
  for (;;) {
    short want = POLLIN;
    if (tls_) {
      // Decrypted bytes may wait in the TLS layer while the socket is silent, so polling then
      // could time out with data at hand.
      if (!tls_->pending()) {
        int ready = wait_fd(fd_, POLLIN, deadline);
        if (ready == 0) return -4;
        if (ready < 0) return -1;
      }
      long n = tls_->read(buf, size);
      if (n >= 0) return n;
      if (n == -1) return -1;
      want = n == TLS_WANT_WRITE ? POLLOUT : POLLIN;
      if (want == POLLOUT && wait_fd(fd_, POLLOUT, deadline) != 1) return -4;
      if (now_ms() >= deadline) return -4;
      continue;  // a record not complete yet, or a ticket rather than data
    }
    int ready = wait_fd(fd_, want, deadline);
    if (ready == 0) return -4;
    if (ready < 0) return -1;
    ssize_t n = recv(fd_, buf, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}
