/*
 * Turns a host name into an ordered list of socket addresses and races non-blocking connects over
 * it until one completes. connect_host runs the two stages in turn: resolve_host fills the vector,
 * then connect_addresses walks it with one poll loop that holds the unfinished sockets in live.
 * The socket that wins leaves live and goes to the caller, and the rest are closed.
 */
#include "connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "logger.h"

namespace {

long long now_ms() {
  // The monotonic clock keeps deadlines right when the wall clock is set; 12 s and 345678901 ns
  // give 12345.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

struct attempt {
  int fd;
  size_t index;
};

void close_all(std::vector<attempt> &live) {
  for (const attempt &a : live) close(a.fd);
  live.clear();
}

}  // namespace

int resolve_host(const std::string &host, int port, int family, std::vector<net_address> *out) {
  out->clear();
  // The range check matters because set_address_port narrows the port to 16 bits, where 65536
  // would turn into 0.
  if (host.empty() || port < 0 || port > 65535) return -1;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // A literal is taken as it is, without asking any resolver.
  in6_addr probe{};
  if (inet_pton(AF_INET, host.c_str(), &probe) == 1 || inet_pton(AF_INET6, host.c_str(), &probe) == 1)
    hints.ai_flags |= AI_NUMERICHOST;
  addrinfo *found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return -1;
  std::vector<net_address> first, other;
  int first_family = found->ai_family;
  for (const addrinfo *ai = found; ai != nullptr; ai = ai->ai_next) {
    if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
        ai->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    net_address a;
    memcpy(&a.sa, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    set_address_port(&a, port);
    // The port is already set on both sides, so equal bytes mean the same endpoint; a repeat would
    // only cost another attempt.
    bool dup = false;
    for (const auto *list : {&first, &other})
      for (const net_address &b : *list)
        dup = dup || (b.len == a.len && memcmp(&b.sa, &a.sa, a.len) == 0);
    if (dup) continue;
    (ai->ai_family == first_family ? first : other).push_back(a);
  }
  freeaddrinfo(found);
  // RFC 8305 4: the preferred family first, then the families take turns.
  for (size_t i = 0, j = 0; i < first.size() || j < other.size();) {
    // With A1, A2, A3 in first and B1 in other the result is A1, B1, A2, A3: a list that has run
    // out is skipped.
    if (i < first.size()) out->push_back(first[i++]);
    if (j < other.size()) out->push_back(other[j++]);
  }
  return out->empty() ? -1 : 0;
}

std::string address_text(const sockaddr *sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text, sizeof text);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, text, sizeof text);
  return text;
}

int address_port(const sockaddr *sa) {
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
  return 0;
}

