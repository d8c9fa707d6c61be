// A whole session against a loopback ACS that trickles its answer or goes silent: the limits
// on one message and on the session end it, free the connection and schedule the retry. And
// a piece of an answer that begins with a NUL byte is part of the message, not the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "TRF_param.h"
#include "agent_conf.h"
#include "changed_param.h"
#include "comm.h"
#include "dev_func.h"
#include "event.h"
#include "event_loop.h"
#include "global_res.h"
#include "init.h"
#include "logger.h"
#include "method_handlers.h"
#include "qbuf.h"
#include "soapgen.h"
#include "loopback_util.h"
#include "test_util.h"

namespace {

// Reads until the Inform's envelope has arrived (or the agent closes).
void read_inform(int fd) {
  // Chunks are gathered into one string because the closing tag may be split between two receives,
  // where a search of each chunk alone would miss it.
  std::string got;
  char chunk[4096];
  while (got.find("Envelope>") == std::string::npos) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    got.append(chunk, static_cast<size_t>(n));
  }
}

// Whether the agent closed the connection within `seconds`.
bool closed_within(int fd, int seconds) {
  // The timeout applies to each recv call, so data coming from the agent is drained and starts the
  // wait afresh. It also stays set on the socket after the return.
  struct timeval tv {seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char chunk[4096];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
  }
  // An orderly close gives 0. A wait that ran out gives EAGAIN or EWOULDBLOCK, which means the
  // connection is still open.
  return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);  // a reset counts as closed
}

