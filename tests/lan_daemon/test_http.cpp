/*
 * Tests the HTTP side of the daemon without a network: tag extraction, incremental request
 * reading, SOAP fault text, digest authentication and the per-source connection limit. Most tests
 * are tables of inputs and expected results. The digest tests build a correctly computed
 * Authorization header with authorize and pass it to digest_check along with a password and a
 * made-up clock value. digest_check remembers the counts it has accepted, so the order of calls
 * within those tests is part of what they check.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "auth.h"
#include "digest.h"
#include "http.h"

TEST(GetElementByTag, Cases) {
  // `field` is the size of the destination including room for a terminator: with 8, seven
  // characters fit and eight give -1. `len` is the length after entities are decoded, so the
  // sample with &amp; and the numeric references shrinks to 13, and an unknown entity stays as
  // written. An empty element gives 0, which differs from the -1 for a missing one.
  struct Case {
    const char *text, *tag;
    size_t field;
    int len;
    const char *value;
  } cases[] = {
      {"<a><NewEnable>1</NewEnable></a>", "NewEnable", 8, 1, "1"},
      {"<NewEnable/>", "NewEnable", 8, -1, ""},
      {"<NewEnable/><NewEnable>1</NewEnable>", "NewEnable", 8, -1, ""},
      {"<NewEnable>1", "NewEnable", 8, -1, ""},
      {"<NewX>A&amp;B&lt;&#65;&#x42;&bogus;</NewX>", "NewX", 50, 13, "A&B<AB&bogus;"},
      {"<NewURL xmlns=\"\">http://a/</NewURL>", "NewURL", 50, 9, "http://a/"},
      {"<NewEnabled>0</NewEnabled>", "NewEnable", 8, -1, ""},  // prefix match, no end tag
      {"<NewS>12345678</NewS>", "NewS", 8, -1, ""},            // does not fit its field
      {"<NewS>1234567</NewS>", "NewS", 8, 7, "1234567"},
      {"<NewS></NewS>", "NewS", 8, 0, ""},
  };
  for (const auto &c : cases) {
    std::string v;
    int n = getElementbyTag(c.text, c.tag, v, c.field);
    EXPECT_EQ(n, c.len) << c.text;
    // On -1 there is no value to compare, so `value` is ignored in those rows.
    if (n >= 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(RequestReader, SplitAnywhereGivesSameRequest) {
  std::string req =
      "POST /upnp/service/DeviceInfo HTTP/1.1\r\nContent-Length: 10\r\nSOAPACTION: x\r\n\r\n"
      "0123456789";
  // Both ends are included, so one of the two feeds is empty at cut 0 and at the full size. In the
  // latter case the request is complete after the first feed, and feeding zero more bytes must
  // still report DONE.
  for (size_t cut = 0; cut <= req.size(); ++cut) {
    RequestReader r;
    r.feed(req.data(), cut);
    auto st = r.feed(req.data() + cut, req.size() - cut);
    ASSERT_EQ(st, RequestReader::DONE) << cut;
    EXPECT_EQ(r.body(), "0123456789");
    // The head keeps its closing blank line; only the 10 body bytes are left out.
    EXPECT_EQ(r.head().size(), req.size() - 10);
  }
}

// A negative length or one of 11 digits is BAD, while 999999 is a valid number that is merely
// TOO_LARGE. Without Content-Length a POST is complete once the closing Envelope tag arrives, so a
// cut-off envelope keeps asking for more. The last row exceeds MAX_HEAD by the 5 characters of
// "GET /" and is refused although no line end was seen.
TEST(RequestReader, Limits) {
  struct Case {
    std::string data;
    RequestReader::State st;
  } cases[] = {
      {"GET /desc.xml HTTP/1.1\r\n\r\n", RequestReader::DONE},
      {"POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", RequestReader::DONE},
      {"POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", RequestReader::NEED_MORE},
      {"POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", RequestReader::BAD},
      {"POST /x HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", RequestReader::BAD},
      {"POST /x HTTP/1.1\r\nContent-Length: 999999\r\n\r\n", RequestReader::TOO_LARGE},
      {"POST /x HTTP/1.1\r\n\r\n<s:Envelope></s:Envelope>", RequestReader::DONE},
      {"POST /x HTTP/1.1\r\n\r\n<s:Env", RequestReader::NEED_MORE},
      {"GET /" + std::string(MAX_HEAD, 'a'), RequestReader::TOO_LARGE},
  };
  for (const auto &c : cases) {
    RequestReader r;
    EXPECT_EQ(r.feed(c.data.data(), c.data.size()), c.st) << c.data.substr(0, 60);
  }
}

TEST(SoapFault, KnownAndUnknownCodes) {
  EXPECT_NE(soap_fault_body(602).find("<errorCode>602</errorCode>\r\n<errorDescription>Optional "
                                      "Action Not Implemented</errorDescription>"),
            std::string::npos);
  // An unknown code is not echoed back: the fault carries code 0 and a fixed text.
  EXPECT_NE(soap_fault_body(12345).find("<errorCode>0</errorCode>\r\n<errorDescription>can't "
                                        "find this error message</errorDescription>"),
            std::string::npos);
  EXPECT_STREQ(upnp_err_text(506), "Unable to accept subscrition");
}

// The name's prefix does not decide: GetSecurityKeys needs authentication while GetDeviceLog does
// not.
TEST(AccessControl, ProtectedActions) {
  for (const char *n : {"SetEnable", "AddPortMapping", "DeletePortMapping", "Reboot",
                        "FactoryReset", "ConfigurationStarted", "ConfigurationFinished",
                        "RequestConnection", "ForceTermination", "GetSecurityKeys"})
    EXPECT_TRUE(is_protected_action(n)) << n;
  for (const char *n : {"GetInfo", "DeviceInfoGetInfo", "GetExternalIPAddress", "GetDeviceLog"})
    EXPECT_FALSE(is_protected_action(n)) << n;
}

namespace {
// `uri` goes into both the hash and the header, but the request line stays fixed. Passing another
// uri therefore gives a digest that is correct in itself yet names a different resource than the
// one requested.
std::string authorize(const std::string &nonce, const char *user, const char *pw,
                      const char *uri = "/upnp/service/DeviceConfig", const char *nc = "00000001",
                      const char *cnonce = "abc") {
  HASHHEX ha1, resp, entity = "";
  DigestCalcHA1("MD5", user, AUTH_REALM, pw, nonce.c_str(), cnonce, ha1);
  DigestCalcResponse(ha1, nonce.c_str(), nc, cnonce, "auth", "POST", uri, entity, resp);
  return std::string("POST /upnp/service/DeviceConfig HTTP/1.1\r\nAuthorization: Digest "
                     "username=\"") +
         user + "\", realm=\"" + AUTH_REALM + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
         "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" + resp + "\"\r\n\r\n";
}
}  // namespace

TEST(AccessControl, DigestCheck) {
  const char *uri = "/upnp/service/DeviceConfig";
  std::string nonce = make_nonce(1000);
  EXPECT_EQ(digest_check(authorize(nonce, "dslf-config", "pw"), "pw", 1000), AuthResult::OK);
  // The nonce is still good at exactly 1000 + NONCE_LIFETIME and stale one tick later. The count
  // rises with each call because nonce and client nonce stay the same, and a repeated count would
  // be refused for that reason instead.
  EXPECT_EQ(digest_check(authorize(nonce, "dslf-config", "pw", uri, "00000002"), "pw",
                         1000 + NONCE_LIFETIME),
            AuthResult::OK);
  EXPECT_EQ(digest_check(authorize(nonce, "dslf-config", "pw", uri, "00000003"), "pw",
                         1001 + NONCE_LIFETIME),
            AuthResult::STALE);
  nonce = make_nonce(2000);
  EXPECT_EQ(digest_check(authorize(nonce, "dslf-config", "bad"), "pw", 2000), AuthResult::BAD);
  EXPECT_EQ(digest_check(authorize(nonce, "admin", "pw"), "pw", 2000), AuthResult::BAD);
  EXPECT_EQ(digest_check(authorize(nonce, "dslf-config", "pw", "/other"), "pw", 2000),
            AuthResult::BAD);
  std::string forged = nonce;
  // Swaps in a character that is certain to differ, so the nonce is altered whatever it held. The
  // digest is then computed over the altered nonce, which leaves the nonce itself as the only
  // thing to reject.
  forged[20] = forged[20] == 'a' ? 'b' : 'a';
  EXPECT_EQ(digest_check(authorize(forged, "dslf-config", "pw"), "pw", 2000), AuthResult::BAD);
  // The digest matches here, but an empty configured password must never let a request in.
  EXPECT_EQ(digest_check(authorize(nonce, "dslf-config", ""), "", 2000), AuthResult::BAD);
  EXPECT_EQ(digest_check("POST / HTTP/1.1\r\n\r\n", "pw", 2000), AuthResult::MISSING);
  EXPECT_EQ(digest_check("POST / HTTP/1.1\r\nAuthorization: Basic eDp5\r\n\r\n", "pw", 2000),
            AuthResult::BAD);
  // stale=true tells the client to retry with the new nonce without asking the user for the
  // password again.
  EXPECT_NE(unauthorized_response(true).find(", stale=true\r\n"), std::string::npos);
}

TEST(AccessControl, ACapturedRequestCannotBeReplayed) {
  const char *uri = "/upnp/service/DeviceConfig";
  std::string nonce = make_nonce(5000);
  std::string first = authorize(nonce, "dslf-config", "pw", uri, "00000001", "c1");
  EXPECT_EQ(digest_check(first, "pw", 5000), AuthResult::OK);
  EXPECT_EQ(digest_check(first, "pw", 5001), AuthResult::BAD) << "same count again";
  // Gaps are allowed: 3 is accepted straight after 1, which then makes 2 too low.
  EXPECT_EQ(digest_check(authorize(nonce, "dslf-config", "pw", uri, "00000003", "c1"), "pw", 5002),
            AuthResult::OK);
  EXPECT_EQ(digest_check(authorize(nonce, "dslf-config", "pw", uri, "00000002", "c1"), "pw", 5003),
            AuthResult::BAD) << "a lower count after a higher one";
  // Another client nonce counts on its own; counts must be 8 hex digits above zero.
  EXPECT_EQ(digest_check(authorize(nonce, "dslf-config", "pw", uri, "00000001", "c2"), "pw", 5004),
            AuthResult::OK);
  // Uses the unused client nonce c3, so each refusal is due to the form of the count and not to an
  // earlier, higher one.
  for (const char *nc : {"00000000", "1", "0000000g", "000000001"})
    EXPECT_EQ(digest_check(authorize(nonce, "dslf-config", "pw", uri, nc, "c3"), "pw", 5005),
              AuthResult::BAD) << nc;
  // Many clients: the table stays bounded and fresh requests keep passing.
  for (int i = 0; i < 3000; ++i) {
    std::string cn = "m" + std::to_string(i);
    ASSERT_EQ(digest_check(authorize(nonce, "dslf-config", "pw", uri, "00000001", cn.c_str()),
                           "pw", 5010),
              AuthResult::OK);
  }
}

TEST(SourceLimit, EachSourceHasItsOwnPlaces) {
  SourceLimit lim(MAX_CONNECTIONS_PER_SOURCE);
  const in_addr_t a = htonl(0xC0A8010A), b = htonl(0xC0A8010B);
  for (int i = 0; i < MAX_CONNECTIONS_PER_SOURCE; ++i) EXPECT_TRUE(lim.admit(a)) << i;
  // The steps share one limiter and start with `a` at its maximum. The refused attempt must not
  // take a place, or the single release would not be enough for the next admit. `admitted` is not
  // read in release steps.
  struct Step {
    bool release;
    in_addr_t who;
    bool admitted;
  } steps[] = {
      {false, a, false},  // over its share
      {false, b, true},   // another host is not affected
      {true, a, false},   // one of a's ends ...
      {false, a, true},   // ... and a has one place again
      {false, a, false},
  };
  for (const auto &s : steps) {
    if (s.release) {
      lim.release(s.who);
      continue;
    }
    EXPECT_EQ(lim.admit(s.who), s.admitted);
  }
}
