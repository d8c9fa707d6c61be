#include "conn_req_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "agent_conf.h"
#include "conf_paths.h"
#include "digest.h"
#include "test_util.h"

namespace {

struct Answer {
  std::string user = "cruser", realm = "DigAuth", algorithm = "MD5", qop = "auth", uri = "/0",
              nonce, nc = "00000001", cnonce = "0a4f113b", password = "crpass";
  bool quote_last = true;
};

std::string digest(const Answer &a) {
  HASHHEX ha1, resp, hentity = "";
  DigestCalcHA1(a.algorithm.c_str(), a.user.c_str(), a.realm.c_str(), a.password.c_str(),
                a.nonce.c_str(), a.cnonce.c_str(), ha1);
  DigestCalcResponse(ha1, a.nonce.c_str(), a.nc.c_str(), a.cnonce.c_str(), a.qop.c_str(), "GET",
                     a.uri.c_str(), hentity, resp);
  return resp;
}

std::string request(const Answer &a, const std::string &first = "GET /0 HTTP/1.1") {
  std::string auth = "Authorization: Digest username=\"" + a.user + "\", realm=\"" + a.realm +
                     "\", nonce=\"" + a.nonce + "\", uri=\"" + a.uri + "\", algorithm=" +
                     a.algorithm + ", response=\"" + digest(a) + "\", qop=" + a.qop +
                     ", nc=" + a.nc;
  auth += a.quote_last ? ", cnonce=\"" + a.cnonce + "\"" : ", cnonce=" + a.cnonce;
  return first + "\r\nHost: 10.0.0.1:30005\r\n" + auth + "\r\nUser-Agent: t\r\n\r\n";
}

class ConnReqTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedLog log{dir};
  char response[CRS_RESPONSE_SIZE];

  void SetUp() override {
    snprintf(agent_conf_path, sizeof agent_conf_path, "%s", dir.file("agent.conf").c_str());
    agent_conf c{};
    snprintf(c.conn_req_username, sizeof c.conn_req_username, "cruser");
    snprintf(c.conn_req_password, sizeof c.conn_req_password, "crpass");
    c.ser_port = 30005;
    ASSERT_EQ(set_agent_conf(&c), 0);
  }

  int ask(const std::string &req) {
    return verify_conn_req(req.data(), req.size(), response, sizeof response);
  }
  // A challenge; its nonce.
  std::string challenge() {
    EXPECT_EQ(ask("GET /0 HTTP/1.1\r\nHost: x\r\n\r\n"), CRS_CHALLENGED);
    return s_nonce;
  }
};

TEST_F(ConnReqTest, ChallengeThenAnswerIsAccepted) {
  std::string nonce = challenge();
  EXPECT_EQ(nonce.size(), 63u);
  EXPECT_EQ(nonce.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);
  std::string r = response;
  EXPECT_EQ(r.rfind("HTTP/1.1 401 Authorization Required\r\nDate: ", 0), 0u);
  EXPECT_NE(r.find("\r\nServer: Apache/2.0.40 (Red Hat Linux)\r\nWWW-Authenticate: Digest "
                   "realm=\"DigAuth\", nonce=\"" + nonce +
                   "\", algorithm=MD5, domain=\"/\", qop=\"auth\"\r\nVary: accept-language\r\n"
                   "Accept-Ranges: bytes\r\nContent-Length: 0\r\nConnection: close\r\n"
                   "Content-Type: text/html; charset=ISO-8859-1\r\n\r\n"),
            std::string::npos);
  Answer a;
  a.nonce = nonce;
  ASSERT_EQ(ask(request(a)), CRS_ACCEPTED);
  r = response;
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\nDate: ", 0), 0u);
  std::string tail = "\r\nServer: Apache/2.0.40 (Red Hat Linux)\r\nContent-Length: 21\r\n"
                     "Connection: close\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\n"
                     "Connection Request OK";
  EXPECT_EQ(r.substr(r.size() - tail.size()), tail);
  // The date is ctime's 24 characters.
  EXPECT_EQ(r.find("\r\nServer"), strlen("HTTP/1.1 200 OK\r\nDate: ") + 24);
  EXPECT_EQ(log.text().find("crpass"), std::string::npos);
}

TEST_F(ConnReqTest, UnquotedLastItemAndLfLinesAreAccepted) {
  Answer a;
  a.nonce = challenge();
  a.quote_last = false;
  std::string req = request(a);
  std::string lf;
  for (char c : req)
    if (c != '\r') lf += c;
  EXPECT_EQ(ask(lf), CRS_ACCEPTED);
}

TEST_F(ConnReqTest, WrongAnswersAreChallengedAgain) {
  struct Case {
    const char *what;
    void (*spoil)(Answer &);
  } const cases[] = {
      {"password", [](Answer &a) { a.password = "other"; }},
      {"user", [](Answer &a) { a.user = "someone"; }},
      {"realm", [](Answer &a) { a.realm = "Other"; }},
      {"uri", [](Answer &a) { a.uri = "/1"; }},
      {"algorithm", [](Answer &a) { a.algorithm = "md5"; }},
      {"qop", [](Answer &a) { a.qop = "auth-int"; }},
      {"nonce", [](Answer &a) { a.nonce[0] = a.nonce[0] == 'A' ? 'B' : 'A'; }},
      {"empty nonce", [](Answer &a) { a.nonce = ""; }},
  };
  for (const Case &c : cases) {
    Answer a;
    a.nonce = challenge();
    c.spoil(a);
    EXPECT_EQ(ask(request(a)), CRS_CHALLENGED) << c.what;
    EXPECT_NE(std::string(s_nonce), a.nonce) << c.what;
  }
}

