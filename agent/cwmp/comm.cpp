#include "comm.h"
#include "httparser.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "agent_conf.h"
#include "cfstore.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "qbuf.h"
#include "tls.h"

int sockfd = -1;
int conn_mode_flag = 0;
int conn_mode = 0;
int no_port_flag = 0;
char acs_ip[ACS_IP_SIZE];
char http_port[HTTP_PORT_SIZE];
char acs_path[ACS_PATH_SIZE];
std::atomic<int> stop_flag{0};
std::atomic<int> recv_thread_flag{0};
pthread_t p_send;
pthread_t p_recv;
sem_t sem_recv_GO;
sem_t sem_goodbye_pthread;
int retry_interval = 0;
int comm_recv_timeout = 60;
int comm_send_timeout = 30;
int comm_message_timeout = 60;
int session_time_limit = 300;
char redirect_url[URL_SIZE] = {};
std::vector<net_address> acs_addrs;
std::string acs_host;
int redirect_count = 0;

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "stop_flag is written by a signal handler");

constexpr int kRecvSize = QBUF_DATA_SIZE - 1;
// The TLS of the ACS connection: made by connect_auth, used by both transport threads (it
// has its own lock), dropped with the connection.
std::unique_ptr<tls_conn> acs_tls;
constexpr int kConnectTimeout = 30;

pthread_attr_t thread_attr;

bool put_out(char *dst, size_t size, std::string_view s) {
  if (dst == nullptr || size <= s.size()) return false;
  if (!s.empty()) memcpy(dst, s.data(), s.size());
  dst[s.size()] = '\0';
  return true;
}

void sem_wait_nointr(sem_t *sem) {
  while (sem_wait(sem) != 0 && errno == EINTR) {
  }
}

// The transport threads keep SIGABRT blocked and accept it only while they wait in ppoll:
// a stop signal that arrives just before a wait then ends that wait at once instead of
// being missed for the whole timeout. Other callers of the primitives are not affected.
void block_stop_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGABRT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// poll with the calling thread's mask less SIGABRT; `ms` < 0 waits without limit.
int poll_stoppable(struct pollfd *pfd, nfds_t n, long ms) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  sigdelset(&mask, SIGABRT);
  struct timespec limit {};
  if (ms >= 0) {
    limit.tv_sec = ms / 1000;
    limit.tv_nsec = (ms % 1000) * 1000000;
  }
  return ppoll(pfd, n, ms >= 0 ? &limit : nullptr, &mask);
}

// Waits until `fd` reports `events` or `ms` milliseconds pass: 1 ready, 0 timeout,
// -1 error, -3 something other than the wanted readiness.
int wait_ready_ms(int fd, short events, long ms) {
  if (fd < 0) return -1;
  struct pollfd pfd = {fd, events, 0};
  int rc = poll_stoppable(&pfd, 1, ms < 0 ? 0 : ms);
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  // As with select, an error or hang-up counts as ready: the next call reports it.
  if (pfd.revents & (events | POLLERR | POLLHUP)) return 1;
  return -3;
}

int wait_ready(int fd, short events, int timeout) {
  return wait_ready_ms(fd, events, timeout <= 0 ? 0 : static_cast<long>(timeout) * 1000);
}

long long mono_ms() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// sock_send over the ACS connection's TLS. The socket is non-blocking: the wait happens
// outside the TLS lock, so the receive thread is never held up by a slow send.
int tls_send(int fd, const char *text, size_t len, int timeout) {
  const long long deadline = mono_ms() + static_cast<long long>(timeout < 0 ? 0 : timeout) * 1000;
  size_t sent = 0;
  while (sent < len) {
    long n = acs_tls->write(text + sent, len - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n != TLS_WANT_READ && n != TLS_WANT_WRITE) return -1;
    int ready = wait_ready_ms(fd, n == TLS_WANT_READ ? POLLIN : POLLOUT, deadline - mono_ms());
    if (ready == 0) {
      if (sent > 0) return -1;
      LOG(LM_COMM, 4, "send timeout\n");
      return -4;
    }
    if (ready < 0) return -1;
  }
  return 0;
}

