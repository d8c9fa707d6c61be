// Response classification, the cookie store and message redaction.
#include "httparser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "auth.h"
#include "qbuf.h"

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\n";

class HttpParser : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_session_cookies();
    set_cookie = 0;
    cookie_version = 0;
    auth_status = 0;
    acs_digest_asked = 0;  // a Digest challenge of an earlier test would refuse a Basic one
  }
  void TearDown() override {
    reset_session_cookies();
    auth_status = 0;
    digest_auth = {};
  }
};

TEST_F(HttpParser, EveryResult) {
  const std::string body300(300, 'b'), body500(500, 'b');
  const struct {
    std::string text;
    int result;
  } cases[] = {
      {"", 9},
      {"\r\n\r\n", 9},
      {"HTTP/1.1 200\r\n\r\n", 9},  // two words
      {"HTTP/1.1 200 OK", 8},       // the status line may go on
      {kOk + "Content-Type: text/xml; charset=utf-8\r\nContent-Length: 5\r\n\r\nhello", 0},
      {kOk + "content-type: TEXT/HTML\r\n\r\n<a/>", 4},  // values compare as they are
      {kOk + "Content-Type: text/plain\r\nContent-Length: 1\r\n\r\n<", 0},
      {kOk + "Server: x\r\n\r\n<soap/>", 8},  // no framing: the body runs to the close
      {kOk + "Server: x", 8},                   // header block not whole yet
      {kOk + "Content-Type: application/soap+xml\r\n\r\n", 4},
      {kOk + "Content-Length: 0\r\n\r\n", 3},
      {kOk + "content-length:0\r\n\r\n", 3},
      {"HTTP/1.1 204 No Content\r\n\r\n", 3},
      {kOk + "Content-Length: 500\r\n\r\n" + body300, 8},
      {kOk + "Content-Length: 500\r\n\r\n" + body500, 0},
      {kOk + "Content-Length: 10\r\nServer: x\r\n", 8},  // no blank line yet
      {kOk + "Content-Length: 10\n\n0123456789", 0},       // bare line feeds
      {kOk + "Content-Length: 133990\r\n\r\n", 9},       // can never fit one buffer
      {kOk + "Content-Length: abc\r\n\r\n", 9},
      {kOk + "Set-Cookie: Path=1\r\nContent-Length: 0\r\n\r\n", 7},
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: http://h/x\r\n\r\n", 9},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", 9},  // not an absolute http URL
      {"HTTP/1.1 302 Found\r\nLocation: http://h/x\r\n\r\n", 2},
      {"HTTP/1.1 307 Temporary Redirect\r\nLocation: https://h/x\r\n\r\n", 2},
      {"HTTP/1.1 307 Temporary Redirect\r\nLocation: ftp://h/x\r\n\r\n", 9},
      {"HTTP/1.1 307 Temporary Redirect\r\nLocation: http://h/" + std::string(248, 'x') + "\r\n\r\n", 9},
      {"HTTP/1.1 307 Temporary Redirect\r\nLocation: http://h/" + std::string(247, 'x') + "\r\n\r\n", 2},
      {"HTTP/1.1 204 No Content\r\nServer: x\r\n", 8},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a\"\r\nContent-Length: 12\r\n\r\nUnauth", 8},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a\"\r\nContent-Length: 12\r\n\r\nUnauthorized", 1},
      {"HTTP/1\r\nServer: x", 9},  // a whole status line of two words never gets better
      {"HTTP/1.1 307 Temporary Redirect\r\nlocation: http://h/x\r\n\r\n", 2},
      {"HTTP/1.1 307 Temporary Redirect\r\nServer: x\r\n\r\nLocation: /x\r\n", 9},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"acs\"\r\n\r\n", 1},
      {"HTTP/1.1 401 Unauthorized Access\r\nwww-authenticate: Digest realm=\"a\", nonce=\"n\"\r\n\r\n", 1},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n\r\n", 9},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", 9},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n", 6},
      {"HTTP/1.1 100 Continue\r\n\r\n", 6},
      {"HTTP/1.1 303 See Other\r\n\r\n", 6},
      {"HTTP/1.1 404 Not Found\r\n\r\n", 6},
      {"HTTP/1.1 OK 200\r\n\r\n", 6},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(parse_http_header(c.text.c_str()), c.result) << c.text;
    EXPECT_EQ(parse_http_header(c.text.data(), c.text.size()), c.result) << c.text;
  }
}