void set_address_port(net_address *a, int port) {
  uint16_t p = htons(static_cast<uint16_t>(port));
  if (a->sa.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in *>(&a->sa)->sin_port = p;
  else if (a->sa.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6 *>(&a->sa)->sin6_port = p;
}

int connect_addresses(const std::vector<net_address> &addrs, int timeout_ms, net_address *peer) {
  if (addrs.empty()) return -1;
  // One deadline covers all the attempts together; a negative timeout counts as 0 and ends in a
  // timeout at the first check.
  const long long deadline = now_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
  std::vector<attempt> live;
  size_t next = 0;
  long long next_start = 0;
  bool failed = false;
  int winner = -1;
  size_t winner_index = 0;
  while (winner < 0) {
    long long now = now_ms();
    if (now >= deadline) {
      LOG(LM_COMM, 1, "Connect Timeout\n");
      close_all(live);
      return -1;
    }
    // Start the next attempt when it is due, or at once when none is under way.
    if (next < addrs.size() && (live.empty() || now >= next_start)) {
      const net_address &a = addrs[next];
      size_t index = next++;
      std::string text = address_text(reinterpret_cast<const sockaddr *>(&a.sa));
      LOG(LM_COMM, 4, "connecting to %s port %d\n", text.c_str(),
          address_port(reinterpret_cast<const sockaddr *>(&a.sa)));
      int fd = socket(a.sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) {
        LOG(LM_COMM, 1, "socket() failure.\n");
        failed = true;
        continue;
      }
      if (connect(fd, reinterpret_cast<const sockaddr *>(&a.sa), a.len) == 0) {
        LOG(LM_COMM, 4, "TCP connected\n");
        winner = fd;
        winner_index = index;
        break;
      }
      if (errno != EINPROGRESS) {
        LOG(LM_COMM, 1, "Network is unreachable.\n");
        close(fd);
        failed = true;
        continue;
      }
      live.push_back({fd, index});
      // While no attempt fails or succeeds, three addresses start at about 0, 250 and 500 ms.
      next_start = now + CONNECT_ATTEMPT_DELAY_MS;
      continue;
    }
    if (live.empty()) break;  // every address failed at once
    // Sleep until the deadline or the next start, whichever is earlier: with now 300, next_start
    // 550 and deadline 1000, poll waits at most 250 ms.
    long long until = deadline;
    if (next < addrs.size() && next_start < until) until = next_start;
    std::vector<pollfd> pfds;
    for (const attempt &a : live) pfds.push_back({a.fd, POLLOUT, 0});
    int rc = poll(pfds.data(), pfds.size(), static_cast<int>(until > now ? until - now : 0));
    if (rc < 0 && errno != EINTR) {
      close_all(live);
      return -1;
    }
    if (rc <= 0) continue;
    // pfds and live share indexes, so the walk runs backwards: erasing an entry of live shifts
    // only those already visited.
    for (size_t i = pfds.size(); i-- > 0;) {
      if (pfds[i].revents == 0) continue;
      int err = 0;
      socklen_t elen = sizeof err;
      // Writability only says that the connect has ended; SO_ERROR tells whether it succeeded.
      if (getsockopt(live[i].fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) err = errno;
      if (err == 0 && winner < 0) {
        LOG(LM_COMM, 4, "In select()\n");
        winner = live[i].fd;
        winner_index = live[i].index;
        // Taken out of live so that close_all does not close the winner; a second success in the
        // same round stays in and is closed.
        live.erase(live.begin() + static_cast<long>(i));
        continue;
      }
      if (err != 0) {
        LOG(LM_COMM, 1, "error\n");
        failed = true;
        close(live[i].fd);
        live.erase(live.begin() + static_cast<long>(i));
        next_start = now;  // a refused address hands over at once
      }
    }
  }
  close_all(live);
  if (winner < 0) {
    if (!failed) LOG(LM_COMM, 1, "Connect Timeout\n");
    return -1;
  }
  // The race needed a non-blocking socket, but the caller gets a blocking one; peer is written
  // only after this has succeeded.
  if (!set_blocking(winner, true)) {
    LOG(LM_COMM, 1, "ioctl error\n");
    close(winner);
    return -1;
  }
  if (peer != nullptr) *peer = addrs[winner_index];
  return winner;
}

// timeout_ms bounds only the connecting: its deadline is set after resolve_host returns, so time
// spent on the lookup comes on top.
int connect_host(const std::string &host, int port, int timeout_ms, net_address *peer) {
  std::vector<net_address> addrs;
  if (resolve_host(host, port, AF_UNSPEC, &addrs) != 0) {
    LOG(LM_COMM, 1, "gethostbyname unsuccessfully.\n");
    return -1;
  }
  return connect_addresses(addrs, timeout_ms, peer);
}

std::string local_address_text(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return "";
  // Seven is the length of the mapped prefix, and the test for a dot leaves an address without a
  // dotted part whole.
  std::string text = address_text(reinterpret_cast<const sockaddr *>(&ss));
  // An IPv4 peer reached through an IPv6 socket shows as ::ffff:a.b.c.d.
  if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) text = text.substr(7);
  return text;
}
