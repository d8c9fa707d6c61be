#include "file_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>

#include "cfstore.h"
#include "dl_conf.h"
#include "test_util.h"
#include "transfer_exchange.h"

namespace {

TEST(FileServer, StatusComesFromTheStatusLineOnly) {
  struct Case {
    const char *head;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", 200},
      {"HTTP/1.0 200 OK\r\n\r\n", 200},
      {"HTTP/1.1 200 ok\r\n\r\n", 200},
      {"HTTP/1.1 200\r\n\r\n", 200},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", 401},
      {"HTTP/1.1 500 Internal Server Error\r\nX-Quote: 200 OK\r\n\r\n", 500},
      {"HTTP/1.1 302 Found\r\nLocation: http://h/200 OK\r\n\r\n", 302},
      {"<html>200 OK</html>\r\n\r\n", -1},
      {"HTTP/1.1 20\r\n\r\n", -1},
      {"HTTP/1.1 2000 OK\r\n", -1},
      {"HTTP/1.1\r\n200 OK\r\n", -1},
      {"", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(response_status(c.head), c.status) << c.head;
}

TEST(FileServer, UrlsThatAreRefused) {
  struct Case {
    const char *url;
    int code;
  } cases[] = {
      {"http://127.0.0.1/fw.bin", 0},
      {"http://files.example:8080/a/b?x=@y", 0},
      {"https://127.0.0.1/fw.bin", 0},
      {"https://user:pw@127.0.0.1/fw.bin", 9003},
      {"ftp://127.0.0.1/fw.bin", 9002},
      {"", 9002},
      {"http://user:pass@127.0.0.1/fw", 9003},
      {"http://user@127.0.0.1/fw", 9003},
      {"http://:@127.0.0.1/", 9003},
  };
  for (const Case &c : cases) EXPECT_EQ(check_file_server_url(c.url), c.code) << c.url;
}

// Plays `pieces` into one end of a socket pair, then closes it, while the header is read
// from the other.
struct head_result {
  long held;
  size_t body_at;
  std::string text;
};
head_result read_head(std::vector<std::string> pieces) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread writer([&] {
    for (const std::string &p : pieces) {
      if (write(sv[1], p.data(), p.size()) != static_cast<ssize_t>(p.size())) break;
      usleep(20000);
    }
    close(sv[1]);
  });
  auto buf = std::make_unique<char[]>(FILE_SERVER_HEADER_MAX + 1);
  head_result r{};
  r.held = read_response_head(sv[0], buf.get(), &r.body_at, 5);
  if (r.held > 0) r.text.assign(buf.get(), static_cast<size_t>(r.held));
  writer.join();
  close(sv[0]);
  return r;
}

TEST(FileServer, HeaderReadUntilItsEndOrTheLimit) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
  head_result one = read_head({head + "body"});
  EXPECT_EQ(one.held, static_cast<long>(head.size() + 4));
  EXPECT_EQ(one.body_at, head.size());

  // The end mark split over two receives, even inside "\r\n\r\n".
  head_result split = read_head({head.substr(0, head.size() - 2), head.substr(head.size() - 2) + "xy"});
  EXPECT_EQ(split.body_at, head.size());
  EXPECT_EQ(split.text.substr(split.body_at), "xy");

  // The other end mark the file servers of old send.
  head_result odd = read_head({"HTTP/1.1 200 OK\n\r\n\rdata"});
  EXPECT_EQ(odd.text.substr(odd.body_at), "data");

  // Exactly at the limit the header still counts; one byte more and it does not.
  std::string filler = "HTTP/1.1 200 OK\r\nX: ";
  std::string fits = filler + std::string(FILE_SERVER_HEADER_MAX - filler.size() - 4, 'a') + "\r\n\r\n";
  EXPECT_EQ(read_head({fits}).body_at, FILE_SERVER_HEADER_MAX);
  std::string over = filler + std::string(FILE_SERVER_HEADER_MAX - filler.size() - 3, 'a') + "\r\n\r\n";
  EXPECT_EQ(read_head({over.substr(0, 9000), over.substr(9000)}).held, -2);

  EXPECT_EQ(read_head({"HTTP/1.1 200 OK\r\n"}).held, -2) << "closed before the header ended";
}

TEST(FileServer, SilentServerTimesOut) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto buf = std::make_unique<char[]>(FILE_SERVER_HEADER_MAX + 1);
  size_t at = 0;
  EXPECT_EQ(read_response_head(sv[0], buf.get(), &at, 1), -4);
  close(sv[0]);
  close(sv[1]);
}

