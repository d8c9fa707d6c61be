// Envelope frames and the time texts.
#include "soapgen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_util.h"

namespace {

const std::string kEnvelopeOpen =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">";
const std::string kBodyOpen =
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

class SoapGen : public ::testing::Test {
 protected:
  void SetUp() override {
    xml_init();
    have_soap_head = 0;
    header_id_val[0] = '\0';
  }
  void TearDown() override { xmlroot.reset(); }
};

TEST_F(SoapGen, FrameBytesWithAndWithoutHeader) {
  const struct {
    uint16_t head;
    const char *id;
    std::string header;
  } cases[] = {
      {1, "1234", "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">1234</cwmp:ID></SOAP-ENV:Header>"},
      {1, "a&b<c", "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">a&amp;b&lt;c</cwmp:ID></SOAP-ENV:Header>"},
      {0, "1234", ""},
  };
  for (const auto &c : cases) {
    have_soap_head = c.head;
    snprintf(header_id_val, sizeof header_id_val, "%s", c.id);
    ASSERT_NE(gen_xml_header(), nullptr);
    mxml_node_t *method = gen_soap_frame("RebootResponse");
    ASSERT_NE(method, nullptr);
    EXPECT_STREQ(mxmlGetElement(method), "cwmp:RebootResponse");
    std::string text = serialise(xmlroot.get());
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + kEnvelopeOpen + c.header + kBodyOpen +
                        "<cwmp:RebootResponse /></SOAP-ENV:Body></SOAP-ENV:Envelope>\n");
    EXPECT_TRUE(schema_valid(text)) << text;
  }
}

TEST_F(SoapGen, MethodNameWidthAndMissingRoot) {
  ASSERT_NE(gen_xml_header(), nullptr);
  std::string name64(64, 'M'), name65(65, 'M');
  EXPECT_NE(gen_soap_frame(name64.c_str()), nullptr);
  EXPECT_EQ(gen_soap_frame(name65.c_str()), nullptr);
  // The failed frame leaves nothing behind: one envelope only.
  int envelopes = 0;
  for (mxml_node_t *n = xml_first_child_element(xmlroot.get()); n; n = xml_next_element(n)) ++envelopes;
  EXPECT_EQ(envelopes, 1);
  xmlroot.reset();
  EXPECT_EQ(gen_soap_frame("RebootResponse"), nullptr);
  EXPECT_EQ(gen_method_name("X", nullptr), nullptr);
}

TEST(Time, FormatAndParse) {
  const struct {
    long seconds;
    const char *text;
  } both[] = {
      {0, "1970-01-01T00:00:00"},          {978307200, "2001-01-01T00:00:00"},
      {951827696, "2000-02-29T12:34:56"},  {1078099200, "2004-03-01T00:00:00"},
      {946684799, "1999-12-31T23:59:59"},  {2147483647, "2038-01-19T03:14:07"},
  };
  for (const auto &c : both) {
    char out[TIME_TEXT_SIZE];
    EXPECT_EQ(format_time(c.seconds, out, sizeof out), 0);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(strtimetosec(c.text), c.seconds) << c.text;
  }
  char out[TIME_TEXT_SIZE];
  EXPECT_EQ(format_time(INT64_C(253402300800), out, sizeof out), -1) << "year 10000 needs 20 characters";
  char small[19];
  EXPECT_EQ(format_time(0, small, sizeof small), -1);

  const struct {
    const char *text;
    int seconds;
  } parsed[] = {
      {"2001-01-01T00:00:00Z", 978307200},  // text after the seconds is ignored
      {"2001-01-01T00:00:00+02:00", 978307200},
      {"2038-01-19T03:14:08", -2147483647 - 1},  // 32-bit arithmetic wraps
      {"0000-00-00T00:00:00", -1},
      {"2001-13-01T00:00:00", -1},
      {"yesterday", -1},
      {"", -1},
  };
  for (const auto &c : parsed) EXPECT_EQ(strtimetosec(c.text), c.seconds) << c.text;
  EXPECT_EQ(strtimetosec(nullptr), -1);
}

}  // namespace
