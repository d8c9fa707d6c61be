// Client authentication: Basic and Digest lines, the ACS's challenge, file-server challenges.
#include "auth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "agent_conf.h"
#include "comm.h"
#include "digest.h"
#include "init.h"
#include "test_util.h"

namespace {

bool is_cnonce(const std::string &s) { return std::regex_match(s, std::regex("[0-9a-f]{32}")); }

std::string item(const std::string &line, const std::string &name) {
  std::smatch m;
  if (std::regex_search(line, m, std::regex("[ ,]" + name + "=\"?([^\",]*)\"?"))) return m[1];
  return "";
}

// The client nonce is random: the line is checked against its own cnonce (the response must
// be the one that cnonce gives) and comes back with cnonce and response replaced by C and R.
std::string masked(const std::string &line, const char *password, const char *method) {
  std::string cnonce = item(line, "cnonce"), response = item(line, "response");
  if (!is_cnonce(cnonce)) return "bad cnonce: " + line;
  HASHHEX ha1, expect;
  static const HASHHEX none = {};
  DigestCalcHA1(item(line, "algorithm").c_str(), item(line, "username").c_str(),
                item(line, "realm").c_str(), password, item(line, "nonce").c_str(), cnonce.c_str(),
                ha1);
  DigestCalcResponse(ha1, item(line, "nonce").c_str(), item(line, "nc").c_str(), cnonce.c_str(),
                     item(line, "qop").c_str(), method, item(line, "uri").c_str(), none, expect);
  if (response != expect) return "bad response: " + line;
  std::string out = line;
  out.replace(out.find(cnonce), cnonce.size(), "C");
  out.replace(out.find(response), response.size(), "R");
  return out;
}

class Auth : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    snprintf(agent_conf_path, sizeof agent_conf_path, "%s", dir.file("agent.conf").c_str());
    snprintf(acs_path, sizeof acs_path, "/acs");
    auth_status = 0;
    acs_digest_asked = 0;
    nonce_count = 0;
    digest_auth = {};
  }
  void TearDown() override {
    agent_conf_path[0] = '\0';
    auth_status = 0;
    acs_digest_asked = 0;
    digest_auth = {};
  }
  void write_conf(const char *user, const char *password) {
    agent_conf conf{};
    snprintf(conf.acs_url, sizeof conf.acs_url, "http://127.0.0.1/acs");
    snprintf(conf.acs_username, sizeof conf.acs_username, "%s", user);
    snprintf(conf.acs_password, sizeof conf.acs_password, "%s", password);
    ASSERT_EQ(set_agent_conf(&conf), 0);
  }
};

TEST_F(Auth, BasicLine) {
  const struct {
    std::string user, password, line;
  } cases[] = {
      {"Aladdin", "open sesame", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"cpe", "", "Authorization: Basic Y3BlOg=="},
      {"", "", "Authorization: Basic Og=="},
  };
  for (const auto &c : cases) {
    char out[AUTH_INFO_SIZE];
    EXPECT_EQ(get_basic_auth_info(out, sizeof out, c.user.c_str(), c.password.c_str()), 0);
    EXPECT_EQ(out, c.line);
  }
  // The longest credentials agent.conf can hold still fit; a small output is refused.
  std::string user(255, 'u'), password(255, 'p');
  char out[AUTH_INFO_SIZE];
  EXPECT_EQ(get_basic_auth_info(out, sizeof out, user.c_str(), password.c_str()), 0);
  EXPECT_EQ(strlen(out), strlen("Authorization: Basic ") + 684);
  char small[16];
  EXPECT_EQ(get_basic_auth_info(small, sizeof small, "cpe", "secret"), -1);
  EXPECT_STREQ(small, "");
}