// sock_recv over the ACS connection's TLS: one piece of decrypted data.
int tls_recv(int fd, char *buf, int size, int timeout) {
  const long long deadline = mono_ms() + static_cast<long long>(timeout < 0 ? 0 : timeout) * 1000;
  short want = POLLIN;
  for (;;) {
    if (want != POLLIN || !acs_tls->pending()) {
      int ready = wait_ready_ms(fd, want, deadline - mono_ms());
      if (ready == 0) {
        LOG(LM_COMM, 4, "recv timeout\n");
        return -4;
      }
      if (ready < 0) return -1;
    }
    long n = acs_tls->read(buf, static_cast<size_t>(size));
    if (n >= 0) {
      buf[n] = '\0';
      return static_cast<int>(n);
    }
    if (n != TLS_WANT_READ && n != TLS_WANT_WRITE) return -1;
    // A record not yet whole, or a session ticket rather than data.
    want = n == TLS_WANT_READ ? POLLIN : POLLOUT;
  }
}

void recv_abort_signal(int) { stop_flag.store(1); }

// Records the local address of the connection to the ACS for the device, when it changed.
void publish_local_address(int fd) {
  static std::string published;
  std::string local = local_address_text(fd);
  if (local.empty() || local == published) return;
  int h = open_cfstore(0, 0);
  if (h < 0) return;
  if (write_cfstore(h, CSID_ACS_LOCAL_ADDRESS, local.data(), static_cast<int>(local.size()), 0) == 0)
    published = local;
  else
    LOG(LM_COMM, 1, "The local address of the ACS connection could not be stored\n");
  close_cfstore(h);
}

// Whether p_recv still runs. The receive thread can end before the session does (closed
// connection), and a detached thread that has ended must not be signalled: the flag is cleared
// under the lock as the thread's last act, and the signal is sent only under the same lock.
// Each receive thread carries the number of its connection: an old thread that ends after the
// next connection's thread started clears nothing of the new one's.
pthread_mutex_t recv_alive_lock = PTHREAD_MUTEX_INITIALIZER;
bool recv_alive = false;
uintptr_t recv_generation = 0;
// Signalled, under recv_alive_lock, when recv_alive or send_busy clears: the session's end
// waits on it for the transport threads instead of sleeping a fixed time.
pthread_cond_t transport_idle = PTHREAD_COND_INITIALIZER;
// Whether the send thread is inside a send.
bool send_busy = false;

void set_send_busy(bool busy) {
  pthread_mutex_lock(&recv_alive_lock);
  send_busy = busy;
  if (!busy) pthread_cond_broadcast(&transport_idle);
  pthread_mutex_unlock(&recv_alive_lock);
}

void log_create_failure(int err, const char *thread) {
  if (err == EAGAIN)
    LOG(LM_COMM, 1, "pthread_create(%s) failure, show cause: ? too much thread numbers.\n", thread);
  else if (err == EINVAL)
    LOG(LM_COMM, 1, "pthread_create(%s) failure, show cause: ? thread id illegality.\n", thread);
  else
    LOG(LM_COMM, 1, "pthread_create(%s) failure, show cause: ? unknown.\n", thread);
}

