// The fault table and the fault envelopes.
#include "soap_fault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "soapgen.h"
#include "test_util.h"

namespace {

// The index is a position in the table and cannot be computed from the code alone: 9000 to 9013
// fill 0 to 13, and 9800 follows directly at 14. The unknown codes include the neighbours of both
// blocks, 8999, 9014 and 9804, to catch a search that runs over an edge.
TEST(FaultTable, CodesAndStrings) {
  const struct {
    int code, index;
    const char *text;
  } cases[] = {
      {9000, 0, "Method not supported"},
      {9008, 8, "Attempt to set non_writable parameter"},
      {9013, 13, "Unsupported protocol for file transfer"},
      {9800, 14, "Unknow method in envelop"},
      {9801, 15, "Too many envelopes"},
      {9803, 17, "Not a valid time zone value"},
      {9014, -1, nullptr},
      {9804, -1, nullptr},
      {8999, -1, nullptr},
      {0, -1, nullptr},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(fault_search(faultstruct, FAULT_NUM, c.code), c.index) << c.code;
    char out[260] = "";
    // A null text in the table marks a code that must not be found, for which the call returns -1.
    EXPECT_EQ(get_fault_string(c.code, out, sizeof out), c.text ? 0 : -1);
    if (c.text) {
      EXPECT_STREQ(out, c.text);
    }
  }
  char small[8];
  EXPECT_EQ(get_fault_string(9004, small, sizeof small), 0);
  // "Resources exceeded" cut to 7 characters, which leaves the eighth byte for the terminator.
  EXPECT_STREQ(small, "Resourc") << "cut to the output";
}

TEST(FaultEnvelope, MethodFaultText) {
  xml_init();
  // The answer's header is built from these globals, which are normally filled from a received
  // envelope. Setting them by hand makes the cwmp:ID of 42 appear in the expected text.
  have_soap_head = 1;
  snprintf(header_id_val, sizeof header_id_val, "42");
  // Only 9000 puts the method's name in front of the fault text. A null name counts as an empty
  // one, and the blank that separates the two stays, so the text then starts with a blank.
  const struct {
    const char *method;
    int code;
    const char *fault_string;
  } cases[] = {
      {"Frobnicate", 9000, "Frobnicate Method not supported"},
      {"", 9000, " Method not supported"},
      {nullptr, 9000, " Method not supported"},
      {"SetParameterValues", 9003, "Invalid arguments"},
      {"", 9004, "Resources exceeded"},
  };
  for (const auto &c : cases) {
    // Each case needs a new root, as the envelope is added below it and a second one would end up
    // in the same text.
    xml_tree root = new_xml_root();
    ASSERT_NE(gen_method_fault(root.get(), c.method, c.code), nullptr);
    std::string text = serialise(root.get());
    std::string expect =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">"
        "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">42</cwmp:ID></SOAP-ENV:Header>"
        "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>CWMP fault</faultstring>"
        "<detail><cwmp:Fault><FaultCode>" +
        std::to_string(c.code) + "</FaultCode><FaultString>" + c.fault_string +
        "</FaultString></cwmp:Fault></detail></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
    // The whole text is compared, so the order of the namespaces, the missing blanks between
    // elements and the final line break are all fixed here.
    EXPECT_EQ(text, expect);
    EXPECT_TRUE(schema_valid(text)) << text;
  }
  // An unknown code builds nothing and leaves the root empty.
  xml_tree root = new_xml_root();
  // 9100 is in neither block of the table. The code is looked up before anything is added, or the
  // root would not still be empty on the next check.
  EXPECT_EQ(gen_method_fault(root.get(), "X", 9100), nullptr);
  EXPECT_EQ(mxmlGetFirstChild(root.get()), nullptr);
  EXPECT_EQ(gen_method_fault(nullptr, "X", 9000), nullptr);
  // Put back because the flag is global and would give later tests in the same process a header.
  have_soap_head = 0;
}

TEST(FaultEnvelope, ParameterFaults) {
  have_soap_head = 0;
  xml_tree root = new_xml_root();
  mxml_node_t *fault = gen_method_fault(root.get(), "SetParameterValues", 9003);
  ASSERT_NE(fault, nullptr);
  // The node returned by gen_method_fault is the parent for these entries. Calling again with the
  // same node adds another entry, one for each failing parameter.
  ASSERT_NE(gen_para_fault(fault, "SetParameterValues", "IGD.ManagementServer.URL", 9007), nullptr);
  ASSERT_NE(gen_para_fault(fault, "SetParameterValues", "IGD.X", 9008), nullptr);
  std::string text = serialise(root.get());
  EXPECT_NE(text.find("<SetParameterValuesFault><ParameterName>IGD.ManagementServer.URL</ParameterName>"
                      "<FaultCode>9007</FaultCode><FaultString>Invalid parameter value</FaultString>"
                      "</SetParameterValuesFault>"),
            std::string::npos)
      << text;
  EXPECT_TRUE(schema_valid(text)) << text;

  // The element's name depends on the method. A null element marks a method that has no such
  // entry, and "setparametervalues" shows that the case of the letters counts.
  const struct {
    const char *method, *element;
  } names[] = {
      {"GetParameterValues", "GetParamterValuesFault"},
      {"GetParameterNames", "GetParameterNamesFault"},
      {"SetParameterAttributes", "SetParameterAttributesFault"},
      {"GetParameterAttributes", "GetParameterAttributesFault"},
      {"AddObject", nullptr},
      {"setparametervalues", nullptr},
  };
  for (const auto &c : names) {
    mxml_node_t *e = gen_para_fault(fault, c.method, "IGD.", 9005);
    if (c.element == nullptr) {
      EXPECT_EQ(e, nullptr) << c.method;
    } else {
      ASSERT_NE(e, nullptr) << c.method;
      EXPECT_STREQ(mxmlGetElement(e), c.element);
    }
  }
  // The method is known here but the code is not, and that alone is enough to get null.
  EXPECT_EQ(gen_para_fault(fault, "SetParameterValues", "IGD.", 9099), nullptr);
}

}  // namespace
