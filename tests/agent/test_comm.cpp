// ACS transport: URL splitting, the socket primitives and the send/receive threads against
// a loopback server that answers, stalls, closes early or stops reading.
#include "comm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "agent_conf.h"
#include "event.h"
#include "event_loop.h"
#include "global_res.h"
#include "handler.h"
#include "init.h"
#include "logger.h"
#include "qbuf.h"
#include "loopback_util.h"
#include "test_util.h"

namespace {

int sem_value(sem_t *sem) {
  int v = 0;
  sem_getvalue(sem, &v);
  return v;
}

// Reads one request: headers up to the blank line.
std::string read_request(int fd) {
  std::string got;
  char chunk[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// Blocks until the peer closes; returns what arrived meanwhile.
std::string drain(int fd) {
  std::string got;
  char chunk[4096];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) got.append(chunk, static_cast<size_t>(n));
  return got;
}

class Comm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static TempDir logs;
    snprintf(log_file_path, sizeof log_file_path, "%s", logs.file("cpe.log").c_str());
    snprintf(log_file_bak, sizeof log_file_bak, "%s", logs.file("cpe.log.bak").c_str());
    log_out_mode = 1;
    log_size = 4096;
    init_logger();
    for (qbuf_list *q : {&empty_qbuf_list, &send_qbuf_list, &recv_qbuf_list}) init_list_member(q);
    empty_qbuf_list.queue_create(&empty_qbuf_list, QBUF_COUNT);
    for (sem_t *s : {&SEM_SEND, &SEM_RECV, &SEM_INFORM, &SEM_HANDLER_ABORT}) sem_init(s, 0, 0);
    sem_init(&SEM_CONNECTED, 0, 1);
    init_event_list();
    init_try_time();
  }

  TempDir dir;
  void SetUp() override {
    snprintf(agent_conf_path, sizeof agent_conf_path, "%s", dir.file("agent.conf").c_str());
    comm_recv_timeout = 60;
    comm_send_timeout = 30;
    set_max_try_time(3);
    inform_retry = 0;
    init_event_list();
    while (sem_trywait(&SEM_INFORM) == 0) {
    }
  }
  void TearDown() override {
    comm_recv_timeout = 60;
    comm_send_timeout = 30;
    EXPECT_EQ(sem_value(&SEM_CONNECTED), 1) << "the connection is torn down";
  }

  void set_url(const std::string &url) {
    agent_conf conf{};
    snprintf(conf.acs_url, sizeof conf.acs_url, "%s", url.c_str());
    ASSERT_EQ(set_agent_conf(&conf), 0);
  }

  static void queue_send(const std::string &text) {
    qbuf *buf = empty_qbuf_list.get_buf_fn(&empty_qbuf_list);
    ASSERT_NE(buf, nullptr);
    buf->copy_to_data(buf, text.c_str());
    send_qbuf_list.append_buf_fn(&send_qbuf_list, buf);
    sem_post(&SEM_SEND);
  }

  // What the session handler does with each received buffer: takes it and frees it.
  static std::string take_received() {
    EXPECT_TRUE(wait_sem(&SEM_RECV));
    qbuf *buf = recv_qbuf_list.get_buf_fn(&recv_qbuf_list);
    if (buf == nullptr) return "<none>";
    std::string text = buf->data;
    empty_qbuf_list.append_buf_fn(&empty_qbuf_list, buf);
    return text;
  }

  // The session handler's end; threads that already ended are not signalled.
  static void end_session(bool send_alive, bool recv_alive) {
    if (send_alive) post_signal(p_send, SIGABRT);
    if (recv_alive) post_signal(p_recv, SIGABRT);
    sem_post(&SEM_SEND);
    sem_post(&SEM_HANDLER_ABORT);
    ASSERT_TRUE(wait_sem(&SEM_CONNECTED));
    sem_post(&SEM_CONNECTED);
  }
};