void *func_recv(void *arg) {
  const uintptr_t generation = reinterpret_cast<uintptr_t>(arg);
  block_stop_signal();
  sem_wait_nointr(&sem_recv_GO);
  while (stop_flag.load() != 1) {
    qbuf *buf = empty_qbuf_list.get_buf_fn(&empty_qbuf_list);
    if (buf == nullptr) {
      LOG(LM_COMM, 1, "get qbuf from empty_qbuf_head failure.\n");
      poll_stoppable(nullptr, 0, 1000);  // a second, cut short by the stop signal
      continue;
    }
    LOG(LM_COMM, 4, "get qbuf from empty_qbuf_head ok.\n");
    // The receive ends the text with a NUL; clearing the whole buffer first would only bring
    // its 134,000 bytes into memory for a message of a few hundred.
    buf->data[0] = '\0';
    int n = sock_recv(sockfd, buf->data, kRecvSize, comm_recv_timeout, conn_mode);
    // A failed, timed-out or closed receive hands the handler an empty text. A closed
    // connection also ends the loop: every further receive would return at once.
    if (n <= 0) {
      stop_flag.store(1);
      buf->data[0] = '\0';
    }
    buf->len = n > 0 ? static_cast<size_t>(n) : 0;
    recv_qbuf_list.append_buf_fn(&recv_qbuf_list, buf);
    LOG(LM_COMM, 4, "insert qbuf to recv_qbuf_head ok.\n");
    sem_post(&SEM_RECV);
    LOG(LM_COMM, 4, "post SEM_RECV.\n");
  }
  sem_post(&SEM_RECV);
  int alone = recv_thread_flag.load();
  sem_post(&sem_goodbye_pthread);
  if (alone == 1) {
    destroy_comm_modules_res();
    sem_post(&SEM_CONNECTED);
  }
  pthread_mutex_lock(&recv_alive_lock);
  if (recv_generation == generation) {
    recv_alive = false;
    pthread_cond_broadcast(&transport_idle);
  }
  pthread_mutex_unlock(&recv_alive_lock);
  return nullptr;
}

void *func_send(void *) {
  block_stop_signal();
  recv_thread_flag.store(0);
  sem_post(&sem_recv_GO);
  while (stop_flag.load() != 1) {
    LOG(LM_COMM, 4, "wait SEM_SEND.\n");
    sem_wait_nointr(&SEM_SEND);  // the handler posts it after its stop signal too
    qbuf *buf = send_qbuf_list.get_buf_fn(&send_qbuf_list);
    if (buf == nullptr) {
      stop_flag.store(1);
      break;
    }
    LOG(LM_COMM, 4, "get qbuf from send_qbuf_head ok.\n");
    if (buf->data[0] == '\0') {
      stop_flag.store(1);
    } else {
      set_send_busy(true);
      int rc = sock_send(sockfd, buf->data, comm_send_timeout, conn_mode);
      set_send_busy(false);
      if (rc == 0) {
        LOG(LM_COMM, 4, "send data successful.\n");
      } else {
        stop_flag.store(1);
        LOG(LM_COMM, 1, "send data error.\n");
      }
    }
    empty_qbuf_list.append_buf_fn(&empty_qbuf_list, buf);
    LOG(LM_COMM, 4, "release qbuf to empty_qbuf_head ok.\n");
  }
  sem_wait_nointr(&sem_goodbye_pthread);
  sem_wait_nointr(&SEM_HANDLER_ABORT);
  destroy_comm_modules_res();
  sem_post(&SEM_CONNECTED);
  LOG(LM_COMM, 4, "comm stop.\n");
  return nullptr;
}

}  // namespace

namespace {

// dev_get_acs_ip_path, keeping every address of the host in `all` when it is given.
int split_and_resolve(const char *url, char *name, size_t name_size, char *ip, size_t ip_size,
                      char *port, size_t port_size, char *path, size_t path_size, int *scheme,
                      int want_name, int *no_port, std::vector<net_address> *all) {
  if (no_port != nullptr) *no_port = 0;
  url_parts u;
  if (split_url(url != nullptr ? std::string_view(url) : std::string_view(), &u) != 0) return -1;
  if (want_name != 0 && !put_out(name, name_size, u.host)) {
    LOG(LM_COMM, 1, "The host name does not fit\n");
    return -1;
  }
  std::vector<net_address> found;
  if (resolve_host(u.host, 0, AF_UNSPEC, &found) != 0) {
    size_t skip = u.scheme == 0 ? 7 : u.scheme == 1 ? 8 : 0;
    if (std::string_view(url).find('/', skip) != std::string_view::npos)
      LOG(LM_COMM, 1, "gethostname unsuccessfully.\n");
    else
      LOG(LM_COMM, 1, "gethostbyname unsuccessfully.\n");
    return -1;
  }
  std::string addr = address_text(reinterpret_cast<const sockaddr *>(&found.front().sa));
  if (!put_out(ip, ip_size, addr) || !put_out(port, port_size, u.port) ||
      !put_out(path, path_size, u.path)) {
    LOG(LM_COMM, 1, "A part of the URL does not fit\n");
    return -1;
  }
  if (scheme != nullptr) *scheme = u.scheme;
  if (no_port != nullptr) *no_port = u.no_port ? 1 : 0;
  if (want_name != 0) LOG(LM_COMM, 4, "The acs name is %s\n", name);
  LOG(LM_COMM, 4, "The acs ip is %s\n", ip);
  LOG(LM_COMM, 4, "The acs port is %s\n", port);
  LOG(LM_COMM, 4, "The acs path is %s\n", path);
  if (all != nullptr) *all = std::move(found);
  return 0;
}

}  // namespace