TEST_F(HttpParser, IncompleteMessageCompletesWhenTheRestArrives) {
  std::string head = kOk + "Content-Length: 20\r\n\r\n";
  std::string text = head + "0123456789";
  EXPECT_EQ(parse_http_header(text.c_str()), 8);
  text += "0123456789";
  EXPECT_EQ(parse_http_header(text.c_str()), 0);
  // A body as large as one buffer allows is still waited for.
  std::string big = kOk + "Content-Length: 133000\r\n\r\n";
  EXPECT_EQ(parse_http_header(big.c_str()), 8);
}

// However the pieces fall, a response is classified only once all of it has arrived.
TEST_F(HttpParser, EveryPrefixOfAResponseIsIncomplete) {
  const std::string body = "<soap-env:Envelope>x</soap-env:Envelope>";
  const struct {
    std::string whole;
    int result;
  } cases[] = {
      {kOk + "Content-Length: " + std::to_string(body.size()) +
           "\r\nServer: GenieACS/1.2.13\r\nSet-Cookie: session=0123456789abcdef\r\n\r\n" + body,
       0},
      {kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\n<soap\r\n" +
           "1a;ext=1\r\n-env:Envelope>x</soap-env:\r\nA\r\nEnvelope>\n\r\n0\r\nX-T: 1\r\n\r\n",
       0},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 3},
      {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 12\r\nWWW-Authenticate: Digest "
       "realm=\"GenieACS\",qop=\"auth,auth-int\",nonce=\"00112233\"\r\nConnection: keep-alive\r\n\r\n"
       "Unauthorized",
       1},
  };
  for (const auto &c : cases) {
    for (size_t n = 1; n < c.whole.size(); ++n) {
      reset_session_cookies();
      ASSERT_EQ(parse_http_header(c.whole.data(), n), 8) << c.whole.substr(0, n);
    }
    EXPECT_EQ(parse_http_header(c.whole.data(), c.whole.size()), c.result) << c.whole;
  }
}

TEST_F(HttpParser, ChunkedBodies) {
  const struct {
    std::string body;  // after the header block
    int result;
    const char *decoded;
  } cases[] = {
      {"4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n", 0, "abcdefg"},
      {"4\nabcd\n0\n\n", 0, "abcd"},                  // bare line feeds
      {"A \r\n0123456789\r\n0\r\n\r\n", 0, "0123456789"},  // blank after the size
      {"0\r\n\r\n", 3, nullptr},                      // nothing in it
      {"zz\r\nabcd\r\n0\r\n\r\n", 9, nullptr},            // not a size
      {"4\r\nabcdXY0\r\n\r\n", 9, nullptr},               // data longer than its size
      {"ffffffff\r\nab", 9, nullptr},                   // larger than any buffer
      {"-1\r\n\r\n", 9, nullptr},
      {"4 x\r\nabcd\r\n0\r\n\r\n", 9, nullptr},         // junk after the size
      {std::string(2000, '1'), 9, nullptr},              // a size line without end
      {"4\r\nab", 8, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    std::string text = kOk + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" + c.body;
    EXPECT_EQ(parse_http_header(text.data(), text.size()), c.result);
    if (c.decoded == nullptr) continue;
    EXPECT_EQ(http_chunked, 1);
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    size_t len = text.size();
    ASSERT_EQ(dechunk_http_body(buf.data(), &len), 0);
    std::string got(buf.data(), len);
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), c.decoded);
    EXPECT_EQ(strlen(buf.data()), len);
  }
  std::string plain = kOk + "Content-Length: 2\r\n\r\nok";
  size_t len = plain.size();
  EXPECT_EQ(dechunk_http_body(plain.data(), &len), -1) << "only a chunked body is decoded";
}

