// Received envelopes: normalising, loading, reading the header and dispatching.
#include "soaparser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "soapgen.h"
#include "test_util.h"

namespace {

// Wraps a body in an envelope with a prefix of the caller's choice. An empty header leaves the
// Header element out altogether. The line breaks and indents between the elements are there so
// that loading has blanks to remove.
std::string envelope(const std::string &prefix, const std::string &header, const std::string &body) {
  return "<" + prefix + ":Envelope xmlns:" + prefix +
         "=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">\n" +
         (header.empty() ? "" : "  <" + prefix + ":Header>" + header + "</" + prefix + ":Header>\n") +
         "  <" + prefix + ":Body>\n    " + body + "\n  </" + prefix + ":Body>\n</" + prefix +
         ":Envelope>\n";
}

// Gives each test a writable buffer and clean parser globals. The trees, the header flag and the
// id outlive a call, so TearDown clears them; otherwise one test's envelope would be visible to
// the next.
class SoapParser : public ::testing::Test {
 protected:
  std::vector<char> buf = std::vector<char>(134000);
  void SetUp() override {
    xml_init();
    cpe_env_num = 0;
  }
  void TearDown() override {
    xmltop.reset();
    xmlroot.reset();
    have_soap_head = 0;
    header_id_val[0] = '\0';
  }
  // Copies the text into the shared buffer, because the parser changes its input in place. The
  // pointer stays good, but the next load overwrites what it points to. Text longer than the
  // buffer would be cut without notice.
  char *load(const std::string &text) {
    snprintf(buf.data(), buf.size(), "%s", text.c_str());
    return buf.data();
  }
};

TEST_F(SoapParser, FilterNormalises) {
  // What lies before the first "<" and after the last ">" is dropped, which removes the HTTP
  // header too. Blanks between a ">" and the next "<" go as well, but as soon as other characters
  // stand between them the text is kept whole. Input without a complete tag gives -1, and the
  // buffer is then not compared.
  const struct {
    std::string in;
    int rc;
    std::string out;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n<a>\n  <b>  lead</b>\n</a>\r\n", 0,
       "<a><b>  lead</b></a>"},
      {"<a>value </a>", 0, "<a>value </a>"},  // a value keeps its trailing blank
      {"<a> \r\n\t\v\f</a>", 0, "<a></a>"},
      {"<a>\tx\ty</a>", 0, "<a>\tx\ty</a>"},
      {"<a>text > more </a>", 0, "<a>text > more </a>"},
      {"<a>text > more</a>", 0, "<a>text > more</a>"},
      {"<a/>trailing", 0, "<a/>"},
      {"no tags", -1, ""},
      {"<a", -1, ""},
      {">x<", -1, ""},
  };
  for (const auto &c : cases) {
    char *text = load(c.in);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(filter(text), c.rc) << c.in;
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (c.rc == 0) {
      EXPECT_EQ(std::string(text), c.out);
      // The function prints the text it produced, which is why standard output is captured around
      // each call.
      EXPECT_EQ(printed, "str:" + c.out + "\n");
    }
  }
  char *text = load("<Download><Password>pw</Password></Download>");
  ::testing::internal::CaptureStdout();
  filter(text);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "str:<Download><Password>***</Password></Download>\n");
  EXPECT_STREQ(text, "<Download><Password>pw</Password></Download>") << "only the copy is redacted";
}