int dev_get_acs_ip_path(const char *url, char *name, size_t name_size, char *ip, size_t ip_size,
                        char *port, size_t port_size, char *path, size_t path_size, int *scheme,
                        int want_name, int *no_port) {
  return split_and_resolve(url, name, name_size, ip, ip_size, port, port_size, path, path_size,
                           scheme, want_name, no_port, nullptr);
}

int sock_send(int fd, const char *text, int timeout, int mode) {
  if (mode == 1 && !acs_tls) return -2;
  if (text == nullptr) return -1;
  size_t len = strlen(text);
  if (mode == 1) return tls_send(fd, text, len, timeout);
  size_t sent = 0;
  struct timeval start {};
  gettimeofday(&start, nullptr);
  long limit_ms = static_cast<long>(timeout < 0 ? 0 : timeout) * 1000;
  // The text goes out in as many sends as the peer accepts within the timeout; a peer that
  // stops reading makes this a send error rather than a wait without end.
  do {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    long used = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_usec - start.tv_usec) / 1000;
    long left = limit_ms - used;
    if (left < 0) left = 0;
    struct pollfd pfd = {fd, POLLOUT, 0};
    int rc = fd < 0 ? -1 : poll_stoppable(&pfd, 1, left);
    if (rc < 0) return -1;
    if (rc == 0) {
      if (sent == 0) {
        LOG(LM_COMM, 4, "send timeout\n");
        return -4;
      }
      return -1;
    }
    if (!(pfd.revents & (POLLOUT | POLLERR | POLLHUP))) {
      LOG(LM_COMM, 1, "FD_ISSET error\n");
      return -3;
    }
    ssize_t n = send(fd, text + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    sent += static_cast<size_t>(n);
  } while (sent < len);
  return 0;
}

int sock_recv(int fd, char *buf, int size, int timeout, int mode) {
  if (mode == 1 && !acs_tls) return -2;
  if (buf == nullptr || size < 0) return -1;
  if (mode == 1) return tls_recv(fd, buf, size, timeout);
  int ready = wait_ready(fd, POLLIN, timeout);
  if (ready == 0) {
    LOG(LM_COMM, 4, "recv timeout\n");
    return -4;
  }
  if (ready == -3) {
    LOG(LM_COMM, 1, "FD_ISSET error\n");
    return -3;
  }
  if (ready < 0) return -1;
  ssize_t n = recv(fd, buf, static_cast<size_t>(size), 0);
  if (n < 0) return -1;
  buf[n] = '\0';
  return static_cast<int>(n);
}

int init_comm_modules_res() {
  sockfd = -1;
  conn_mode = 0;
  conn_mode_flag = 0;
  stop_flag.store(0);
  recv_thread_flag.store(0);
  if (sem_init(&sem_goodbye_pthread, 0, 0) != 0) return -1;
  if (sem_init(&sem_recv_GO, 0, 0) != 0) {
    sem_destroy(&sem_goodbye_pthread);
    return -1;
  }
  return 0;
}

void destroy_comm_modules_res() {
  acs_tls.reset();
  if (sockfd >= 0) close(sockfd);
  sockfd = -1;
  sem_destroy(&sem_recv_GO);
  sem_destroy(&sem_goodbye_pthread);
}