TEST_F(HttpParser, BodyFramedByTheClose) {
  std::string text = kOk + "Content-Type: text/xml\r\n\r\n<a/>";
  EXPECT_EQ(parse_http_header(text.data(), text.size()), 8);
  EXPECT_EQ(http_close_delimited, 1);
  EXPECT_EQ(parse_http_header_at_close(text.data(), text.size()), 0);
  std::string empty = kOk + "Server: x\r\n\r\n \r\n";
  EXPECT_EQ(parse_http_header_at_close(empty.data(), empty.size()), 3);
  std::string cut = kOk + "Content-Length: 10\r\n\r\n01234";
  EXPECT_EQ(parse_http_header(cut.data(), cut.size()), 8);
  EXPECT_EQ(http_close_delimited, 0) << "a short Content-Length body is not framed by the close";
  EXPECT_EQ(parse_http_header_at_close(cut.data(), cut.size()), 9) << "and the close cuts it off";
  std::string no_head = kOk + "Server: x\r\n";
  EXPECT_EQ(parse_http_header_at_close(no_head.data(), no_head.size()), 9);
}

TEST_F(HttpParser, RedirectAndConnectionAreRecorded) {
  std::string text = "HTTP/1.1 307 Temporary Redirect\r\nConnection: Close\r\nLocation:  http://10.0.0.2:7548/acs \r\n\r\n";
  EXPECT_EQ(parse_http_header(text.data(), text.size()), 2);
  EXPECT_STREQ(http_location, "http://10.0.0.2:7548/acs");
  EXPECT_EQ(http_conn_close, 1);
  std::string keep = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a\"\r\nConnection: keep-alive\r\n\r\n";
  EXPECT_EQ(parse_http_header(keep.data(), keep.size()), 1);
  EXPECT_EQ(http_conn_close, 0);
}

TEST_F(HttpParser, ChallengeIsRecorded) {
  std::string text =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"acs\", nonce=\"" +
      std::string(180, 'n') + "\", qop=\"auth\", opaque=\"" + std::string(90, 'o') + "\"\r\n\r\n";
  ASSERT_EQ(parse_http_header(text.c_str()), 1);
  EXPECT_EQ(auth_status, 2);
  EXPECT_EQ(std::string(digest_auth.nonce), std::string(180, 'n'))
      << "a challenge line longer than 511 characters is read whole";
  EXPECT_EQ(std::string(digest_auth.opaque), std::string(90, 'o'));
}

// What a 401 says about the credentials its request carried: the handler logs a refusal from it.
TEST_F(HttpParser, CredentialsTriedAreRecordedWithA401) {
  const std::string no_challenge = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 12\r\nConnection: close\r\n\r\nUnauthorized";
  const std::string basic = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"FreeACS\"\r\n\r\n";
  const std::string digest = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"GenieACS\",qop=\"auth,auth-int\",nonce=\"00ff\"\r\n\r\n";
  const std::string unusable = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n\r\n";
  const std::string ok = kOk + "Content-Length: 0\r\n\r\n";
  const struct {
    int sent_with;  // auth_status when the request went
    const std::string *answer;
    int result, tried;
  } cases[] = {
      {0, &no_challenge, 9, 0},  // refused before any credentials: nothing to blame on them
      {2, &no_challenge, 9, 2},  // GenieACS's answer to a wrong Digest password
      {1, &no_challenge, 9, 1},
      {1, &basic, 1, 1},
      {2, &digest, 1, 2},
      {0, &digest, 1, 0},
      {2, &unusable, 9, 0},  // an unreadable challenge is no verdict
      {2, &ok, 3, 0},
  };
  for (const auto &c : cases) {
    auth_status = c.sent_with;
    acs_digest_asked = 0;
    http_auth_tried = 7;
    EXPECT_EQ(parse_http_header(c.answer->data(), c.answer->size()), c.result) << *c.answer;
    EXPECT_EQ(http_auth_tried, c.tried) << c.sent_with << " " << *c.answer;
  }
}