TEST_F(SoapParser, LoadFindsHeaderAndMethodUnderAnyPrefix) {
  const std::string id = "<cwmp:ID soap:mustUnderstand=\"1\">7</cwmp:ID>";
  // The method is the first prefixed element found below the body, even inside an unprefixed
  // wrapper such as <wrap>. A document without an envelope still loads with 0 but gives neither
  // header nor method, so a caller has to check for null and not only the return value.
  const struct {
    std::string text;
    int rc;
    bool header;
    const char *method;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n<?xml version=\"1.0\"?>\n" +
           envelope("soap", id, "<cwmp:GetRPCMethods></cwmp:GetRPCMethods>"),
       0, true, "cwmp:GetRPCMethods"},
      {envelope("S", "", "<x:Reboot><CommandKey>k</CommandKey></x:Reboot>"), 0, false, "x:Reboot"},
      {envelope("SOAP-ENV", id, "<wrap><cwmp:FactoryReset/></wrap>"), 0, true, "cwmp:FactoryReset"},
      {envelope("SOAP-ENV", id, ""), 0, true, nullptr},
      {"<?xml version=\"1.0\"?><root><a:b/></root>", 0, false, nullptr},  // no envelope
      {"HTTP/1.1 200 OK\r\n\r\n", -1, false, nullptr},                  // no "<"
      {"<a:Envelope><a:Body></a:Envelope>", -1, false, nullptr},        // cannot load
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ::testing::internal::CaptureStdout();
    // The size passed is that of the whole buffer, not of the text, because the parser may need
    // the room behind it to insert a declaration.
    EXPECT_EQ(get_head_method(load(c.text), buf.size()), c.rc);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(p[0].header != nullptr, c.header);
    if (c.method) {
      ASSERT_NE(p[0].method, nullptr);
      EXPECT_STREQ(mxmlGetElement(p[0].method), c.method);
    } else {
      EXPECT_EQ(p[0].method, nullptr);
    }
    // One envelope fills the first slot only; the next one has to be empty so that it is not taken
    // for a second message.
    EXPECT_EQ(p[1].header, nullptr);
    EXPECT_EQ(p[1].method, nullptr);
  }
  // Without a declaration one is put in front; a buffer without room for it is refused.
  std::string bare = envelope("soap", "", "<cwmp:GetRPCMethods/>");
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(get_head_method(load(bare), buf.size()), 0);
  ::testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, so this checks how the text begins.
  EXPECT_EQ(std::string(buf.data()).rfind("<?xml version=\"1.0\" ?><soap:Envelope", 0), 0u);
  // Exactly the text and its terminator, with no byte to spare for the declaration.
  std::vector<char> tight(bare.begin(), bare.end());
  tight.push_back('\0');
  EXPECT_EQ(get_head_method(tight.data(), tight.size()), -1);
  EXPECT_EQ(std::string(tight.data()), bare) << "nothing written";
}