int init_comm() {
  if (init_comm_modules_res() != 0) return -1;
  reset_sys_sem();
  if (empty_qbuf_list.reset_lock(&empty_qbuf_list) != 0) {
    LOG(LM_COMM, 1, "empty qbuf list lock reset failed\n");
    return -1;
  }
  if (send_qbuf_list.reset_lock(&send_qbuf_list) != 0) {
    LOG(LM_COMM, 1, "send qbuf list lock reset failed\n");
    return -1;
  }
  if (recv_qbuf_list.reset_lock(&recv_qbuf_list) != 0) {
    LOG(LM_COMM, 1, "recv qbuf list lock reset failed\n");
    return -1;
  }
  for (qbuf_list *from : {&send_qbuf_list, &recv_qbuf_list}) {
    while (from->node_num(from) > 0) {
      if (from->node_move(from, &empty_qbuf_list) != 0) {
        LOG(LM_COMM, 1, "qbuf reset failed\n");
        return -1;
      }
    }
  }
  LOG(LM_COMM, 4, "buf_queue_reset() ok.\n");
  for (qbuf_list *q : {&empty_qbuf_list, &send_qbuf_list, &recv_qbuf_list}) q->queue_display(q);

  agent_conf conf{};
  int rc = get_agent_conf(&conf);
  explicit_bzero(conf.acs_password, sizeof conf.acs_password);
  explicit_bzero(conf.conn_req_password, sizeof conf.conn_req_password);
  memset(http_port, 0, sizeof http_port);
  // A redirect holds for the one session that follows it; the setting stays as it is.
  char redirected[URL_SIZE] = {};
  const char *url = conf.acs_url;
  if (redirect_url[0] != '\0') {
    memcpy(redirected, redirect_url, sizeof redirected);
    redirect_url[0] = '\0';
    url = redirected;
    LOG(LM_COMM, 4, "session redirected by the ACS to %s\n", redact_message(url).c_str());
  } else {
    redirect_count = 0;
  }
  // The splitter gives the first address; the connection tries them all.
  char host[URL_SIZE] = {};
  if (rc != 0 || split_and_resolve(url, host, sizeof host, acs_ip, sizeof acs_ip, http_port,
                                   sizeof http_port, acs_path, sizeof acs_path, &conn_mode_flag,
                                   1, &no_port_flag, &acs_addrs) != 0) {
    LOG(LM_COMM, 1, "dev_get_acs_ip_path() failure.\n");
    return -1;
  }
  acs_host = host;
  LOG(LM_COMM, 4, "dev_get_acs_ip_path() ok. conn_mode_flag is %d.\n", conn_mode_flag);
  return 0;
}

int init_socket_http_mode(std::vector<net_address> addrs, int port) {
  if (port < 1 || port > 65535 || addrs.empty()) {
    LOG(LM_COMM, 1, "The ACS address or port is not usable.\n");
    return -1;
  }
  for (net_address &a : addrs) set_address_port(&a, port);
  LOG(LM_COMM, 4, "The http_port: %d\n", port);
  LOG(LM_COMM, 4, "set HTTP port and ip.\n");
  int fd = connect_addresses(addrs, kConnectTimeout * 1000, nullptr);
  if (fd < 0) return -1;
  LOG(LM_COMM, 4, "socket() ok.\n");
  return fd;
}

int connect_auth(int port, int *scheme, int *mode, int *no_port) {
  if (scheme == nullptr || mode == nullptr || no_port == nullptr) return -1;
  if (*scheme != 0 && *scheme != 1 && *scheme != -1) {
    LOG(LM_COMM, 1, "conn flag error.\n");
    return -1;
  }
  *mode = 0;
  if (*scheme == -1 && *no_port == 1) port = 80;
  sockfd = init_socket_http_mode(acs_addrs, port);
  if (sockfd < 0) {
    LOG(LM_COMM, 1, "init HTTP failure.\n");
    return -1;
  }
  sockaddr_storage peer{};
  socklen_t plen = sizeof peer;
  if (getpeername(sockfd, reinterpret_cast<sockaddr *>(&peer), &plen) == 0)
    put_out(acs_ip, sizeof acs_ip, address_text(reinterpret_cast<const sockaddr *>(&peer)));
  if (*scheme == 1) {
    // No fallback to plain HTTP: a failed handshake or check is a failed attempt.
    std::string why;
    acs_tls = tls_conn::open(sockfd, acs_host, port, kConnectTimeout * 1000, &why);
    if (!acs_tls) {
      LOG(LM_COMM, 1, "TLS with the ACS %s failed: %s\n", acs_host.c_str(), why.c_str());
      return -1;
    }
    LOG(LM_COMM, 4, "TLS with the ACS %s: %s, certificate verified%s\n", acs_host.c_str(),
        acs_tls->summary().c_str(), acs_tls->resumed() ? ", session resumed" : "");
    *mode = 1;
  }
  publish_local_address(sockfd);
  LOG(LM_COMM, 4, "init HTTP ok.\n");
  return 0;
}