struct stored {
  std::string name, value, path, domain, port;
};

stored entry(int i) {
  const cookie_entry &e = session_cookie_array[i];
  return {e.name, e.value, e.path, e.domain, e.port};
}

TEST_F(HttpParser, Cookies) {
  const struct {
    std::string headers;
    int result;
    int count;
    stored first;
    uint16_t set_cookie;
    unsigned version;
  } cases[] = {
      {"Set-Cookie: a=1; Path=/\r\n", 0, 1, {"a", "1", "/", "", ""}, 1, 0},
      {"Set-Cookie2: a=1; Version=1; Path=/x\r\n", 0, 1, {"a", "1", "/x", "", ""}, 0, 1},
      {"Set-Cookie: a=1; Domain=d1; Domain=d2; Port=\"80\"; expires=Wed, 09 Jun 2021 10:18:14 GMT\r\n",
       0, 1, {"a", "1", "", "d1", "\"80\""}, 1, 0},
      {"Set-Cookie2: a=\"x,y\"; Version=\"1\", b=2; Version=3\r\n", 0, 2,
       {"a", "\"x,y\"", "", "", ""}, 0, 3},
      {"Set-Cookie: s=1; Max-Age=60; Secure; Discard; Comment=c; CommentURL=u\r\n", 0, 1,
       {"s", "1", "", "", ""}, 1, 0},
      // As real servers send them: no attribute at all, HttpOnly, SameSite, base64 values,
      // attributes of any case, attributes nobody knows.
      {"Set-Cookie: a=1\r\n", 0, 1, {"a", "1", "", "", ""}, 1, 0},
      {"Set-Cookie: session=0123456789abcdef\r\n", 0, 1, {"session", "0123456789abcdef", "", "", ""}, 1, 0},
      {"Set-Cookie: JSESSIONID=node01x2y3z.node0; Path=/; HttpOnly\r\n", 0, 1,
       {"JSESSIONID", "node01x2y3z.node0", "/", "", ""}, 1, 0},
      {"Set-Cookie: id=YWJj==; secure; samesite=Lax; max-age=3600; HTTPONLY; "
       "Expires=Wed, 09 Jun 2021 10:18:14 GMT\r\n",
       0, 1, {"id", "YWJj==", "", "", ""}, 1, 0},
      {"Set-Cookie: a=1; Priority=High; Partitioned\r\n", 0, 1, {"a", "1", "", "", ""}, 1, 0},
      {"Set-Cookie: a=1 \r\n", 0, 1, {"a", "1", "", "", ""}, 1, 0},
      {"Set-Cookie: a=1; Path=/\r\nSet-Cookie: a=2; path=/\r\n", 0, 1, {"a", "2", "/", "", ""}, 1, 0},
      {"Set-Cookie: a=1; Path=/a\r\nSet-Cookie: a=2; Path=/b\r\n", 0, 2, {"a", "1", "/a", "", ""}, 1, 0},
      {"Set-Cookie: " + std::string(63, 'n') + "=" + std::string(63, 'v') + "; Path=" +
           std::string(127, 'p') + "\r\n",
       0, 1, {std::string(63, 'n'), std::string(63, 'v'), std::string(127, 'p'), "", ""}, 1, 0},
      // Refused: trailing ";", attribute word as name, no "=", empty name, parts wider than
      // their field.
      {"Set-Cookie: a=1; Path=/;\r\n", 7, 0, {}, 0, 0},
      {"Set-Cookie: Path=1; Version=1\r\n", 7, 0, {}, 0, 0},
      {"Set-Cookie: max-age=1\r\n", 7, 0, {}, 0, 0},
      {"Set-Cookie: a; Path=/\r\n", 7, 0, {}, 0, 0},
      {"Set-Cookie: =1; Path=/\r\n", 7, 0, {}, 0, 0},
      {"Set-Cookie:\r\n", 7, 0, {}, 0, 0},
      {"Set-Cookie: a=" + std::string(64, 'v') + "; Path=/\r\n", 7, 0, {}, 0, 0},
      {"Set-Cookie: a=1; Domain=" + std::string(128, 'd') + "\r\n", 7, 0, {}, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.headers);
    reset_session_cookies();
    set_cookie = 0;
    cookie_version = 0;
    std::string text = kOk + c.headers + "Content-Length: 2\r\n\r\nok";
    EXPECT_EQ(parse_http_header(text.c_str()), c.result);
    EXPECT_EQ(have_cookie_flag, 1);
    int count = 0;
    while (count < MAX_COOKIE_NUM && session_cookie_array[count].name[0] != '\0') ++count;
    EXPECT_EQ(count, c.count);
    if (c.result != 0) continue;
    stored got = entry(0);
    EXPECT_EQ(got.name, c.first.name);
    EXPECT_EQ(got.value, c.first.value);
    EXPECT_EQ(got.path, c.first.path);
    EXPECT_EQ(got.domain, c.first.domain);
    EXPECT_EQ(got.port, c.first.port);
    EXPECT_EQ(set_cookie, c.set_cookie);
    EXPECT_EQ(cookie_version, c.version);
  }
}

