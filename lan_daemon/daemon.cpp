/*
 * Starts the UPnP daemon and serves its HTTP port. kervupnp_main prepares interfaces, signals, NAT
 * chains, model and tables, starts the event and SSDP threads, then joins the connection pool
 * itself and does not come back. Each pool thread accepts a connection, checks the share of its
 * source, and lets process_doing read one request and pass it to the description, SOAP or GENA
 * code. The pool counters are shared under pool_lock, while the listening socket must be set
 * before the first pool thread is made.
 */
#include "daemon.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "actions.h"
#include "gena.h"
#include "http.h"
#include "model.h"
#include "ssdp.h"
#include "tables.h"

#ifndef KERVUPNP_XML_DIR
// The file name is appended directly, so another directory given at build time must also end in a
// slash.
#define KERVUPNP_XML_DIR "/var/xml/"
#endif

extern char **environ;

namespace {
constexpr int MAX_CONNECTIONS = 64;
// Filled in once by kervupnp_main before the first thread is made. It gives each thread a 1 MiB
// stack.
pthread_attr_t thread_attr;

// Connection threads take their connections off the listening socket themselves, so a request
// reaches the thread that serves it without a hand-over: at most 64, made as connections need
// them (the thread that takes the last waiting place starts another) and kept waiting for the
// next one afterwards. Connections beyond the limit wait in the backlog.
int listen_fd = -1;
std::mutex pool_lock;
int pool_threads = 0;
int pool_waiting = 0;  // threads in accept, or on their way to it
SourceLimit per_source(MAX_CONNECTIONS_PER_SOURCE);

void *http_routine(void *);

// Called with pool_lock held by a thread that has just taken a connection.
void grow_pool() {
  if (pool_waiting > 0 || pool_threads >= MAX_CONNECTIONS) return;
  pthread_t t;
  if (pthread_create(&t, &thread_attr, http_routine, nullptr) != 0) return;
  // The new thread counts as waiting before it has run. It cannot take its own count off too
  // early, since that needs pool_lock, which is still held here. When creation fails both counts
  // stay, and a later connection tries again.
  ++pool_threads;
  ++pool_waiting;
}

[[noreturn]] void serve_connections() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a client that gave up is retried at once. Other errors, such as
      // running out of descriptors, can last, and the pause keeps the loop from spinning.
      if (errno != EINTR && errno != ECONNABORTED)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // A source over its share is reset at once: it cannot hold the threads others need.
    if (!per_source.admit(peer.sin_addr.s_addr)) {
      // Lingering for 0 seconds makes close send a reset. The thread goes straight back to accept,
      // so pool_waiting stays as it is.
      linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(fd);
      continue;
    }
    {
      std::lock_guard<std::mutex> g(pool_lock);
      // Must come before grow_pool: when the last waiting thread takes a connection the count goes
      // from 1 to 0, and that is what starts another.
      --pool_waiting;
      grow_pool();
    }
    process_doing(fd, peer.sin_addr);
    // Pairs with the admit above and needs the same address, or the source would keep its place
    // for good.
    per_source.release(peer.sin_addr.s_addr);
    // The guard ends with this pass of the loop, so the lock is not held during accept4.
    std::lock_guard<std::mutex> g(pool_lock);
    ++pool_waiting;
  }
}

void *http_routine(void *) {
  // Nobody joins pool threads, so they detach themselves. No return is needed, as
  // serve_connections never comes back.
  pthread_detach(pthread_self());
  serve_connections();
}

// Runs a tool found on PATH with an argument vector; its result does not matter.
void run_tool(const char *const argv[]) {
  pid_t pid;
  // Waiting reaps the child and makes successive commands run strictly in order.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) == 0)
    waitpid(pid, nullptr, 0);
}

struct ThreadArg {
  int interval;
  std::atomic<int> *ready;
};

void *eventing_main(void *arg) {
  process_eventing(static_cast<ThreadArg *>(arg)->interval);
  return nullptr;
}
void *ssdp_main(void *arg) {
  upnp_thread(static_cast<ThreadArg *>(arg)->ready);
  return nullptr;
}

bool valid_file_name(const std::string &name) {
  if (name.empty() || name.size() > 40) return false;
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
  // The cast keeps bytes from 0x80 up from counting as negative, so they pass, while spaces and
  // control characters are refused.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f || c == '\\') return false;
  return true;
}
}  // namespace

// Returns 0 only when the file cannot be opened; a client that leaves halfway still gives 1.
int send_xml(int fd, const char *name) {
  std::string path = std::string(KERVUPNP_XML_DIR) + name;
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  char buf[100];
  while (std::fgets(buf, sizeof buf, f))
    if (!send_all(fd, buf, std::strlen(buf))) break;
  std::fclose(f);
  return 1;
}

