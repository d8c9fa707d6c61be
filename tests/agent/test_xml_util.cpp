#include "xml_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Every test starts from the layer's settings, as the agent does after start-up.
class XmlUtil : public ::testing::Test {
 protected:
  void SetUp() override { xml_init(); }
};

const char *kEnvelope =
    "<?xml version=\"1.0\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Header><cwmp:ID soapenv:mustUnderstand=\"1\">  id 7</cwmp:ID></soapenv:Header>"
    "<soapenv:Body><c:GetRPCMethods/></soapenv:Body></soapenv:Envelope>";

TEST_F(XmlUtil, SearchMatchesByContainmentInDocumentOrder) {
  xml_tree t = xml_load_opaque(kEnvelope);
  ASSERT_TRUE(t);
  mxml_node_t *env = xml_find_element(t.get(), t.get(), ":Envelope", MXML_DESCEND);
  ASSERT_NE(env, nullptr);
  EXPECT_STREQ(mxmlGetElement(env), "soapenv:Envelope");
  mxml_node_t *id = xml_find_element(env, env, ":ID", MXML_DESCEND);
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(xml_value(id), "  id 7") << "text stays opaque, blanks included";
  EXPECT_STREQ(xml_attr(id, "mustUnderstand"), "1");
  EXPECT_EQ(xml_attr(id, "absent"), nullptr);
  mxml_node_t *method = xml_find_element(env, env, "GetRPC", MXML_DESCEND);
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(xml_value(method), nullptr);
  // Without descent only the following siblings are searched.
  mxml_node_t *header = xml_first_child_element(env);
  EXPECT_EQ(xml_find_element(header, env, ":ID", MXML_NO_DESCEND), nullptr);
  EXPECT_EQ(xml_find_element(header, env, ":Body", MXML_NO_DESCEND), xml_next_element(header));
}

TEST_F(XmlUtil, FirstMatchingAttributeWins) {
  xml_tree t = xml_load_opaque("<param name=\"X\" rw=\"2\" noti_rw=\"0\"/>");
  ASSERT_TRUE(t);
  mxml_node_t *p = t.get();
  ASSERT_STREQ(mxmlGetElement(p), "param");
  EXPECT_STREQ(xml_attr(p, "rw"), "2");
  EXPECT_STREQ(xml_attr(p, "noti"), "0") << "noti_rw contains noti";
}

TEST_F(XmlUtil, BoundedSaveReportsOverflow) {
  xml_tree root(mxmlNewElement(nullptr, "a:Root"));
  mxml_node_t *e = mxmlNewElement(root.get(), "a:B");
  for (int i = 0; i < 8; ++i)
    mxmlElementSetAttr(e, ("attribute" + std::to_string(i)).c_str(), "a long enough value");
  mxmlNewOpaque(e, std::string(200, 'x').c_str());
  char big[512];
  int n = xml_save_bounded(root.get(), big, sizeof big);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), strlen(big));
  // Mini-XML ends the text with one line feed; no line is wrapped before it.
  EXPECT_EQ(std::string(big).find('\n'), static_cast<size_t>(n - 1)) << big;
  char small[64];
  EXPECT_EQ(xml_save_bounded(root.get(), small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  char exact[512];
  EXPECT_EQ(xml_save_bounded(root.get(), exact, static_cast<size_t>(n)), -1) << "no room for NUL";
  EXPECT_EQ(xml_save_bounded(root.get(), exact, static_cast<size_t>(n) + 1), n);
}

TEST_F(XmlUtil, BrokenTextDoesNotLoad) {
  EXPECT_FALSE(xml_load_opaque("<a><b></a>"));
  EXPECT_FALSE(xml_load_opaque(nullptr));
}

}  // namespace