TEST_F(HttpParser, CookieStoreHoldsTwenty) {
  for (int i = 0; i < MAX_COOKIE_NUM; ++i) {
    std::string text = kOk + "Set-Cookie: c" + std::to_string(i) + "=v; Path=/\r\nContent-Length: 1\r\n\r\nx";
    ASSERT_EQ(parse_http_header(text.c_str()), 0);
  }
  std::string again = kOk + "Set-Cookie: c7=new; Path=/\r\nContent-Length: 1\r\n\r\nx";
  EXPECT_EQ(parse_http_header(again.c_str()), 0) << "a known cookie still finds its entry";
  EXPECT_STREQ(session_cookie_array[7].value, "new");
  std::string extra = kOk + "Set-Cookie: c20=v; Path=/\r\nContent-Length: 1\r\n\r\nx";
  EXPECT_EQ(parse_http_header(extra.c_str()), 7);
}

TEST(GetLine, CopiesUpToTheLineEnd) {
  const struct {
    std::string text;
    int limit;
    const char *line;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nX", 512, "HTTP/1.1 200 OK"},
      {"abc\ndef", 512, "abc"},
      {"abc\rdef", 512, "abc"},
      {"\r\n", 512, ""},
      {"", 512, ""},
      {"abcdef", 4, "abc"},
      {std::string(600, 'x'), 512, nullptr},
  };
  for (const auto &c : cases) {
    char out[512];
    memset(out, 'Z', sizeof out);
    int n = get_line(out, c.limit, c.text.c_str());
    std::string expect = c.line ? c.line : std::string(511, 'x');
    EXPECT_EQ(n, static_cast<int>(expect.size()));
    EXPECT_EQ(std::string(out), expect);
  }
}