TEST(Url, Splitting) {
  const struct {
    std::string url;
    int rc;
    const char *port, *path;
    int scheme, no_port;
  } cases[] = {
      {"http://127.0.0.1:7547/acs/path", 0, "7547", "/acs/path", 0, 0},
      {"http://127.0.0.1", 0, "80", "/", 0, 1},
      {"127.0.0.1/acs", 0, "443", "/acs", -1, 1},
      {"https://127.0.0.1/x", 0, "443", "/x", 1, 1},
      {"https://127.0.0.1:8443", 0, "8443", "/", 1, 0},
      {"http://127.0.0.1/a:b", 0, "80", "/a:b", 0, 1},  // a colon in the path is no port
      {"http://127.0.0.1/" + std::string(239, 'p'), 0, "80", nullptr, 0, 1},  // 256 characters
      {"http://127.0.0.1/" + std::string(240, 'p'), -1, "", "", 0, 0},        // 257: refused
      {"http://[::1]:7547/acs", 0, "7547", "/acs", 0, 0},
      {"", -1, "", "", 0, 0},
      {"http:///nohost", -1, "", "", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    char ip[ACS_IP_SIZE] = "", port[HTTP_PORT_SIZE] = "", path[ACS_PATH_SIZE] = "";
    int scheme = 9, no_port = 9;
    ASSERT_EQ(dev_get_acs_ip_path(c.url.c_str(), nullptr, 0, ip, sizeof ip, port, sizeof port,
                                  path, sizeof path, &scheme, 0, &no_port),
              c.rc);
    if (c.rc != 0) continue;
    EXPECT_STREQ(ip, c.url.find("::1") != std::string::npos ? "::1" : "127.0.0.1");
    EXPECT_STREQ(port, c.port);
    if (c.path) {
      EXPECT_STREQ(path, c.path);
    }
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(no_port, c.no_port);
  }
  // The host name is written only on request, and only when it fits; so is the path.
  char name[16] = "untouched", ip[ACS_IP_SIZE], port[8], path[ACS_PATH_SIZE], small[4];
  int scheme, no_port;
  EXPECT_EQ(dev_get_acs_ip_path("http://127.0.0.1:1/p", name, sizeof name, ip, sizeof ip, port,
                                sizeof port, path, sizeof path, &scheme, 0, &no_port), 0);
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(dev_get_acs_ip_path("http://127.0.0.1:1/p", name, sizeof name, ip, sizeof ip, port,
                                sizeof port, path, sizeof path, &scheme, 1, &no_port), 0);
  EXPECT_STREQ(name, "127.0.0.1");
  EXPECT_EQ(dev_get_acs_ip_path("http://127.0.0.1:1/p", small, sizeof small, ip, sizeof ip, port,
                                sizeof port, path, sizeof path, &scheme, 1, &no_port), -1);
  char short_path[16];
  std::string long_path = "http://127.0.0.1/" + std::string(100, 'p');
  EXPECT_EQ(dev_get_acs_ip_path(long_path.c_str(), nullptr, 0, ip, sizeof ip, port, sizeof port,
                                short_path, sizeof short_path, &scheme, 0, &no_port), -1);
}

TEST(SockPrimitives, ResultCodes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  char buf[16];
  EXPECT_EQ(sock_send(pair[0], "x", 1, 1), -2);
  EXPECT_EQ(sock_recv(pair[0], buf, 15, 1, 1), -2);
  EXPECT_EQ(sock_recv(-1, buf, 15, 1, 0), -1);
  EXPECT_EQ(sock_send(-1, "x", 1, 0), -1);
  EXPECT_EQ(sock_recv(pair[0], buf, 15, 1, 0), -4) << "nothing arrives";

  EXPECT_EQ(sock_send(pair[1], "hello world", 5, 0), 0);
  memset(buf, 'X', sizeof buf);
  EXPECT_EQ(sock_recv(pair[0], buf, 5, 1, 0), 5) << "one receive of at most size bytes";
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(sock_recv(pair[0], buf, 15, 1, 0), 6);
  EXPECT_STREQ(buf, " world");

  // A peer that stops reading: nothing more fits, the send times out (-4); a text that fits
  // only in part is a send error (-1).
  int small = 4096;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string big(1 << 20, 'b');
  EXPECT_EQ(sock_send(pair[1], big.c_str(), 1, 0), -1);
  EXPECT_EQ(sock_send(pair[1], "more", 1, 0), -4);

  close(pair[1]);
  while (sock_recv(pair[0], buf, 15, 1, 0) > 0) {
  }
  EXPECT_EQ(sock_recv(pair[0], buf, 15, 1, 0), 0) << "peer closed";
  // Sending to a closed peer is an error, not the end of the process (no SIGPIPE).
  int rc = 0;
  for (int i = 0; i < 10 && rc == 0; ++i) rc = sock_send(pair[0], "late", 1, 0);
  EXPECT_EQ(rc, -1);
  close(pair[0]);
}

TEST(Retry, ScheduleDoublesAndGivesUp) {
  init_event_list();
  init_try_time();
  sem_init(&SEM_INFORM, 0, 0);
  set_max_try_time(3);
  const struct {
    int rc, low, high;
  } steps[] = {{0, 5, 10}, {0, 10, 20}, {0, 20, 40}, {-1, 0, 0}};
  for (int round = 0; round < 2; ++round) {  // giving up resets the count
    for (const auto &s : steps) {
      EXPECT_EQ(post_retry(), s.rc);
      if (s.rc == 0) {
        EXPECT_GE(retry_interval, s.low);
        EXPECT_LE(retry_interval, s.high);
        EXPECT_TRUE(has_event("M RETRY CONNECT"));
        EXPECT_TRUE(wait_sem(&SEM_INFORM, 1));
      } else {
        EXPECT_EQ(inform_retry, 0);
        EXPECT_FALSE(has_event("M RETRY CONNECT"));
        EXPECT_EQ(sem_value(&SEM_INFORM), 0);
      }
    }
  }
  set_max_try_time(0);
  EXPECT_EQ(post_retry(), -1) << "a limit of 0 schedules nothing";
  EXPECT_FALSE(has_event("M RETRY CONNECT"));
  // A large limit must not overflow the doubling.
  set_max_try_time(1000);
  inform_retry = 40;
  EXPECT_EQ(post_retry(), 0);
  EXPECT_GT(retry_interval, 0);
  // From the eleventh retry on the wait stays at its cap.
  for (int n : {10, 11, 40}) {
    inform_retry = n;
    EXPECT_EQ(post_retry(), 0);
    EXPECT_EQ(retry_interval, RETRY_WAIT_MAX) << n;
  }
  inform_retry = 9;
  EXPECT_EQ(post_retry(), 0);
  EXPECT_GE(retry_interval, 2560);
  EXPECT_LE(retry_interval, RETRY_WAIT_MAX);
  inform_retry = 0;
  while (sem_trywait(&SEM_INFORM) == 0) {
  }
}

TEST(Retry, RandomTimeStaysInRangeAndPowers) {
  for (int i = 0; i < 200; ++i) {
    int t = get_random_time(20, 40);
    EXPECT_GE(t, 20);
    EXPECT_LE(t, 40);
  }
  EXPECT_EQ(get_random_time(7, 7), 7);
  const struct {
    int base, exp, result;
  } pows[] = {{2, 0, 1}, {2, -3, 1}, {2, 10, 1024}, {5, 1, 5}, {2, 40, 2147483647}};
  for (const auto &c : pows) EXPECT_EQ(my_pow(c.base, c.exp), c.result) << c.base << "^" << c.exp;
}

TEST_F(Comm, ExchangeWithAnsweringServer) {
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  std::string request_seen;
  std::atomic<bool> closed_by_agent{false};
  {
    LoopbackServer server([&](int fd) {
      request_seen = read_request(fd);
      send(fd, response.data(), response.size(), MSG_NOSIGNAL);
      drain(fd);
      closed_by_agent = true;
    });
    set_url("http://127.0.0.1:" + std::to_string(server.port()) + "/acs");
    ASSERT_EQ(start_comm(), 0);
    EXPECT_STREQ(acs_path, "/acs");
    queue_send("POST /acs HTTP/1.1\r\nHost:127.0.0.1\r\n\r\n");
    EXPECT_EQ(take_received(), response);
    end_session(true, true);
  }
  EXPECT_EQ(request_seen, "POST /acs HTTP/1.1\r\nHost:127.0.0.1\r\n\r\n");
  EXPECT_TRUE(closed_by_agent) << "teardown closes the socket";
  EXPECT_EQ(inform_retry, 0);
}

TEST_F(Comm, StalledServerEndsWithEmptyBuffer) {
  {
    LoopbackServer server([](int fd) {
      read_request(fd);
      drain(fd);  // never answers
    });
    comm_recv_timeout = 1;
    set_url("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_EQ(start_comm(), 0);
    queue_send("POST / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(take_received(), "") << "a silent ACS gives the handler the empty text";
    end_session(true, false);
  }
  // The stop signal also ends a receive that is still waiting.
  {
    LoopbackServer server([](int fd) { drain(fd); });
    set_url("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_EQ(start_comm(), 0);
    queue_send("POST / HTTP/1.1\r\n\r\n");
    end_session(true, true);
  }
}

TEST_F(Comm, ServerClosingEarly) {
  LoopbackServer server([](int) {});
  set_url("http://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_EQ(start_comm(), 0);
  EXPECT_STREQ(acs_path, "/");
  EXPECT_EQ(take_received(), "");
  queue_send("POST / HTTP/1.1\r\n\r\n");  // the send thread may meet the closed peer
  end_session(true, false);
}

TEST_F(Comm, ServerAcceptingOnlyPartOfASend) {
  std::string arrived;
  const std::string request = "POST / HTTP/1.1\r\n\r\n" + std::string(QBUF_DATA_SIZE - 100, 'x');
  {
    std::atomic<bool> go{false};
    LoopbackServer server(
        [&](int fd) {
          while (!go) std::this_thread::yield();  // reads nothing until the agent gave up
          arrived = drain(fd);
        },
        4096);
    comm_send_timeout = 1;
    comm_recv_timeout = 1;
    set_url("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_EQ(start_comm(), 0);
    // A fixed small send buffer on our side too, so the kernel cannot take it all.
    int small = 4096;
    setsockopt(sockfd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    queue_send(request);
    EXPECT_EQ(take_received(), "");
    // The handler ends the session; the send thread is past its send by now or is woken.
    post_signal(p_send, SIGABRT);
    sem_post(&SEM_SEND);
    sem_post(&SEM_HANDLER_ABORT);
    ASSERT_TRUE(wait_sem(&SEM_CONNECTED));
    sem_post(&SEM_CONNECTED);
    go = true;
  }
  EXPECT_LT(arrived.size(), request.size());
  std::string log = read_file(log_file_path);
  EXPECT_NE(log.find("send data error."), std::string::npos);
}

TEST_F(Comm, FailedStartSchedulesRetryAndReleasesConnection) {
  // A port nobody listens on: bind one, note it, close it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  int free_port = ntohs(addr.sin_port);
  close(fd);
  const std::string urls[] = {
      "http://127.0.0.1:" + std::to_string(free_port) + "/acs",
      "https://127.0.0.1/acs",  // parsed, never connected
      "http://127.0.0.1:99999/acs",
      "",
  };
  for (const auto &url : urls) {
    SCOPED_TRACE(url);
    inform_retry = 0;
    del_event("M RETRY CONNECT");
    set_url(url);
    EXPECT_EQ(start_comm(), -1);
    EXPECT_EQ(sem_value(&SEM_CONNECTED), 1);
    EXPECT_EQ(inform_retry, 1);
    EXPECT_TRUE(has_event("M RETRY CONNECT"));
    EXPECT_TRUE(wait_sem(&SEM_INFORM, 1));
  }
  inform_retry = 0;
}

TEST_F(Comm, HandlerThatCannotStartReleasesTheConnection) {
  std::atomic<bool> closed_by_agent{false};
  {
    LoopbackServer server([&](int fd) {
      drain(fd);
      closed_by_agent = true;
    });
    set_url("http://127.0.0.1:" + std::to_string(server.port()) + "/acs");
    handler_thread_create = [](pthread_t *, const pthread_attr_t *, void *(*)(void *),
                               void *) { return EAGAIN; };
    add_event("1 BOOT", "");
    sem_post(&SEM_INFORM);
    EXPECT_NE(event_session(), 0);
    handler_thread_create = pthread_create;
    // Both transport threads end and the connection slot comes back.
    ASSERT_TRUE(wait_sem(&SEM_CONNECTED, 30));
    sem_post(&SEM_CONNECTED);
    EXPECT_FALSE(recv_thread_running());
  }
  EXPECT_TRUE(closed_by_agent);
  EXPECT_EQ(inform_retry, 1) << "the events go again after the back-off";
  EXPECT_TRUE(has_event("M RETRY CONNECT"));
  EXPECT_TRUE(wait_sem(&SEM_INFORM, 1));
  std::string log = read_file(log_file_path);
  EXPECT_NE(log.find("pthread_create(p_handler) failed, show cause: ? too much thread numbers.\n"),
            std::string::npos);

  // The next session works on a new connection.
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  {
    LoopbackServer server([&](int fd) {
      read_request(fd);
      send(fd, response.data(), response.size(), MSG_NOSIGNAL);
      drain(fd);
    });
    set_url("http://127.0.0.1:" + std::to_string(server.port()) + "/acs");
    ASSERT_EQ(start_comm(), 0);
    EXPECT_TRUE(recv_thread_running());
    queue_send("POST /acs HTTP/1.1\r\nHost:127.0.0.1\r\n\r\n");
    EXPECT_EQ(take_received(), response);
    end_session(true, true);
  }
  inform_retry = 0;
}

}  // namespace
