// Connecting over several addresses: one that does not answer, or refuses, hands over to the
// next instead of costing the whole connect time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "connect.h"

namespace {

// Owns a TCP socket listening on 127.0.0.1. The port stays 0 when bind or listen fails, which is
// why the tests assert that it is above 0 before they use it.
struct listener {
  int fd = -1;
  int port = 0;
  explicit listener(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(fd, backlog) != 0) return;
    // bind was given port 0, so the kernel picked a free one; reading the name back is how the
    // test learns which.
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~listener() {
    if (fd >= 0) close(fd);
  }
};

// A failed lookup is recorded as a test failure and gives a zeroed address, since front() on an
// empty vector is undefined.
net_address loopback(int port) {
  std::vector<net_address> found;
  EXPECT_EQ(resolve_host("127.0.0.1", port, AF_UNSPEC, &found), 0);
  return found.empty() ? net_address{} : found.front();
}

// A listener whose accept queue is full drops further SYNs: the address does not answer.
struct black_hole {
  // On Linux a backlog of 0 still admits one connection, so the four attempts below are more than
  // the queue can take.
  listener l{0};
  std::vector<int> queued;
  black_hole() {
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a blocking connect to the full queue would hold up the constructor
      // itself.
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      net_address a = loopback(l.port);
      connect(c, reinterpret_cast<sockaddr *>(&a.sa), a.len);
      queued.push_back(c);
    }
    // Leaves time for the loopback handshakes to fill the queue before a test relies on the
    // silence.
    usleep(100 * 1000);
  }
  ~black_hole() {
    for (int c : queued) close(c);
  }
};

TEST(ConnectAddresses, SilentAndRefusingAddressesHandOver) {
  listener live(8);
  ASSERT_GT(live.port, 0);
  black_hole silent;
  ASSERT_GT(silent.l.port, 0);
  listener closed(1);
  int refused_port = closed.port;
  close(closed.fd);
  // The port number was saved before the close, so connecting to it is now refused. Setting -1
  // stops the destructor from closing the number again, which may by then belong to another
  // socket.
  closed.fd = -1;

  const struct {
    const char *name;
    std::vector<int> ports;
  } cases[] = {
      {"silent first", {silent.l.port, live.port}},
      {"refused first", {refused_port, live.port}},
      {"refused, silent, then live", {refused_port, silent.l.port, live.port}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<net_address> addrs;
    for (int p : c.ports) addrs.push_back(loopback(p));
    net_address used;
    // The limit is far below the kernel's own SYN retries: only a hand-over can connect in time.
    int fd = connect_addresses(addrs, 3000, &used);
    ASSERT_GE(fd, 0);
    // In each row only the last address can accept, so the reported address must carry the live
    // port.
    EXPECT_EQ(address_port(reinterpret_cast<sockaddr *>(&used.sa)), live.port);
    EXPECT_EQ(local_address_text(fd), "127.0.0.1");
    close(fd);
  }
}

TEST(ConnectAddresses, NothingAnswers) {
  black_hole silent;
  listener closed(1);
  int refused_port = closed.port;
  close(closed.fd);
  closed.fd = -1;
  EXPECT_EQ(connect_addresses({loopback(refused_port)}, 1000, nullptr), -1);
  EXPECT_EQ(connect_addresses({loopback(silent.l.port)}, 300, nullptr), -1) << "the limit holds";
  EXPECT_EQ(connect_addresses({}, 1000, nullptr), -1);
}

TEST(ResolveHost, LiteralsAndRefusals) {
  std::vector<net_address> found;
  ASSERT_EQ(resolve_host("::1", 7547, AF_UNSPEC, &found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].sa.ss_family, AF_INET6);
  EXPECT_EQ(address_text(reinterpret_cast<sockaddr *>(&found[0].sa)), "::1");
  EXPECT_EQ(address_port(reinterpret_cast<sockaddr *>(&found[0].sa)), 7547);
  EXPECT_EQ(resolve_host("192.0.2.1", 80, AF_INET6, &found), -1) << "family asked for";
  EXPECT_EQ(resolve_host("", 80, AF_UNSPEC, &found), -1);
  // 65536 is one above the largest port that fits in 16 bits.
  EXPECT_EQ(resolve_host("192.0.2.1", 65536, AF_UNSPEC, &found), -1);
}

}  // namespace
