// Helpers of the tests that run the agent's session code against a loopback peer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

#include "event.h"

// Waits for a post; the bound only keeps a broken build from hanging the suite.
inline bool wait_sem(sem_t *sem, int seconds = 120) {
  struct timespec until {};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += seconds;
  int rc;
  while ((rc = sem_timedwait(sem, &until)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// Whether the event list holds an event with this code.
inline bool has_event(const char *code) {
  pthread_mutex_lock(&event_list_lock);
  bool found = false;
  for (event_node *n = event_list_head.next; n != &event_list_head; n = n->next)
    found = found || strcmp(n->event_code, code) == 0;
  pthread_mutex_unlock(&event_list_lock);
  return found;
}

// A listening loopback socket; `serve` runs in its own thread with the one accepted
// connection. `rcvbuf` > 0 sets the listening socket's receive buffer.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int)> serve, int rcvbuf = 0) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(listen_fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, serve] {
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd >= 0) {
        serve(fd);
        close(fd);
      }
    });
  }
  ~LoopbackServer() {
    shutdown(listen_fd_, SHUT_RDWR);  // frees an accept that never got a client
    thread_.join();
    close(listen_fd_);
  }
  LoopbackServer(const LoopbackServer &) = delete;
  LoopbackServer &operator=(const LoopbackServer &) = delete;
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};