// Queues and semaphores are made once for the suite, while paths, logger, tree and events are set
// up anew for each test. A test lowers a limit if it needs to, starts a LoopbackServer, passes its
// port to set_url, calls run_session and then checks inform_retry, the event list and the log.
class SessionLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (qbuf_list *q : {&empty_qbuf_list, &send_qbuf_list, &recv_qbuf_list}) init_list_member(q);
    empty_qbuf_list.queue_create(&empty_qbuf_list, QBUF_COUNT);
    for (sem_t *s : {&SEM_SEND, &SEM_RECV, &SEM_INFORM, &SEM_HANDLER_ABORT}) sem_init(s, 0, 0);
    // Starts at 1, unlike the others: run_session takes this count and gives it back, so it must
    // be 1 again between tests.
    sem_init(&SEM_CONNECTED, 0, 1);
    init_try_time();
    install_method_handlers();
  }

  // Declared before store, which is constructed from it; members are destroyed in reverse order,
  // so the directory also outlives the store.
  TempDir dir;
  ScopedStore store{dir};

  void SetUp() override {
    unsetenv("GWDEVICE_DEFAULTS");
    snprintf(param_conf_path, sizeof param_conf_path, "%s", GWDEVICE_PARAM_XML);
    // The log lies in the fixture's own directory, so a search in log() does not meet lines of
    // another test. The paths and log settings must be in place before init_logger and
    // init_object_tree run.
    snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
    snprintf(agent_conf_path, sizeof agent_conf_path, "%s", dir.file("agent.conf").c_str());
    snprintf(log_file_path, sizeof log_file_path, "%s", dir.file("cpe.log").c_str());
    snprintf(log_file_bak, sizeof log_file_bak, "%s", dir.file("cpe.log.bak").c_str());
    def_level = 4;
    log_out_mode = 1;
    log_size = 65536;
    ASSERT_EQ(init_logger(), 0);
    xml_init();
    ASSERT_EQ(init_object_tree(), 0) << log();
    ASSERT_EQ(dev_func(dev_factoryreset_func), 0);
    ASSERT_EQ(init_event_list(), 0);
    ASSERT_EQ(init_changed_param_name_list(), 0);
    ASSERT_EQ(add_event("1 BOOT", ""), 0);
    set_max_try_time(3);
    inform_retry = 0;
    // Takes away posts left by an earlier test, so that the single post in run_session is the only
    // one pending.
    while (sem_trywait(&SEM_INFORM) == 0) {
    }
  }
  void TearDown() override {
    // The limits are globals that outlive the fixture; without this, a 2 s limit set by one test
    // would cut short the sessions of the next.
    comm_message_timeout = 60;
    session_time_limit = 300;
    inform_retry = 0;
    xmlroot.reset();
    init_changed_param_name_list();
    init_event_list();
    reset_object_tree();
    exit_logger();
    log_out_mode = 0;
  }
  std::string log() { return read_file(dir.file("cpe.log")); }

  // Call this after the server exists, since its port is known only then, and before run_session.
  // A failed ASSERT here returns from set_url only, not from the calling test.
  void set_url(int port) {
    agent_conf conf{};
    snprintf(conf.acs_url, sizeof conf.acs_url, "http://127.0.0.1:%d/acs", port);
    conf.max_try_time = 3;
    ASSERT_EQ(set_agent_conf(&conf), 0);
  }

  // Runs one session to its end; the seconds it took.
  double run_session() {
    auto start = std::chrono::steady_clock::now();
    // Posted beforehand because this thread then enters event_session and could not post it later.
    sem_post(&SEM_INFORM);
    EXPECT_EQ(event_session(), 0);
    // The wait takes the count and the next line returns it for the next test. It lies inside the
    // timed span, so the result also covers the freeing of the connection.
    EXPECT_TRUE(wait_sem(&SEM_CONNECTED, 90)) << "the connection comes back";
    sem_post(&SEM_CONNECTED);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_F(SessionLimits, TrickledAnswerEndsAtTheMessageLimitWithARetry) {
  comm_message_timeout = 2;
  // Atomic because the server's lambda writes it while the test's own thread is busy in
  // run_session.
  std::atomic<bool> closed{false};
  double took;
  {
    LoopbackServer acs([&](int fd) {
      read_inform(fd);
      // Promises 400 body bytes, but the loop sends at most 60, so the message can never become
      // whole and only a time limit can end the wait.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 400\r\n\r\n";
      send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      // A byte now and then, each well within the receive wait, never the whole body.
      for (int i = 0; i < 60; ++i) {
        // Without MSG_NOSIGNAL, a send to a closed connection would raise SIGPIPE and kill the
        // test program. With it the send fails, which is taken as the agent's close.
        if (send(fd, "<", 1, MSG_NOSIGNAL) != 1) {
          closed = true;
          return;
        }
        // Also sets the pace: with the agent silent, each pass waits one second, so the full
        // trickle would last about 60 s.
        if (closed_within(fd, 1)) {
          closed = true;
          return;
        }
      }
    });
    set_url(acs.port());
    took = run_session();
  }
  EXPECT_TRUE(closed) << "the agent closed the trickling connection";
  // Lies between the 2 s limit and the 60 s or so of the full trickle, so it tells the two endings
  // apart and still leaves room for a slow machine.
  EXPECT_LT(took, 30.0);
  EXPECT_EQ(inform_retry, 1);
  EXPECT_TRUE(has_event("M RETRY CONNECT"));
  EXPECT_NE(log().find("message not whole within 2 s, session ends"), std::string::npos) << log();
}

TEST_F(SessionLimits, SilentAcsEndsAtTheSessionLimitWithARetry) {
  // Only the session limit is lowered and the server never writes a byte. The log text checked at
  // the end shows that this limit, not the one on a message, ended the session.
  session_time_limit = 2;
  std::atomic<bool> closed{false};
  double took;
  {
    LoopbackServer acs([&](int fd) {
      read_inform(fd);
      // Returns as soon as the agent closes; 60 s is only the longest wait, after which the result
      // is false.
      closed = closed_within(fd, 60);
    });
    set_url(acs.port());
    took = run_session();
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(took, 30.0) << "well before the 60 s receive wait";
  EXPECT_EQ(inform_retry, 1);
  EXPECT_TRUE(has_event("M RETRY CONNECT"));
  EXPECT_NE(log().find("session longer than 2 s, session ends"), std::string::npos) << log();
}

TEST_F(SessionLimits, PieceBeginningWithNulIsPartOfTheMessage) {
  std::atomic<bool> empty_post{false};
  {
    LoopbackServer acs([&](int fd) {
      std::string got;
      char chunk[4096];
      while (got.find("Envelope>") == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        got.append(chunk, static_cast<size_t>(n));
      }
      size_t at = got.find("<cwmp:ID");
      // Skips the tag's attributes: from <cwmp:ID x="1">42</cwmp:ID> the id is 42. The answer must
      // carry the Inform's own ID. If the tag is absent, npos + 1 wraps to 0, so the id is wrong
      // but substr does not throw.
      at = got.find('>', at) + 1;
      std::string id = got.substr(at, got.find('<', at) - at);
      const std::string body =
          "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
          "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap-env:Header><cwmp:ID "
          "soap-env:mustUnderstand=\"1\">" + id + "</cwmp:ID></soap-env:Header><soap-env:Body>"
          "<cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes></cwmp:InformResponse>"
          "</soap-env:Body></soap-env:Envelope>";
      const std::string first = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nX-Pad: ";
      // The NUL is built by count because a string made from a literal would stop at it. The
      // length and the whole body follow it, so an agent that dropped this piece would have no
      // answer to read.
      std::string second = std::string(1, '\0') + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
      send(fd, first.data(), first.size(), MSG_NOSIGNAL);
      // Gives the agent time to receive the first piece alone. Sent back to back, the two could
      // arrive as one, with the NUL in the middle rather than at the start.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      send(fd, second.data(), second.size(), MSG_NOSIGNAL);
      // The Inform's own header holds a blank line too, so without clearing, the loop would end
      // before the next request is read.
      got.clear();
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        got.append(chunk, static_cast<size_t>(n));
      }
      // An empty POST means the agent accepted the InformResponse and has nothing more to send;
      // the 204 below then ends the session.
      empty_post = got.find("Content-Length: 0") != std::string::npos ||
                   got.find("Content-Length:0") != std::string::npos;
      const std::string done = "HTTP/1.1 204 No Content\r\n\r\n";
      send(fd, done.data(), done.size(), MSG_NOSIGNAL);
      closed_within(fd, 30);
    });
    set_url(acs.port());
    run_session();
  }
  EXPECT_TRUE(empty_post) << "the InformResponse was taken" << log();
  EXPECT_EQ(inform_retry, 0);
  EXPECT_FALSE(has_event("M RETRY CONNECT")) << "a whole session, nothing to retry";
}

}  // namespace