TEST_F(SoapParser, MessagesOverTheParseLimitsAreRefusedUnloaded) {
  // The attributes are numbered, a0, a1 and so on, so their names differ and the count is the only
  // thing that can be wrong with the element.
  auto attrs = [](int n) {
    std::string a;
    for (int i = 0; i < n; ++i) a += " a" + std::to_string(i) + "=\"v\"";
    return a;
  };
  auto elements = [](int n) {
    std::string e;
    for (int i = 0; i < n; ++i) e += "<p/>";
    return e;
  };
  // The envelope itself brings 4 elements (Envelope, Body, the method, the wrapper below).
  const struct {
    // The cases sit on the limits. With MAX_MESSAGE_ELEMENTS - 4 added elements the 4 of the
    // envelope make exactly the maximum, which is accepted, and one more is refused. With
    // MAX_ELEMENT_ATTRIBUTES - 2 attributes, b and d reach the maximum, and the value-less f goes
    // over it. The words inside the quotes of d do not count, nor does the ">" there end the tag.
    std::string body;
    int rc;
  } cases[] = {
      {"<cwmp:GetRPCMethods" + attrs(MAX_ELEMENT_ATTRIBUTES) + "/>", 0},
      {"<cwmp:GetRPCMethods" + attrs(MAX_ELEMENT_ATTRIBUTES + 1) + "/>", -1},
      {"<cwmp:GetRPCMethods><x" + attrs(5000) + "></x></cwmp:GetRPCMethods>", -1},
      // Unquoted and value-less attributes count the same; markup inside quotes does not.
      {"<cwmp:GetRPCMethods><x" + attrs(MAX_ELEMENT_ATTRIBUTES - 2) + "   b=c d='e> f g h i j k'/>"
       "</cwmp:GetRPCMethods>", 0},
      {"<cwmp:GetRPCMethods><x" + attrs(MAX_ELEMENT_ATTRIBUTES - 2) + " b=c d='e' f/>"
       "</cwmp:GetRPCMethods>", -1},
      {"<cwmp:GetRPCMethods><w>" + elements(MAX_MESSAGE_ELEMENTS - 4) + "</w></cwmp:GetRPCMethods>", 0},
      {"<cwmp:GetRPCMethods><w>" + elements(MAX_MESSAGE_ELEMENTS - 3) + "</w></cwmp:GetRPCMethods>", -1},
      // Comments, CDATA and end tags are no elements.
      {"<cwmp:GetRPCMethods><w><!--<a/><a/>--><![CDATA[<a/>]]>" + elements(MAX_MESSAGE_ELEMENTS - 4) +
           "</w></cwmp:GetRPCMethods>",
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    TempDir dir;
    // Each case gets its own log, so a refusal written by an earlier case cannot satisfy the check
    // for this one.
    ScopedLog log{dir};
    std::string text = envelope("soap", "", c.body);
    // A longer text would be cut by load and then fail for a reason that has nothing to do with
    // the limits.
    ASSERT_LT(text.size(), buf.size());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(get_head_method(load(text), buf.size()), c.rc);
    ::testing::internal::GetCapturedStdout();
    // No tree may exist after a refusal, which shows that the message was turned down before it
    // was loaded.
    EXPECT_EQ(xmltop != nullptr, c.rc == 0);
    EXPECT_EQ(log.text().find("message refused") != std::string::npos, c.rc != 0) << log.text();
    // Needed for the check above: a tree left over from an accepted case would look like one
    // loaded by the next.
    xmltop.reset();
  }
}

TEST_F(SoapParser, HeaderFields) {
  // The flag is set when a Header element is present, even one without an ID. HoldRequests counts
  // as set for both "1" and "true", the order of the fields does not matter, and an id of 300
  // characters is cut to 256.
  const struct {
    std::string header;
    uint16_t have;
    std::string id;
    uint16_t hold;
  } cases[] = {
      {"<cwmp:ID soap:mustUnderstand=\"1\">1234</cwmp:ID>", 1, "1234", 0},
      {"<cwmp:ID>a</cwmp:ID><cwmp:HoldRequests soap:mustUnderstand=\"1\">1</cwmp:HoldRequests>"
       "<cwmp:NoMoreRequests>1</cwmp:NoMoreRequests>",
       1, "a", 1},
      {"<cwmp:HoldRequests>true</cwmp:HoldRequests>", 1, "", 1},
      {"<cwmp:HoldRequests>0</cwmp:HoldRequests><cwmp:ID></cwmp:ID>", 1, "", 0},
      {"<cwmp:ID>" + std::string(300, 'i') + "</cwmp:ID>", 1, std::string(256, 'i'), 0},
      {"", 0, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.header);
    // Leftovers from an imagined earlier message. They must be gone afterwards even if the new
    // header lacks the field, or the answer would carry an old id. The 9 set next is none of the
    // expected values, so it cannot pass by chance.
    snprintf(header_id_val, sizeof header_id_val, "stale");
    hold_req_val = 9;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(get_head_method(load(envelope("soap", c.header, "<cwmp:Reboot/>")), buf.size()), 0);
    ::testing::internal::GetCapturedStdout();
    // In the last case there is no Header element and the pointer is null; the call still has to
    // reset the fields.
    process_soap_head(p[0].header);
    EXPECT_EQ(have_soap_head, c.have);
    EXPECT_EQ(std::string(header_id_val), c.id);
    EXPECT_EQ(hold_req_val, c.hold);
  }
}

TEST_F(SoapParser, MethodsWithoutHandlerGetFault9000WithTheSameId) {
  // A null fault_string stands for the long name, whose expected text is worked out in the loop. A
  // null id means that the request had no header, so the answer must not have one either.
  const struct {
    std::string header, method;
    const char *fault_string, *id;
  } cases[] = {
      {"<cwmp:ID>1234</cwmp:ID>", "<cwmp:Frobnicate/>", "Frobnicate Method not supported", "1234"},
      {"", "<rpc:GetRPCMethods/>", "GetRPCMethods Method not supported", nullptr},
      {"<cwmp:ID>x</cwmp:ID>", "<cwmp:" + std::string(80, 'N') + "/>",
       nullptr, "x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(get_head_method(load(envelope("soap", c.header, c.method)), buf.size()), 0);
    ::testing::internal::GetCapturedStdout();
    // The order matters: the request's header has to be read first, since gen_xml_header takes the
    // id from the globals set here, and the answer tree must exist before process_method adds to
    // it.
    process_soap_head(p[0].header);
    ASSERT_NE(gen_xml_header(), nullptr);
    cpe_env_num = 0;
    EXPECT_EQ(process_method(p[0].method), 0);
    // The fault counts as one envelope to send, like an ordinary answer would.
    EXPECT_EQ(cpe_env_num, 1u);
    std::string text = serialise(xmlroot.get());
    // The 80 letters of the method's name are cut to 64 before they go into the fault text.
    std::string fault = c.fault_string ? c.fault_string : std::string(64, 'N') + " Method not supported";
    EXPECT_NE(text.find("<FaultCode>9000</FaultCode><FaultString>" + fault + "</FaultString>"),
              std::string::npos)
        << text;
    if (c.id) {
      EXPECT_NE(text.find(std::string("<cwmp:ID SOAP-ENV:mustUnderstand=\"1\">") + c.id + "</cwmp:ID>"),
                std::string::npos);
    } else {
      EXPECT_EQ(text.find("Header"), std::string::npos);
    }
    EXPECT_TRUE(schema_valid(text)) << text;
  }
  // A missing method and one without a prefix are both turned down with -1. Neither adds an
  // envelope, so the counter still holds the 1 from the last case of the loop.
  EXPECT_EQ(process_method(nullptr), -1);
  xml_tree plain(mxmlNewElement(MXML_NO_PARENT, "NoPrefix"));
  EXPECT_EQ(process_method(plain.get()), -1);
  EXPECT_EQ(cpe_env_num, 1u);
}

}  // namespace