TEST_F(Auth, DigestLineCarriesEveryField) {
  struct digest_auth rec {};
  snprintf(rec.username, sizeof rec.username, "Mufasa");
  snprintf(rec.realm, sizeof rec.realm, "testrealm@host.com");
  snprintf(rec.password, sizeof rec.password, "Circle Of Life");
  snprintf(rec.nonce, sizeof rec.nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
  snprintf(rec.cnonce, sizeof rec.cnonce, "0a4f113b");
  snprintf(rec.nc, sizeof rec.nc, "00000001");
  snprintf(rec.qop, sizeof rec.qop, "auth");
  snprintf(rec.algorithm, sizeof rec.algorithm, "MD5");
  snprintf(rec.method, sizeof rec.method, "GET");
  snprintf(rec.uri, sizeof rec.uri, "/dir/index.html");
  char out[AUTH_INFO_SIZE];
  ASSERT_EQ(get_digest_auth_info(&rec, out, sizeof out), 0);
  EXPECT_STREQ(out,
               "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
               "qop=\"auth\", algorithm=\"MD5\", uri=\"/dir/index.html\", "
               "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, cnonce=\"0a4f113b\", "
               "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"\"");
  // A record whose fields fill their whole width, NUL-less, is still read within bounds.
  memset(&rec, 'x', sizeof rec);
  EXPECT_EQ(get_digest_auth_info(&rec, out, sizeof out), 0);
}

TEST_F(Auth, AcsChallenge) {
  const struct {
    const char *line;
    int rc, status;
    const char *realm, *nonce, *qop, *algorithm, *opaque;
  } cases[] = {
      {"WWW-Authenticate: Digest realm=\"acs\", nonce=\"abc\", qop=\"auth\", algorithm=\"MD5\", "
       "opaque=\"xyz\"",
       0, 2, "acs", "abc", "auth", "MD5", "xyz"},
      // Unquoted values are not taken; the header name's case does not matter.
      {"www-authenticate: Digest realm=\"acs\",nonce=\"abc\",algorithm=MD5,qop=auth", 0, 2, "acs",
       "abc", "", "", ""},
      // Commas inside quotes stay in the value; of a qop list "auth" is chosen.
      {"WWW-Authenticate: Digest realm=\"a, b\", qop=\"auth-int,auth\", nonce=\"n\"", 0, 2, "a, b",
       "n", "auth", "", ""},
      {"WWW-Authenticate: Digest qop=\"auth-int\", nonce=\"n\"", 0, 2, "", "n", "auth-int", "", ""},
      {"WWW-Authenticate: Basic realm=\"acs\"", 0, 1, "", "", "", "", ""},
      {"WWW-Authenticate: NTLM", -1, 0, "", "", "", "", ""},
      {"WWW-Authenticate: Digest realm=\"acs\", nonce=\"abc", 0, 2, "acs", "", "", "", ""},
      {"Location: /x", -1, 0, "", "", "", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    auth_status = 0;
    acs_digest_asked = 0;
    memset(&digest_auth, 'z', sizeof digest_auth);
    EXPECT_EQ(get_acs_challenge(c.line), c.rc);
    EXPECT_EQ(auth_status, c.status);
    if (c.status != 2) continue;
    EXPECT_STREQ(digest_auth.realm, c.realm);
    EXPECT_STREQ(digest_auth.nonce, c.nonce);
    EXPECT_STREQ(digest_auth.qop, c.qop);
    EXPECT_STREQ(digest_auth.algorithm, c.algorithm);
    EXPECT_STREQ(digest_auth.opaque, c.opaque);
    EXPECT_TRUE(is_cnonce(digest_auth.cnonce)) << digest_auth.cnonce;
    EXPECT_STREQ(digest_auth.nc, "00000001");
    EXPECT_STREQ(digest_auth.method, "POST");
    EXPECT_STREQ(digest_auth.uri, "/acs");
  }
  // A value longer than its field makes the challenge unusable, never overflows the record.
  std::string line = "WWW-Authenticate: Digest nonce=\"" + std::string(200, 'n') + "\"";
  auth_status = 1;
  EXPECT_EQ(get_acs_challenge(line), -1);
  EXPECT_EQ(auth_status, 1);
  EXPECT_STREQ(digest_auth.nonce, "");
}

TEST_F(Auth, AcsRequestsCountNoncesAndWrap) {
  write_conf("cpe", "secret");
  ASSERT_EQ(get_acs_challenge("WWW-Authenticate: Digest realm=\"acs\", nonce=\"abc\", qop=\"auth\", "
                              "algorithm=\"SHA-256\""),
            0);
  const struct {
    uint16_t before;
    const char *nc;
  } cases[] = {{0, "00000001"}, {255, "00000100"}, {65535, "00000000"}};
  std::string last_cnonce;
  for (const auto &c : cases) {
    nonce_count = c.before;
    char out[AUTH_INFO_SIZE];
    ASSERT_EQ(gen_acs_auth_info(out, sizeof out), 0);
    EXPECT_EQ(masked(out, "secret", "POST"),
              std::string("Authorization: Digest username=\"cpe\", realm=\"acs\", qop=\"auth\", "
                          "algorithm=\"MD5\", uri=\"/acs\", nonce=\"abc\", nc=") +
                  c.nc + ", cnonce=\"C\", response=\"R\", opaque=\"\"");
    // Each request draws its own client nonce; the password does not stay in the record.
    EXPECT_NE(item(out, "cnonce"), last_cnonce);
    last_cnonce = item(out, "cnonce");
    EXPECT_EQ(std::string(digest_auth.password, sizeof digest_auth.password),
              std::string(sizeof digest_auth.password, '\0'));
  }
  auth_status = 1;
  char out[AUTH_INFO_SIZE];
  ASSERT_EQ(gen_acs_auth_info(out, sizeof out), 0);
  EXPECT_STREQ(out, "Authorization: Basic Y3BlOnNlY3JldA==");
  auth_status = 0;
  ASSERT_EQ(gen_acs_auth_info(out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(Auth, BasicAfterDigestOverPlainHttpIsRefused) {
  ScopedLog log{dir};
  ASSERT_TRUE(log.ok());
  write_conf("cpe", "secret");
  EXPECT_EQ(get_acs_challenge("WWW-Authenticate: Basic realm=\"acs\""), 0) << "Basic from the start";
  EXPECT_EQ(auth_status, 1);
  ASSERT_EQ(get_acs_challenge("WWW-Authenticate: Digest realm=\"acs\", nonce=\"abc\""), 0);
  // Someone on the path answers for the ACS with a Basic challenge: the password is not sent.
  EXPECT_EQ(get_acs_challenge("WWW-Authenticate: Basic realm=\"acs\""), -1);
  EXPECT_EQ(auth_status, 2);
  EXPECT_STREQ(digest_auth.nonce, "abc");
  char out[AUTH_INFO_SIZE];
  ASSERT_EQ(gen_acs_auth_info(out, sizeof out), 0);
  EXPECT_EQ(std::string(out).rfind("Authorization: Digest ", 0), 0u) << out;
  EXPECT_NE(log.text().find("Basic challenge after Digest over plain HTTP refused"), std::string::npos);
  EXPECT_EQ(log.text().find("secret"), std::string::npos);
}

TEST_F(Auth, AcsRequestWithoutUsableSettingsIsNotBuilt) {
  auth_status = 2;
  char out[AUTH_INFO_SIZE];
  EXPECT_EQ(gen_acs_auth_info(out, sizeof out), -1) << "no agent.conf";
  write_conf(std::string(76, 'u').c_str(), "secret");
  EXPECT_EQ(gen_acs_auth_info(out, sizeof out), -1) << "user name wider than the record";
  write_conf("cpe", std::string(48, 'p').c_str());
  EXPECT_EQ(gen_acs_auth_info(out, sizeof out), -1) << "password wider than the record";
}

TEST_F(Auth, FileServerChallenge) {
  const char *url = "http://127.0.0.1:8080/fw/image.bin";
  const struct {
    const char *response, *password;
    int rc;
    const char *line;
  } cases[] = {
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"files\", nonce=\"n1\", "
       "algorithm=MD5, qop=\"auth\"\r\n\r\n",
       "pw", 0,
       "Authorization: Digest username=\"u\", realm=\"files\", qop=\"auth\", algorithm=\"MD5\", "
       "uri=\"/fw/image.bin\", nonce=\"n1\", nc=00000001, cnonce=\"C\", response=\"R\", "
       "opaque=\"\""},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\n\r\n", "pw", -2, ""},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n\r\n", "pw", 0, ""},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", "pw", -1, ""},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"files\", nonce=\"n1\"\r\n",
       "", -1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.response);
    char out[AUTH_INFO_SIZE] = "stale";
    EXPECT_EQ(get_auth_info(c.response, out, sizeof out, url, "u", c.password), c.rc);
    EXPECT_EQ(c.line[0] != '\0' ? masked(out, c.password, "GET") : std::string(out), c.line);
  }
}

TEST_F(Auth, FileServerParametersAndPath) {
  struct digest_auth rec {};
  ASSERT_EQ(get_digest_param_value("realm = \"r\" , nonce=\"a,b\", opaque=\"o\", qop=auth\r\nX: y",
                                   &rec, "https://h/p?q", "u", "pw"),
            0);
  EXPECT_STREQ(rec.realm, "r");
  EXPECT_STREQ(rec.nonce, "a,b");
  EXPECT_STREQ(rec.qop, "auth");
  EXPECT_STREQ(rec.opaque, "") << "opaque is not taken from a file server";
  EXPECT_STREQ(rec.method, "GET");
  EXPECT_STREQ(rec.uri, "/p?q");
  EXPECT_EQ(get_digest_param_value(("nonce=\"" + std::string(200, 'n') + "\"").c_str(), &rec,
                                   "http://h/", "u", "pw"),
            -1);
  EXPECT_EQ(get_digest_param_value("nonce=\"n\"", &rec, "ftp://h/x", "u", "pw"), -1);

  const struct {
    const char *url;
    int rc;
    const char *path;
  } paths[] = {
      {"http://h:80/a/b", 0, "/a/b"}, {"http://h", 0, "/"},   {"https://h/x", 0, "/x"},
      {"ftp://h/x", -1, ""},          {"http://h/" , 0, "/"},
  };
  for (const auto &c : paths) {
    char path[200];
    EXPECT_EQ(get_file_ser_path(c.url, path, sizeof path), c.rc) << c.url;
    EXPECT_STREQ(path, c.path) << c.url;
  }
  char tiny[4];
  EXPECT_EQ(get_file_ser_path("http://h/long", tiny, sizeof tiny), -1);
}

}  // namespace