// Challenges in between (a scan answered 401 many times a second) do not spoil the ACS's nonce;
// each nonce passes once, and not after its life.
TEST_F(ConnReqTest, EachNoncePassesOnceWithinItsLife) {
  Answer first;
  first.nonce = challenge();
  for (int i = 0; i < 500; ++i) challenge();
  Answer last;
  last.nonce = challenge();
  EXPECT_EQ(ask(request(last)), CRS_ACCEPTED);
  EXPECT_EQ(ask(request(first)), CRS_ACCEPTED);
  EXPECT_EQ(ask(request(first)), CRS_CHALLENGED) << "replayed";
  EXPECT_EQ(ask(request(last)), CRS_CHALLENGED) << "replayed";

  // A nonce of the right form that this server did not make.
  Answer forged;
  forged.nonce = std::string(s_nonce).substr(0, 36) + std::string(27, 'A');
  EXPECT_EQ(ask(request(forged)), CRS_CHALLENGED);

  struct lifetime {
    int saved = crs_nonce_lifetime_ms;
    ~lifetime() { crs_nonce_lifetime_ms = saved; }
  } restore;
  crs_nonce_lifetime_ms = 100;
  Answer late;
  late.nonce = challenge();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(ask(request(late)), CRS_CHALLENGED) << "expired";

  // Past the nonces the server can remember, the oldest outstanding ones stop passing and the
  // newest still do; none passes twice.
  crs_nonce_lifetime_ms = 30000;
  std::vector<Answer> held(100);
  for (Answer &a : held) a.nonce = challenge();
  for (int i = 0; i < 80; ++i) {
    Answer a;
    a.nonce = challenge();
    EXPECT_EQ(ask(request(a)), CRS_ACCEPTED) << i;
  }
  int passed = 0;
  for (Answer &a : held) passed += ask(request(a)) == CRS_ACCEPTED;
  EXPECT_EQ(ask(request(held.back())), CRS_CHALLENGED) << "replayed";
  EXPECT_LT(passed, 100);
  Answer fresh;
  fresh.nonce = challenge();
  EXPECT_EQ(ask(request(fresh)), CRS_ACCEPTED);
}

TEST_F(ConnReqTest, NoNonceIssuedYetNeverPasses) {
  s_nonce[0] = '\0';
  Answer a;
  a.nonce = "";
  // Any earlier challenge of this process is spent by the new one below.
  EXPECT_EQ(ask(request(a)), CRS_CHALLENGED);
}

TEST_F(ConnReqTest, OtherRequestsGetNoAnswer) {
  Answer a;
  a.nonce = challenge();
  const std::string cases[] = {
      request(a, "GET /1 HTTP/1.1"),
      request(a, "POST /0 HTTP/1.1"),
      request(a, "GET /0"),
      "GET /0 HTTP/1.1\r\nAuthorization: Basic Y3J1c2VyOmNycGFzcw==\r\n\r\n",
      "GET /0 HTTP/1.1\r\nAuthorization: Digest username=\"" + std::string(150, 'u') + "\"\r\n\r\n",
      "GET /0 HTTP/1.1\r\nAuthorization: Digest username=\"cruser\r\n\r\n",
      "GET /0 HTTP/1.1\r\nAuthorization: Digest username=\"a\"b, realm=x\r\n\r\n",
      "",
      "\r\n\r\n",
      std::string(2000, 'G'),
  };
  for (const std::string &req : cases) {
    EXPECT_EQ(ask(req), CRS_ERROR) << req.substr(0, 60);
    EXPECT_STREQ(response, "");
  }
}

TEST_F(ConnReqTest, AuthorizationBeyondTheFirstReadIsChallenged) {
  Answer a;
  a.nonce = challenge();
  std::string req = request(a);
  req.insert(req.find("Authorization"), "X-Pad: " + std::string(1100, 'p') + "\r\n");
  EXPECT_EQ(ask(req), CRS_CHALLENGED);
}

TEST(ConnReqParse, AuthorizationItems) {
  auth_items it;
  ASSERT_EQ(parse_authorization_line("authorization:  Digest  username = \"u\" ,realm=\"r\","
                                     "nc=00000001, opaque=\"x\", cnonce=\"c, d\"",
                                     &it),
            0);
  EXPECT_STREQ(it.username, "u");
  EXPECT_STREQ(it.realm, "r");
  EXPECT_STREQ(it.nc, "00000001");
  EXPECT_STREQ(it.cnonce, "c, d");
  EXPECT_EQ(parse_authorization_line("Authorization: DigestX username=\"u\"", &it), -1);
  EXPECT_EQ(parse_authorization_line(
                ("Authorization: Digest nonce=" + std::string(99, 'n')).c_str(), &it),
            0);
  EXPECT_EQ(parse_authorization_line(
                ("Authorization: Digest nonce=" + std::string(100, 'n')).c_str(), &it),
            -1);
}

}  // namespace