TEST(Redact, SecretsLeaveNoTrace) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"POST / HTTP/1.1\r\nAuthorization: Basic Y3BlOnNlY3JldA==\r\nHost:h\r\n\r\n",
       "POST / HTTP/1.1\r\nAuthorization: ***\r\nHost:h\r\n\r\n"},
      {"X\r\nauthorization: Digest username=\"u\", response=\"r\"",
       "X\r\nAuthorization: ***"},
      {"<cwmp:Download><Username>u</Username><Password>pw</Password></cwmp:Download>",
       "<cwmp:Download><Username>u</Username><Password>***</Password></cwmp:Download>"},
      {"<ParameterValueStruct><Name>IGD.LANDevice.1.WLANConfiguration.1.KeyPassphrase</Name>"
       "<Value xsi:type=\"xsd:string\">s3cret</Value></ParameterValueStruct>"
       "<ParameterValueStruct><Name>IGD.DeviceInfo.SoftwareVersion</Name><Value>1.0</Value>"
       "</ParameterValueStruct>",
       "<ParameterValueStruct><Name>IGD.LANDevice.1.WLANConfiguration.1.KeyPassphrase</Name>"
       "<Value xsi:type=\"xsd:string\">***</Value></ParameterValueStruct>"
       "<ParameterValueStruct><Name>IGD.DeviceInfo.SoftwareVersion</Name><Value>1.0</Value>"
       "</ParameterValueStruct>"},
      {"<x:PreSharedKey>k</x:PreSharedKey><WEPKey/><Password></Password>",
       "<x:PreSharedKey>***</x:PreSharedKey><WEPKey/><Password></Password>"},
      {"<a>text > more</a><b", "<a>text > more</a><b"},
      // The name is tested as the XML parser reads it, and the Value may come first.
      {"<ParameterValueStruct><Name>IGD.X.Pass&#119;ord</Name><Value>s3cret</Value>"
       "</ParameterValueStruct>",
       "<ParameterValueStruct><Name>IGD.X.Pass&#119;ord</Name><Value>***</Value>"
       "</ParameterValueStruct>"},
      {"<ParameterValueStruct><Value>s3cret</Value><Name>IGD.X.KeyPassphrase</Name>"
       "</ParameterValueStruct>",
       "<ParameterValueStruct><Value>***</Value><Name>IGD.X.KeyPassphrase</Name>"
       "</ParameterValueStruct>"},
      {"<s><Name>X.&#x50;ass<!-- - -->word</Name><Value>a</Value></s>"
       "<s><Name><![CDATA[X.PreShared]]>Key</Name><Value>b</Value></s>",
       "<s><Name>X.&#x50;ass<!-- - -->word</Name><Value>***</Value></s>"
       "<s><Name><![CDATA[X.PreShared]]>Key</Name><Value>***</Value></s>"},
      {"<Password><![CDATA[p<w>]]></Password><Password a=\"x>y\">pw</Password>",
       "<Password>***</Password><Password a=\"x>y\">***</Password>"},
      {"<Password>pw<b>", "<Password>***"},
      {"<a x=\"><Password>pw</Password>", "<a x=\"><Password>***</Password>"},
      // ParameterKey and CommandKey are no credentials: an operator matches them.
      {"<ParameterKey>pk1</ParameterKey><CommandKey>ck1</CommandKey>"
       "<s><Name>IGD.ManagementServer.ParameterKey</Name><Value>pk1</Value></s>",
       "<ParameterKey>pk1</ParameterKey><CommandKey>ck1</CommandKey>"
       "<s><Name>IGD.ManagementServer.ParameterKey</Name><Value>pk1</Value></s>"},
      {"<s><Name>IGD.X.ParameterKeyPassword</Name><Value>v</Value></s><CommandKeyKey>k</CommandKeyKey>",
       "<s><Name>IGD.X.ParameterKeyPassword</Name><Value>***</Value></s><CommandKeyKey>***</CommandKeyKey>"},
      {"no markup at all", "no markup at all"},
      // Cookie values are as good as credentials; their names and attributes stay.
      {"HTTP/1.1 200 OK\r\nSet-Cookie: session=0123456789abcdef\r\nX: y\r\n",
       "HTTP/1.1 200 OK\r\nSet-Cookie: session=***\r\nX: y\r\n"},
      {"X\r\nSet-Cookie: JSESSIONID=node0a.node0; Path=/; HttpOnly; Expires=Wed, 09 Jun 2021 10:18:14 GMT",
       "X\r\nSet-Cookie: JSESSIONID=***; Path=/; HttpOnly; Expires=Wed, 09 Jun 2021 10:18:14 GMT"},
      {"X\r\nCookie2: $Version=\"1\"\r\nCookie: a=1;b=2\r\n\r\n",
       "X\r\nCookie2: $Version=\"1\"\r\nCookie: a=***;b=***\r\n\r\n"},
      {"X\r\nCookie: $Version=\"1\";a=1;$Path=/x\r\n",
       "X\r\nCookie: $Version=\"1\";a=***;$Path=/x\r\n"},
      // User information in a URL; the rest of the URL stays readable.
      {"<URL>http://cpe:s3cret@files.example:8080/fw.img</URL>",
       "<URL>http://***@files.example:8080/fw.img</URL>"},
      {"<URL>http://a@b@h/x?u=c@d</URL><URL>http://h/p@q</URL>",
       "<URL>http://***@h/x?u=c@d</URL><URL>http://h/p@q</URL>"},
  };
  for (const auto &c : cases) EXPECT_EQ(redact_message(c.in), c.out) << c.in;
}

}  // namespace

