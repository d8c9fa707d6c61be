// The POST request: header block, cookies, credentials, Content-Length and the body.
#include "httpgen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_conf.h"
#include "auth.h"
#include "comm.h"
#include "httparser.h"
#include "init.h"
#include "logger.h"
#include "soapgen.h"
#include "test_util.h"

namespace {

// An expected request is put together as kHead, the body length in decimal, kMiddle, any cookie
// and credential lines, a blank line and the body. The split falls right after "Content-Length:"
// because the number stands there with no blank before it.
const std::string kHead =
    "POST /acs HTTP/1.1\r\nHost:127.0.0.1\r\nUser-Agent:TR069_AGENT/1.0\r\nContent-Length:";
const std::string kMiddle =
    "\r\nConnection:keep-alive\r\nContent-Type:text/xml; charset=utf-8\r\nSOAPAction:";

// The agent keeps its session state in globals, so the fixture sets those the tests depend on
// beforehand and clears cookies and credentials afterwards.
class HttpGen : public ::testing::Test {
 protected:
  TempDir dir;
  std::vector<char> buf = std::vector<char>(QBUF_DATA_SIZE);

  void SetUp() override {
    xml_init();
    snprintf(log_file_path, sizeof log_file_path, "%s", dir.file("cpe.log").c_str());
    snprintf(log_file_bak, sizeof log_file_bak, "%s", dir.file("cpe.log.bak").c_str());
    snprintf(agent_conf_path, sizeof agent_conf_path, "%s", dir.file("agent.conf").c_str());
    log_out_mode = 1;
    // The size counts KiB, so 4096 leaves 4 MiB and the log is not rotated away before a test
    // reads it back.
    log_size = 4096;
    def_level = 4;
    // The log paths and settings have to be in place first, since init_logger opens the file that
    // log_file_path names.
    ASSERT_EQ(init_logger(), 0);
    snprintf(acs_path, sizeof acs_path, "/acs");
    snprintf(acs_ip, sizeof acs_ip, "127.0.0.1");
    reset_session_cookies();
    set_cookie = 0;
    cookie_version = 0;
    auth_status = 0;
    acs_digest_asked = 0;  // a Digest challenge of an earlier test would refuse a Basic one
    nonce_count = 0;
    have_soap_head = 0;
  }
  void TearDown() override {
    exit_logger();
    log_out_mode = 0;
    auth_status = 0;
    digest_auth = {};
    reset_session_cookies();
    agent_conf_path[0] = '\0';
  }
  // Stores the credentials that an Authorization header is built from. A fatal assertion in here
  // ends this helper and not the calling test, which goes on.
  void write_conf() {
    agent_conf conf{};
    snprintf(conf.acs_username, sizeof conf.acs_username, "cpe");
    snprintf(conf.acs_password, sizeof conf.acs_password, "secret");
    ASSERT_EQ(set_agent_conf(&conf), 0);
  }
  // Plants cookies or a challenge by way of the real response parser, so that a later request has
  // something to answer. The text begins with the status code, and a leading "200" gets a one-byte
  // body. The 200 responses used here are expected to give 0 and the 401 challenges 1.
  void respond(const std::string &headers, int expect) {
    // A 200 is whole only with its body.
    std::string text = "HTTP/1.1 " + headers +
                       (headers.rfind("200", 0) == 0 ? "\r\nContent-Length: 1\r\n\r\nx" : "\r\n\r\n");
    ASSERT_EQ(parse_http_header(text.c_str()), expect) << text;
  }
  // A fatal gtest assertion needs a void function, so a failure comes back as the text "<failed>",
  // which matches no expected request. The strlen check shows that the returned length leaves out
  // the terminator and that no NUL sits inside the message.
  std::string request(xml_tree tree) {
    int n = save_to_sendbuf(std::move(tree), buf.data(), buf.size());
    if (n < 0) return "<failed>";
    EXPECT_EQ(static_cast<size_t>(n), strlen(buf.data()));
    return std::string(buf.data(), static_cast<size_t>(n));
  }
};

// Set-Cookie is answered by a Cookie2 line ahead of the Cookie line, while Set-Cookie2 puts
// $Version, $Path, $Domain and $Port inside the Cookie line. When there are credentials as well,
// they follow the cookie lines.
TEST_F(HttpGen, HeaderBlockBytes) {
  const struct {
    const char *what;
    std::vector<std::pair<std::string, int>> responses;
    bool credentials;
    std::string extra;
  } cases[] = {
      {"nothing", {}, false, ""},
      {"Set-Cookie", {{"200 OK\r\nSet-Cookie: a=1; Path=/", 0}}, false,
       "\r\nCookie2: $Version=\"1\"\r\nCookie: a=1"},
      {"two Set-Cookie", {{"200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Version=1", 0}},
       false, "\r\nCookie2: $Version=\"1\"\r\nCookie: a=1;b=2"},
      {"Set-Cookie2", {{"200 OK\r\nSet-Cookie2: a=1; Version=1; Path=/x", 0}}, false,
       "\r\nCookie: $Version=\"1\";a=1;$Path=/x"},
      {"Set-Cookie2 with domain and port",
       {{"200 OK\r\nSet-Cookie2: a=1; Version=1; Domain=.acs; Port=\"7547\", b=2; Version=1", 0}},
       false, "\r\nCookie: $Version=\"1\";a=1;$Domain=.acs;$Port=\"7547\"; b=2"},  // blank kept
      {"Basic", {{"401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"acs\"", 1}}, true,
       "\r\nAuthorization: Basic Y3BlOnNlY3JldA=="},
      {"cookie then Basic",
       {{"200 OK\r\nSet-Cookie: s=9; Path=/", 0},
        {"401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"acs\"", 1}},
       true, "\r\nCookie2: $Version=\"1\"\r\nCookie: s=9\r\nAuthorization: Basic Y3BlOnNlY3JldA=="},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Cookies and auth_status left by the case before would add lines to this request.
    reset_session_cookies();
    auth_status = 0;
    if (c.credentials) write_conf();
    for (const auto &r : c.responses) respond(r.first, r.second);
    EXPECT_EQ(request(nullptr), kHead + "0" + kMiddle + c.extra + "\r\n\r\n");
  }
  // The 18 characters are the 15 of the request line, the 2 of its line end and the H of Host, so
  // a path of one slash must be neither doubled nor dropped.
  snprintf(acs_path, sizeof acs_path, "/");
  EXPECT_EQ(request(new_xml_root()).substr(0, 18), "POST / HTTP/1.1\r\nH");
}

TEST_F(HttpGen, DigestCountsRequests) {
  write_conf();
  respond("401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"acs\", nonce=\"abc\", qop=\"auth\"", 1);
  // Separate declarators are evaluated left to right, so first takes count 1 and second takes
  // count 2 for the same nonce.
  std::string first = request(nullptr), second = request(nullptr);
  EXPECT_NE(first.find("\r\nAuthorization: Digest username=\"cpe\", realm=\"acs\", qop=\"auth\", "
                       "algorithm=\"MD5\", uri=\"/acs\", nonce=\"abc\", nc=00000001, "),
            std::string::npos)
      << first;
  EXPECT_NE(second.find(", nc=00000002, "), std::string::npos) << second;
  EXPECT_EQ(first.substr(first.size() - 5), "\"\r\n\r\n");
}

// auth_status is set but write_conf was not called, so the fresh directory has no agent.conf to
// read credentials from. The call has to fail with -1 and leave an empty string instead of a
// request without credentials.
TEST_F(HttpGen, CredentialsUnreadableMeansNoRequest) {
  auth_status = 1;
  xml_tree root = new_xml_root();
  EXPECT_EQ(save_to_sendbuf(std::move(root), buf.data(), buf.size()), -1);
  EXPECT_STREQ(buf.data(), "");
}

TEST_F(HttpGen, BodyAndContentLength) {
  have_soap_head = 1;
  snprintf(header_id_val, sizeof header_id_val, "77");
  ASSERT_NE(gen_xml_header(), nullptr);
  ASSERT_NE(gen_soap_frame("RebootResponse"), nullptr);
  std::string body(4096, '\0');
  // The expected body is rendered before request() takes the tree away, since xmlroot cannot
  // supply it afterwards.
  int n = xml_save_bounded(xmlroot.get(), body.data(), body.size());
  ASSERT_GT(n, 0);
  body.resize(static_cast<size_t>(n));
  ASSERT_EQ(body.back(), '\n');
  std::string text = request(std::move(xmlroot));
  EXPECT_EQ(text, kHead + std::to_string(body.size()) + kMiddle + "\r\n\r\n" + body);
  EXPECT_TRUE(schema_valid(text));
  // A tree without an envelope is an empty POST.
  EXPECT_EQ(request(new_xml_root()), kHead + "0" + kMiddle + "\r\n\r\n");
}

TEST_F(HttpGen, TooLargeMessageBecomesFault9004) {
  have_soap_head = 1;
  snprintf(header_id_val, sizeof header_id_val, "big-1");
  ASSERT_NE(gen_xml_header(), nullptr);
  mxml_node_t *method = gen_soap_frame("RebootResponse");
  ASSERT_NE(method, nullptr);
  // The filler alone is as long as the whole send buffer, so it cannot fit together with headers
  // and envelope. The fault sent in its place keeps the ID big-1.
  mxmlNewOpaque(mxmlNewElement(method, "Filler"), std::string(QBUF_DATA_SIZE, 'f').c_str());
  std::string text = request(std::move(xmlroot));
  EXPECT_NE(text.find("<cwmp:ID SOAP-ENV:mustUnderstand=\"1\">big-1</cwmp:ID>"), std::string::npos);
  EXPECT_NE(text.find("<cwmp:Fault><FaultCode>9004</FaultCode><FaultString>Resources exceeded"
                      "</FaultString></cwmp:Fault>"),
            std::string::npos)
      << text;
  size_t blank = text.find("\r\n\r\n");
  // Compares the number after the header's colon with what follows the blank line. With that blank
  // line at 300 in a text of 1000, the body has 1000 - 300 - 4 = 696 bytes.
  EXPECT_EQ(text.substr(kHead.size(), text.find("\r\n", kHead.size()) - kHead.size()),
            std::to_string(text.size() - blank - 4));
  EXPECT_TRUE(schema_valid(text));
}

TEST_F(HttpGen, RequestLogShowsNoSecret) {
  write_conf();
  respond("401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"acs\"", 1);
  ASSERT_NE(gen_xml_header(), nullptr);
  mxml_node_t *method = gen_soap_frame("Inform");
  ASSERT_NE(method, nullptr);
  mxml_node_t *pvs = mxmlNewElement(method, "ParameterValueStruct");
  mxmlNewOpaque(mxmlNewElement(pvs, "Name"), "InternetGatewayDevice.ManagementServer.Password");
  mxmlNewOpaque(mxmlNewElement(pvs, "Value"), "pw-secret");
  std::string text = request(std::move(xmlroot));
  // The request is checked first: a secret absent from the log proves masking only if it was in
  // the message.
  EXPECT_NE(text.find("Y3BlOnNlY3JldA=="), std::string::npos) << "the wire carries them";
  EXPECT_NE(text.find("pw-secret"), std::string::npos);
  std::string log = read_file(log_file_path);
  EXPECT_NE(log.find("Authorization: ***"), std::string::npos) << log;
  EXPECT_EQ(log.find("Y3BlOnNlY3JldA=="), std::string::npos) << log;
  EXPECT_EQ(log.find("pw-secret"), std::string::npos) << log;
}

// A challenged request goes again as it was, now with the credentials and the session's
// cookie, and nothing of either reaches the log.
TEST_F(HttpGen, ResentRequestCarriesCredentialsAndCookie) {
  write_conf();
  respond("200 OK\r\nSet-Cookie: session=0123456789abcdef", 0);
  respond("401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"GenieACS\",qop=\"auth,auth-int\","
          "nonce=\"00112233445566778899aabbccddeeff\"", 1);
  const std::string body = "<?xml version=\"1.0\"?><x/>\n";
  ASSERT_GT(resend_to_sendbuf(body, buf.data(), buf.size()), 0);
  std::string text(buf.data());
  // rfind at position 0 can match at the start only, so 0 means the text begins with this prefix.
  // Of the offered "auth,auth-int" the request names auth.
  EXPECT_EQ(text.rfind(kHead + std::to_string(body.size()) + kMiddle +
                           "\r\nCookie2: $Version=\"1\"\r\nCookie: session=0123456789abcdef\r\n"
                           "Authorization: Digest username=\"cpe\", realm=\"GenieACS\", qop=\"auth\", ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("nc=00000001"), std::string::npos);
  EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), body);
  ASSERT_GT(resend_to_sendbuf("", buf.data(), buf.size()), 0);
  EXPECT_NE(std::string(buf.data()).find("Content-Length:0\r\n"), std::string::npos);
  EXPECT_EQ(std::string(buf.data()).substr(std::string(buf.data()).size() - 4), "\r\n\r\n");
  std::string log = read_file(log_file_path);
  EXPECT_NE(log.find("Cookie: session=***"), std::string::npos) << log;
  EXPECT_EQ(log.find("0123456789abcdef"), std::string::npos) << log;
}

// The blanks after the colon hold the place of the number, and the length is passed in, not
// measured. Writing 4 there also pulls the rest of the text left over the unused blanks. A header
// that already holds 12 has no such place, so the call gives -1 and leaves the text alone.
TEST(ContentLength, PatchAndMissingPlaceholder) {
  char text[] = "A\r\nContent-Length:       \r\nB\r\n\r\nbody";
  ASSERT_EQ(revise_http_cnt_len(text, 4), 0);
  EXPECT_STREQ(text, "A\r\nContent-Length:4\r\nB\r\n\r\nbody");
  char other[] = "A\r\nContent-Length: 12\r\n\r\n";
  EXPECT_EQ(revise_http_cnt_len(other, 4), -1);
  EXPECT_STREQ(other, "A\r\nContent-Length: 12\r\n\r\n");
}

}  // namespace