// A server that sends a byte now and then is never silent long enough to time out: the rate
// over the window, and the limit on the whole transfer, end it.
TEST(FileServer, TricklingServerMeetsTheRateAndTimeBounds) {
  struct Case {
    const char *what;
    int window;
    int base_limit;
  } cases[] = {
      {"too slow over the window", 1, 1000},
      {"over the transfer's limit", 1000, 1},
  };
  const int saved_window = transfer_rate_window, saved_base = transfer_base_limit;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    transfer_rate_window = c.window;
    transfer_base_limit = c.base_limit;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      const std::string head = "HTTP/1.1 200 OK\r\nX: ";
      for (size_t i = 0; !stop && i < 400; ++i) {
        char byte = i < head.size() ? head[i] : 'a';
        if (write(sv[1], &byte, 1) != 1) break;
        usleep(20000);
      }
    });
    auto buf = std::make_unique<char[]>(FILE_SERVER_HEADER_MAX + 1);
    size_t at = 0;
    net_stream conn(sv[0]);
    transfer_pace pace(1000);
    EXPECT_EQ(read_response_head(conn, buf.get(), &at, 5, &pace), -5);
    stop = true;
    writer.join();
    close(sv[1]);
  }
  transfer_rate_window = saved_window;
  transfer_base_limit = saved_base;
}

TEST(FileServer, UploadRequestsByteForByte) {
  auto basic = base64en("cpe:pa:ss");
  ASSERT_TRUE(basic);
  EXPECT_STREQ(basic.get(), "Y3BlOnBhOnNz");
  EXPECT_EQ(upload_first_request("files", "/up.cgi", basic.get(), "a=1\n"),
            "POST /up.cgi HTTP/1.1\r\nHost: files\r\nUser-Agent: Mozilla/5.0\r\n"
            "Connection:keep-alive\r\nContent-Type: text/plain\r\nContent-Length:4\r\n"
            "Authorization: Basic Y3BlOnBhOnNz\r\n\r\na=1\n\r\n");
  EXPECT_EQ(upload_first_request("files", "/", nullptr, ""),
            "POST / HTTP/1.1\r\nHost: files\r\nUser-Agent: Mozilla/5.0\r\n"
            "Connection:keep-alive\r\nContent-Type: text/plain\r\nContent-Length:0\r\n\r\n\r\n");
  EXPECT_EQ(upload_digest_request("files", "/up.cgi", "Authorization: Digest x=\"1\"", "abc"),
            "POST /up.cgi HTTP/1.1\r\nHost: files\r\nUser-Agent: gSOAP/2.7\r\n"
            "Connection:keep-alive\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 3\r\nAuthorization: Digest x=\"1\"\r\n\r\nabc");
}

TEST(FileServer, DigestAnswerToAFileServer) {
  struct Case {
    const char *head;
    const char *password;
    int rc;
    const char *qop;
  } cases[] = {
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"files\", charset=\"UTF-8\", "
       "algorithm=MD5, nonce=\"abc\", qop=\"auth\"\r\n",
       "pw", 0, "qop=\"auth\""},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"files\", nonce=\"n\", "
       "qop=\"auth,auth-int\"\r\n",
       "pw", 0, "qop=\"auth\""},
      // An upload may answer with an empty password.
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n",
       "", 0, "qop=\"auth\""},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\n", "pw", -2, nullptr},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", "pw", -1, nullptr},
  };
  for (const Case &c : cases) {
    char line[2048] = {};
    EXPECT_EQ(file_server_digest(c.head, "http://h/dir/f.bin", "cpe", c.password, "POST", line,
                                 sizeof line),
              c.rc)
        << c.head;
    if (c.qop == nullptr) continue;
    std::string l = line;
    EXPECT_EQ(l.rfind("Authorization: Digest username=\"cpe\"", 0), 0u) << l;
    EXPECT_NE(l.find(c.qop), std::string::npos) << l;
    EXPECT_NE(l.find("uri=\"/dir/f.bin\""), std::string::npos) << l;
    EXPECT_EQ(l.find("pw\""), std::string::npos) << "no password in the line";
  }
}

class DlConfTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};
  ScopedLog log{dir};
  std::string path = dir.file("dl.conf");
  void SetUp() override { ASSERT_TRUE(log.ok()); }
  std::string item(unsigned csid) {
    int h = open_cfstore(0, 0);
    char buf[2048];
    int n = read_cfstore(h, csid, buf, sizeof buf, 0);
    close_cfstore(h);
    return n < 0 ? "<absent>" : std::string(buf, static_cast<size_t>(n));
  }
};

TEST_F(DlConfTest, BothFormsByteForByteWithTheirStoreCopy) {
  TR_download dl{};
  strcpy(dl.command_key, "k");
  strcpy(dl.password, "secret");
  dl.file_size = 0x01020304;
  transfer_complete tc{};
  strcpy(tc.command_key, "k");
  tc.fault_code = 9010;
  tc.start_time = 1700000000;
  struct Case {
    int flag;
    const void *record;
    size_t size;
    std::vector<size_t> items;
  } cases[] = {{0, &dl, sizeof dl, {1024, 636}}, {1, &tc, sizeof tc, {312}}};
  for (const Case &c : cases) {
    ASSERT_EQ(write_dl_conf(path.c_str(), c.flag, c.record), 0);
    std::string expect(reinterpret_cast<const char *>(&c.flag), 4);
    expect.append(static_cast<const char *>(c.record), c.size);
    std::string file = read_file(path);
    EXPECT_EQ(file, expect);
    EXPECT_EQ(file_mode(path), 0600u);
    for (const auto &e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
      EXPECT_NE(e.path().filename().string().rfind("dl.conf.", 0), 0u) << "left over: " << e.path();
    size_t off = 0;
    for (size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(item(DL_CONF_STORE_CSID + i), file.substr(off, c.items[i])) << i;
      off += c.items[i];
    }
    EXPECT_EQ(item(DL_CONF_STORE_CSID + static_cast<unsigned>(c.items.size())), "<absent>");
    EXPECT_EQ(flag_dl_conf(path.c_str()), c.flag);
  }
  // Reading leaves the state where it is; emptying clears the file and the copy.
  transfer_complete back{};
  ASSERT_EQ(read_dl_conf(path.c_str(), &back, sizeof back), 0);
  EXPECT_EQ(back.fault_code, 9010);
  EXPECT_EQ(read_file(path).size(), 312u);
  ASSERT_EQ(empty_dl_conf(path.c_str()), 0);
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(flag_dl_conf(path.c_str()), -2);
  EXPECT_EQ(item(DL_CONF_STORE_CSID), "<absent>");
  EXPECT_EQ(write_dl_conf(path.c_str(), 2, &tc), -1);
}

TEST_F(DlConfTest, DamagedFilesAreRefused) {
  transfer_complete tc{};
  std::string one("\1\0\0\0", 4);
  std::string rec(reinterpret_cast<const char *>(&tc), sizeof tc);
  struct Case {
    const char *name;
    std::string content;
  } cases[] = {
      {"short flag", std::string("\1\0", 2)},
      {"unknown flag", std::string("\2\0\0\0", 4) + rec},
      {"short record", one + rec.substr(0, 100)},
      {"record of the other flag", std::string(4, '\0') + rec},
      {"trailing bytes", one + rec + "x"},
  };
  for (const Case &c : cases) {
    write_file(path, c.content);
    EXPECT_EQ(flag_dl_conf(path.c_str()), -1) << c.name;
    transfer_complete out{};
    EXPECT_EQ(read_dl_conf(path.c_str(), &out, sizeof out), -1) << c.name;
  }
}

}  // namespace