namespace {

TEST_F(HttpParser, CookiesAreTakenOnceTheMessageIsWhole) {
  const std::string body = "<soap-env:Envelope/>";
  const std::string text = kOk + "Set-Cookie: session=0123456789abcdef; Path=/\r\n" +
                           "Content-Type: text/xml\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t head_end = text.find("\r\n\r\n") + 4;
  for (size_t n = head_end; n < text.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(parse_http_header(text.data(), n), 8);
    EXPECT_EQ(session_cookie_array[0].name[0], '\0') << "not parsed for a piece";
    EXPECT_EQ(have_cookie_flag, 0);
  }
  EXPECT_EQ(parse_http_header(text.data(), text.size()), 0);
  EXPECT_STREQ(session_cookie_array[0].name, "session");
  EXPECT_EQ(have_cookie_flag, 1);
}

TEST_F(HttpParser, SetCookieHeadersPerResponseAreBounded) {
  for (int count : {MAX_SET_COOKIE_HEADERS, MAX_SET_COOKIE_HEADERS + 1}) {
    SCOPED_TRACE(count);
    reset_session_cookies();
    std::string text = kOk;
    for (int i = 0; i < count; ++i) text += "Set-Cookie: a=" + std::to_string(i) + "\r\n";
    text += "Content-Length: 4\r\n\r\n<a/>";
    EXPECT_EQ(parse_http_header(text.data(), text.size()),
              count > MAX_SET_COOKIE_HEADERS ? 7 : 0);
  }
  // Set-Cookie2 headers count alike.
  std::string text = kOk;
  for (int i = 0; i <= MAX_SET_COOKIE_HEADERS; ++i) text += "Set-Cookie2: b=1;Version=1\r\n";
  text += "Content-Length: 0\r\n\r\n";
  EXPECT_EQ(parse_http_header(text.data(), text.size()), 7);
}

TEST_F(HttpParser, NulByteIsPartOfTheMessage) {
  // The header block and the body are measured by byte count, not by the text's first NUL.
  std::string body = std::string("<a>") + '\0' + "</a>";
  std::string text = kOk + "X-Pad: " + '\0' + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body;
  EXPECT_EQ(parse_http_header(text.data(), text.size() - 1), 8);
  EXPECT_EQ(parse_http_header(text.data(), text.size()), 0);
  // Whole: a NUL in the header block becomes a space, one in the body refuses the message.
  EXPECT_EQ(settle_nul_bytes(text.data(), text.size()), -1);
  std::string head_only = kOk + "X-Pad: " + '\0' + "\r\nContent-Length: 4\r\n\r\n<a/>";
  EXPECT_EQ(settle_nul_bytes(head_only.data(), head_only.size()), 0);
  EXPECT_EQ(head_only, kOk + "X-Pad:  \r\nContent-Length: 4\r\n\r\n<a/>");
}

}  // namespace