void process_doing(int fd, in_addr peer) {
  RequestReader r;
  RequestReader::State st = read_request(fd, r);
  PendingEvent pending;
  // A request that is neither too large nor complete gets no answer, just the close below.
  if (st == RequestReader::TOO_LARGE) {
    send_all(fd, std::string("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n"));
  } else if (st == RequestReader::DONE) {
    const std::string &head = r.head();
    size_t get = head.find("GET /");
    if (get != std::string::npos) {
      // Skips the five characters of "GET /". For "GET /desc.xml HTTP/1.1" the name runs from 5 up
      // to the space at 13.
      size_t b = get + 5;
      size_t e = head.find_first_of(" \r\n", b);
      std::string name = head.substr(b, e == std::string::npos ? std::string::npos : e - b);
      if (name == "desc.xml") {
        std::string desc = CDS_Get_DESC();
        if (send_http_ok(fd)) send_all(fd, desc);
      } else if (send_http_ok(fd) && valid_file_name(name)) {
        send_xml(fd, name.c_str());
      }
    } else if (head.find("POST /upnp/service") != std::string::npos) {
      soap_main(fd, head, r.body());
    } else if (head.find("UNSUBSCRIBE ") != std::string::npos) {
      // Tested before SUBSCRIBE, because "UNSUBSCRIBE " contains "SUBSCRIBE " and would be taken
      // for it. It has no initial event, hence the null.
      gena_main(fd, head, 1, peer, nullptr);
    } else if (head.find("SUBSCRIBE ") != std::string::npos) {
      gena_main(fd, head, 0, peer, &pending);
    }
  }
  shutdown(fd, SHUT_WR);
  close(fd);
  // The answer has gone: the initial event may follow (the delivery thread sends it).
  if (pending.service) gena_release(pending);
}

int kervupnp_main(int argc, char **argv) {
  if (argc != 3) {
    std::printf("argument error\n./KervUPnP <wan_if> <lan_if>\n");
    return -1;
  }
  // Line buffering makes each message appear at once even when the output is a pipe or a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (pthread_attr_init(&thread_attr) != 0) {
    std::perror("Attribute creation failed\n");
    return 1;
  }
  sched_param sp{};
  sp.sched_priority = sched_get_priority_max(SCHED_OTHER);
  if (pthread_attr_setstacksize(&thread_attr, 0x100000) != 0 ||
      pthread_attr_setschedparam(&thread_attr, &sp) != 0) {
    std::perror("Setting scheduling priority failed\n");
    return 1;
  }
  for (int i = 1; i < 3; ++i)
    if (std::strlen(argv[i]) == 0 || std::strlen(argv[i]) > 11) {
      std::printf("interface name must have 1 to 11 characters: %.32s\n", argv[i]);
      return 1;
    }
  std::snprintf(WAN_IF, sizeof WAN_IF, "%s", argv[1]);
  std::snprintf(LAN_IF, sizeof LAN_IF, "%s", argv[2]);
  in_addr lan{};
  if (get_if_addr(LAN_IF, &lan) != 0) {
    std::printf("LAN interface %s has no IPv4 address\n", LAN_IF);
    return 1;
  }
  {
    const auto *ip = reinterpret_cast<const unsigned char *>(&lan.s_addr);
    std::printf("%d.%d.%d.%d\n", ip[0], ip[1], ip[2], ip[3]);
  }

  struct sigaction sa {};
  sa.sa_handler = upnp_term;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a client that has gone then returns an error instead of ending the daemon.
  signal(SIGPIPE, SIG_IGN);

  // Creating comes before emptying: after a restart -N fails because the chain exists, and -F then
  // clears the old rules. The results are ignored for that reason.
  static const char *const nat_cmds[][5] = {{"iptables", "-t", "nat", "-N", "upnp_pre"},
                                            {"iptables", "-t", "nat", "-N", "upnp_post"},
                                            {"iptables", "-t", "nat", "-F", "upnp_pre"},
                                            {"iptables", "-t", "nat", "-F", "upnp_post"}};
  for (const auto &c : nat_cmds) {
    const char *argv_c[6] = {c[0], c[1], c[2], c[3], c[4], nullptr};
    run_tool(argv_c);
  }

  {
    std::lock_guard<std::mutex> g(model_lock);
    init_model();
    new_upnp_uuid();
  }
  init_UPnP();
  init_tables();

  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) {
    std::perror("socket() error");
    return 1;
  }
  int interval = 30;
  // Text that is not a number gives 0 from atoi, so it keeps the 30 seconds, as do 0 and negative
  // values.
  if (const char *v = std::getenv("KERVUPNP_WAN_CHECK_SECONDS")) {
    int n = std::atoi(v);
    if (n > 0) interval = n;
  }
  static std::atomic<int> ssdp_ready{0};
  // Static because both threads keep using it through a pointer.
  static ThreadArg targ{interval, &ssdp_ready};
  if (!gena_start_delivery()) return 1;
  pthread_t t;
  if (pthread_create(&t, &thread_attr, eventing_main, &targ) != 0) return 1;
  pthread_detach(t);
  if (pthread_create(&t, &thread_attr, ssdp_main, &targ) != 0) return 1;
  pthread_detach(t);

  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(HTTP_PORT);
  if (bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || listen(ls, 128) < 0) {
    std::perror("bind");
    return 1;
  }
  std::printf("KervUPnP listening on port %d\n", HTTP_PORT);
  listen_fd = ls;
  {
    std::lock_guard<std::mutex> g(pool_lock);
    // This thread counts towards the limit of 64. Its first connection takes pool_waiting to 0 and
    // so starts the second thread.
    pool_threads = 1;  // this thread
    pool_waiting = 1;
  }
  serve_connections();
}