std::string acs_host_header() {
  if (conn_mode == 1) {
    // Under TLS the server is known by the URL's host, as its certificate names it.
    std::string host = url_address(acs_host);
    if (no_port_flag == 0) host += ":" + std::string(http_port, strnlen(http_port, sizeof http_port));
    return host;
  }
  std::string_view ip(acs_ip, strnlen(acs_ip, sizeof acs_ip));
  if (ip.find(':') == std::string_view::npos) return std::string(ip);
  std::string host = url_address(ip);
  if (no_port_flag == 0) host += ":" + std::string(http_port, strnlen(http_port, sizeof http_port));
  return host;
}

int set_abort_signal_cb() {
  struct sigaction sa {};
  sa.sa_handler = recv_abort_signal;
  sa.sa_flags = 0;  // no SA_RESTART: the signal must interrupt a blocked wait
  if (sigemptyset(&sa.sa_mask) != 0) {
    LOG(LM_COMM, 1, "sigemptyset() failure.\n");
    return -1;
  }
  if (sigaction(SIGABRT, &sa, nullptr) != 0) {
    LOG(LM_COMM, 1, "sigaction() failure.\n");
    return -1;
  }
  LOG(LM_COMM, 4, "sigaction() ok.\n");
  return 0;
}

int start_thread() {
  if (pthread_attr_init(&thread_attr) != 0) {
    LOG(LM_COMM, 1, "pthread_attr_init failure.\n");
    return -1;
  }
  LOG(LM_COMM, 4, "pthread_attr_init ok.\n");
  if (pthread_attr_setdetachstate(&thread_attr, PTHREAD_CREATE_DETACHED) != 0) {
    LOG(LM_COMM, 1, "pthread_attr_setdetachstate failure.\n");
    pthread_attr_destroy(&thread_attr);
    return -1;
  }
  LOG(LM_COMM, 4, "pthread_attr_setdetachstate ok.\n");
  pthread_mutex_lock(&recv_alive_lock);
  ++recv_generation;
  int err = pthread_create(&p_recv, &thread_attr, func_recv,
                           reinterpret_cast<void *>(recv_generation));
  recv_alive = err == 0;
  pthread_mutex_unlock(&recv_alive_lock);
  if (err != 0) {
    log_create_failure(err, "p_recv");
    pthread_attr_destroy(&thread_attr);
    return -1;
  }
  LOG(LM_COMM, 4, "pthread_create(p_recv) ok.\n");
  recv_thread_flag.store(1);
  err = pthread_create(&p_send, &thread_attr, func_send, nullptr);
  pthread_attr_destroy(&thread_attr);
  if (err != 0) {
    log_create_failure(err, "p_send");
    stop_flag.store(1);
    sem_post(&sem_recv_GO);
    return -1;
  }
  LOG(LM_COMM, 4, "pthread_create(p_send) ok. comm start.\n");
  return 0;
}

int start_comm() {
  sem_wait_nointr(&SEM_CONNECTED);
  int rc = init_comm();
  if (rc == 0) {
    long value = strtol(http_port, nullptr, 10);
    int port = value < 0 || value > 65535 ? -1 : static_cast<int>(value);
    rc = connect_auth(port, &conn_mode_flag, &conn_mode, &no_port_flag);
  }
  if (rc == 0) rc = set_abort_signal_cb();
  if (rc == 0) rc = start_thread();
  if (rc == 0) return 0;

  post_retry();
  if (recv_thread_flag.load() == 1) return rc;  // the receive thread cleans up itself
  destroy_comm_modules_res();
  sem_post(&SEM_CONNECTED);
  return rc;
}

int my_pow(int base, int exponent) {
  long long r = 1;
  for (int i = 0; i < exponent; ++i) {
    r *= base;
    if (r > INT_MAX || r < INT_MIN) return r > 0 ? INT_MAX : INT_MIN;  // saturate
  }
  return static_cast<int>(r);
}

int get_random_time(int low, int high) {
  static std::atomic<unsigned> calls{0};
  unsigned counter = ++calls;
  struct timeval now {};
  gettimeofday(&now, nullptr);
  unsigned ms = static_cast<unsigned>(now.tv_usec / 1000);
  unsigned seed = (((static_cast<unsigned>(now.tv_sec) & 0xffff) + ms) ^ ms) + counter;
  srand(seed);
  int r = rand();
  long long span = static_cast<long long>(high) - low + 1;
  long long v = low + static_cast<long long>(r / 2147483647.0 * static_cast<double>(span));
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

int post_retry() {
  int n = inform_retry;
  int m = get_max_try_time();
  if (n + 1 > m) {
    inform_retry = 0;
    del_event("M RETRY CONNECT");
    return -1;
  }
  inform_retry = n + 1;
  int scale = my_pow(2, n);
  long long low = 5LL * scale, high = 10LL * scale;
  int wait = get_random_time(low > INT_MAX ? INT_MAX : static_cast<int>(low),
                             high > INT_MAX ? INT_MAX : static_cast<int>(high));
  // A large max_try_time would otherwise mean waits of days or more.
  retry_interval = wait > RETRY_WAIT_MAX ? RETRY_WAIT_MAX : wait;
  add_event("M RETRY CONNECT", "");
  sem_post(&SEM_INFORM);
  return 0;
}

int post_redirect(const char *url) {
  if (url == nullptr || redirect_count >= MAX_REDIRECTS || strlen(url) > URL_MAX_LEN) return -1;
  if (conn_mode_flag == 1 && strncasecmp(url, "https://", 8) != 0) {
    LOG(LM_COMM, 1, "redirect from https to a URL that is not https refused\n");
    return -2;
  }
  ++redirect_count;
  snprintf(redirect_url, sizeof redirect_url, "%s", url);
  // Not a failed attempt: RetryCount stays, and the session opens again without a wait.
  retry_interval = 0;
  add_event("M RETRY CONNECT", "");
  sem_post(&SEM_INFORM);
  return 0;
}

void abort_comm() {
  stop_flag.store(1);
  post_signal(p_send, SIGABRT);
  signal_recv_thread(SIGABRT);
  // The send thread leaves its loop on a post without a buffer, then waits for the receive
  // thread and for the handler's release before it frees the connection.
  sem_post(&SEM_SEND);
  sem_post(&SEM_HANDLER_ABORT);
}

bool recv_thread_running() {
  pthread_mutex_lock(&recv_alive_lock);
  bool alive = recv_alive && stop_flag.load() != 1;
  pthread_mutex_unlock(&recv_alive_lock);
  return alive;
}

int signal_recv_thread(int sig) {
  pthread_mutex_lock(&recv_alive_lock);
  int rc = recv_alive ? post_signal(p_recv, sig) : 0;
  pthread_mutex_unlock(&recv_alive_lock);
  return rc;
}

namespace {
// Waits on transport_idle until `done` holds or `ms` milliseconds pass; whether it holds.
template <typename Done>
bool wait_transport(Done done, long ms) {
  struct timespec limit {};
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += ms / 1000;
  limit.tv_nsec += (ms % 1000) * 1000000L;
  if (limit.tv_nsec >= 1000000000L) {
    ++limit.tv_sec;
    limit.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&recv_alive_lock);
  int rc = 0;
  while (!done() && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&transport_idle, &recv_alive_lock, &limit);
  bool ok = done();
  pthread_mutex_unlock(&recv_alive_lock);
  return ok;
}
}  // namespace

bool wait_send_idle(long ms) {
  return wait_transport([] { return !send_busy; }, ms);
}

bool wait_recv_ended(long ms) {
  return wait_transport([] { return !recv_alive; }, ms);
}
