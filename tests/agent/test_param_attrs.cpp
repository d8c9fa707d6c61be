/*
 * Runs the SetParameterAttributes and GetParameterAttributes handlers on request text and checks
 * the XML answer, the tree and the saved entries. The helpers spa and gpa build the request
 * bodies, call passes them to a handler, and response and fault_code read the result. A refused
 * request is still an answer, so call returns 0 and the refusal shows in the fault code. Tests
 * that make a further call reset xmlroot before it. Fault codes are those of TR-069: 9003 invalid
 * arguments, 9004 resources exceeded, 9005 invalid parameter name, 9009 notification request
 * rejected.
 */
#include "param_attrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "methods_fixture.h"
#include "qbuf.h"

namespace {

// The fields are text, flags and notification included, so that a test can send values a typed
// field could not hold, such as "yes" or an empty notification.
struct Spa {
  std::string name;
  std::string nc;
  std::string noti;
  std::string ac;
  std::string acl;  // "-" for an AccessList without items
};

// An empty acl still produces a list with one empty string, whereas "-" produces a list with no
// items. Values go in unescaped, so they must not contain XML markup.
std::string spa_struct(const Spa &s) {
  std::string acl = s.acl == "-" ? "<AccessList/>"
                                 : "<AccessList soapenc:arrayType=\"xsd:string[1]\"><string>" +
                                       s.acl + "</string></AccessList>";
  return "<SetParameterAttributesStruct><Name>" + s.name + "</Name><NotificationChange>" + s.nc +
         "</NotificationChange><Notification>" + s.noti + "</Notification><AccessListChange>" +
         s.ac + "</AccessListChange>" + acl + "</SetParameterAttributesStruct>";
}

std::string spa(const std::vector<Spa> &items, const std::string &declared = "") {
  std::string out = "<cwmp:SetParameterAttributes><ParameterList soapenc:arrayType=\"cwmp:"
                    "SetParameterAttributesStruct[" +
                    (declared.empty() ? std::to_string(items.size()) : declared) + "]\">";
  for (const Spa &s : items) out += spa_struct(s);
  return out + "</ParameterList></cwmp:SetParameterAttributes>";
}

// An empty name becomes an empty string element, which asks for the whole tree; an empty vector
// gives no names at all, which is a different request.
std::string gpa(const std::vector<std::string> &names) {
  std::string out = "<cwmp:GetParameterAttributes><ParameterNames>";
  for (const std::string &n : names) out += "<string>" + n + "</string>";
  return out + "</ParameterNames></cwmp:GetParameterAttributes>";
}

class AttrsTest : public MethodsTest {
 protected:
  tr_param *param(const char *name) { return param_search(name).param; }
  // The base class must run first, because the Table object has to be found before row 1 can be
  // added to it. The tests rely on that row for Table.1.P and Table.1.Q.
  void SetUp() override {
    MethodsTest::SetUp();
    ASSERT_EQ(add_object_tree(1, param_search("InternetGatewayDevice.Table.").obj), 0);
  }
};

TEST_F(AttrsTest, SetThenGetRoundTrip) {
  // Mixes both spellings of a boolean, true/false and 1/0. The third struct leaves its
  // notification empty, which is accepted because its change flag is 0, and clears the access
  // list.
  ASSERT_EQ(call(process_set_para_attr,
                 spa({{"InternetGatewayDevice.Box.A", "true", "2", "false", ""},
                      {"InternetGatewayDevice.Table.1.P", "1", "1", "1", "Subscriber"},
                      {"InternetGatewayDevice.Top", "0", "", "true", "-"}})),
            0);
  std::string r = response();
  EXPECT_NE(r.find("<cwmp:SetParameterAttributesResponse />"), std::string::npos) << r;
  EXPECT_TRUE(schema_valid(r));
  EXPECT_EQ(param("InternetGatewayDevice.Box.A")->noti, 2);
  EXPECT_EQ(param("InternetGatewayDevice.Table.1.P")->noti, 1);
  EXPECT_STREQ(param("InternetGatewayDevice.Top")->access_list, "");
  std::vector<TR_param_attr> saved = attr_entries();
  // Each struct leaves one difference from the defaults: notification 2, notification 1 and an
  // empty list. The "Subscriber" in the second struct is the default and adds nothing by itself.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_STREQ(saved[0].name, "InternetGatewayDevice.Box.A");
  EXPECT_EQ(saved[0].noti, 2);
  EXPECT_STREQ(saved[2].name, "InternetGatewayDevice.Top");
  EXPECT_STREQ(saved[2].access_list, "");

  xmlroot.reset();
  ASSERT_EQ(call(process_get_para_attr,
                 gpa({"InternetGatewayDevice.Box.A", "InternetGatewayDevice.Top"})), 0);
  r = response();
  // The declared sizes must match the content: two structs here, one string in the list of Box.A
  // and, further down, zero strings in the cleared list of Top.
  EXPECT_NE(r.find("<ParameterList SOAP-ENC:arrayType=\"cwmp:ParameterAttributeStruct[2]\">"
                   "<ParameterAttributeStruct><Name>InternetGatewayDevice.Box.A</Name>"
                   "<Notification>2</Notification><AccessList SOAP-ENC:arrayType=\"xsd:string[1]\">"
                   "<string>Subscriber</string></AccessList></ParameterAttributeStruct>"
                   "<ParameterAttributeStruct><Name>InternetGatewayDevice.Top</Name>"
                   "<Notification>0</Notification>"),
            std::string::npos) << r;
  EXPECT_NE(r.find("<Name>InternetGatewayDevice.Top</Name><Notification>0</Notification>"
                   "<AccessList SOAP-ENC:arrayType=\"xsd:string[0]\" /></ParameterAttributeStruct>"),
            std::string::npos) << r;
  EXPECT_TRUE(schema_valid(r));
}

TEST_F(AttrsTest, PartialPathAndEmptyNameCoverTheSubtree) {
  // The trailing dot makes this a partial path, so one struct sets both parameters of row 1 and
  // saves two entries, while Top outside the path stays at 0.
  ASSERT_EQ(call(process_set_para_attr, spa({{"InternetGatewayDevice.Table.", "1", "1", "0", ""}})), 0);
  EXPECT_EQ(fault_code(), 0);
  EXPECT_EQ(param("InternetGatewayDevice.Table.1.P")->noti, 1);
  EXPECT_EQ(param("InternetGatewayDevice.Table.1.Q")->noti, 1);
  EXPECT_EQ(param("InternetGatewayDevice.Top")->noti, 0);
  EXPECT_EQ(attr_entries().size(), 2u);

  xmlroot.reset();
  ASSERT_EQ(call(process_get_para_attr, gpa({""})), 0);
  std::string r = response();
  // Every parameter of the tree, the templates' excluded: the parameters of an object and of its
  // later siblings come before their subtrees, the later siblings' subtrees first.
  std::vector<std::string> names;
  // Collects the names in the order of the answer. The 6 is the length of the opening Name tag,
  // and the search resumes one character further on so that it does not find the same tag again.
  for (size_t at = r.find("<Name>"); at != std::string::npos; at = r.find("<Name>", at + 1))
    names.push_back(r.substr(at + 6, r.find("</Name>", at) - at - 6));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "InternetGatewayDevice.Top", "InternetGatewayDevice.Locked",
                       "InternetGatewayDevice.Box.A", "InternetGatewayDevice.Box.B",
                       "InternetGatewayDevice.Table.1.P", "InternetGatewayDevice.Table.1.Q",
                       "InternetGatewayDevice.Fixed.1.X"}));
  EXPECT_NE(r.find("cwmp:ParameterAttributeStruct[7]"), std::string::npos);
  EXPECT_TRUE(schema_valid(r));
}

// A request is applied as a whole or not at all. Each case in the table puts a valid struct before
// the bad one, so a handler that applied structs as it met them would leave Box.A at 2.
TEST_F(AttrsTest, SetFaultsChangeNothing) {
  struct Case {
    std::vector<Spa> items;
    int code;
  };
  const Spa good {"InternetGatewayDevice.Box.A", "1", "2", "0", ""};
  // The limits are tested right at their edge: notification 3 is one above the highest level, and
  // a list string of 66 characters is one over the 65 a parameter holds. "TRUE" fails because XML
  // booleans are lower case. For Locked, 9009 wins even though "x" is no accepted list value
  // either.
  const Case cases[] = {
      {{good, {"InternetGatewayDevice.Box.Nope", "1", "1", "0", ""}}, 9005},
      {{good, {"InternetGatewayDevice.Nope.", "1", "1", "0", ""}}, 9005},
      {{good, {"InternetGatewayDevice." + std::string(250, 'n'), "1", "1", "0", ""}}, 9005},
      {{good, {"InternetGatewayDevice.Locked", "0", "", "1", "x"}}, 9009},
      {{good, {"InternetGatewayDevice.", "1", "1", "0", ""}}, 9009},  // Locked is below
      {{good, {"InternetGatewayDevice.Box.B", "1", "3", "0", ""}}, 9003},
      {{good, {"InternetGatewayDevice.Box.B", "1", "-1", "0", ""}}, 9003},
      {{good, {"InternetGatewayDevice.Box.B", "1", "", "0", ""}}, 9003},
      {{good, {"InternetGatewayDevice.Box.B", "yes", "1", "0", ""}}, 9003},
      {{good, {"InternetGatewayDevice.Box.B", "0", "1", "TRUE", ""}}, 9003},
      {{good, {"InternetGatewayDevice.Box.B", "0", "1", "1", std::string(66, 'a')}}, 9003},
      {{good, {"InternetGatewayDevice.Box.B", "0", "1", "1", "Operator"}}, 9003},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.items.back().name.substr(0, 60) + " " + c.items.back().nc + c.items.back().noti);
    xmlroot.reset();
    ASSERT_EQ(call(process_set_para_attr, spa(c.items)), 0);
    EXPECT_EQ(fault_code(), c.code) << response();
  }
  // A struct without all five arguments.
  xmlroot.reset();
  ASSERT_EQ(call(process_set_para_attr,
                 "<cwmp:SetParameterAttributes><ParameterList><SetParameterAttributesStruct>"
                 "<Name>InternetGatewayDevice.Top</Name><NotificationChange>1</NotificationChange>"
                 "</SetParameterAttributesStruct></ParameterList></cwmp:SetParameterAttributes>"),
            0);
  EXPECT_EQ(fault_code(), 9003);
  // Checked once after the whole table, which is enough because a change let through by one of the
  // cases would still be visible here.
  EXPECT_EQ(param("InternetGatewayDevice.Box.A")->noti, 0);
  EXPECT_TRUE(attr_entries().empty());
}

TEST_F(AttrsTest, SetAcceptsRealAcsForms) {
  // Another prefix, whitespace between elements, an empty Notification when it is not changed,
  // and a declared array size that is not the real one (never trusted).
  std::string request =
      "<x:SetParameterAttributes xmlns:x=\"urn:dslforum-org:cwmp-1-0\">\n"
      "  <ParameterList x:arrayType=\"cwmp:SetParameterAttributesStruct[2000000000]\">\n"
      "    <SetParameterAttributesStruct>\n"
      "      <Name>InternetGatewayDevice.Box.B</Name>\n"
      "      <NotificationChange>false</NotificationChange>\n"
      "      <Notification></Notification>\n"
      "      <AccessListChange>true</AccessListChange>\n"
      "      <AccessList><string>Subscriber</string><string>Subscriber</string></AccessList>\n"
      "    </SetParameterAttributesStruct>\n"
      "  </ParameterList>\n"
      "</x:SetParameterAttributes>";
  // "Subscriber" sent twice is stored once, and since that is the default list, no entry is saved.
  ASSERT_EQ(call(process_set_para_attr, request), 0);
  EXPECT_EQ(fault_code(), 0) << response();
  EXPECT_STREQ(param("InternetGatewayDevice.Box.B")->access_list, "Subscriber");
  EXPECT_TRUE(attr_entries().empty());  // nothing differs from the defaults

  xmlroot.reset();
  // A request without a parameter list changes nothing and gets the normal response, not a fault.
  ASSERT_EQ(call(process_set_para_attr, "<cwmp:SetParameterAttributes/>"), 0);
  EXPECT_NE(response().find("SetParameterAttributesResponse"), std::string::npos);
}

TEST_F(AttrsTest, GetFaultsReplaceTheResponse) {
  // The third name points into row 0, the template, which cannot be addressed as an instance. The
  // last one is 322 characters long and gets the same code as a name that is merely unknown.
  for (const std::string &name : {std::string("InternetGatewayDevice.Nope"),
                                  std::string("InternetGatewayDevice.Nope."),
                                  std::string("InternetGatewayDevice.Table.0.P"),
                                  std::string("InternetGatewayDevice.") + std::string(300, 'a')}) {
    SCOPED_TRACE(name.substr(0, 40));
    xmlroot.reset();
    // The valid Top comes first, so its part of the answer must be dropped when the second name
    // fails; a fault and a partial list must not appear together.
    ASSERT_EQ(call(process_get_para_attr, gpa({"InternetGatewayDevice.Top", name})), 0);
    std::string r = response();
    EXPECT_EQ(fault_code(), 9005) << r;
    EXPECT_EQ(r.find("GetParameterAttributesResponse"), std::string::npos);
    EXPECT_TRUE(schema_valid(r));
  }
}

TEST_F(AttrsTest, GetWithoutNames) {
  // No names gives an empty list of declared size 0, unlike one empty name, which returns the
  // seven parameters of the tree.
  ASSERT_EQ(call(process_get_para_attr, "<cwmp:GetParameterAttributes><ParameterNames/>"
                                        "</cwmp:GetParameterAttributes>"), 0);
  std::string r = response();
  EXPECT_NE(r.find("<ParameterList SOAP-ENC:arrayType=\"cwmp:ParameterAttributeStruct[0]\" />"),
            std::string::npos) << r;
  EXPECT_TRUE(schema_valid(r));
}

TEST_F(AttrsTest, AnAnswerBeyondTheSendBufferIs9004BeforeItIsBuilt) {
  // 300 x the whole tree: about 7 structures each, far beyond the send buffer.
  std::vector<std::string> names(3000, "InternetGatewayDevice.");
  ASSERT_EQ(call(process_get_para_attr, gpa(names)), 0);
  EXPECT_EQ(fault_code(), 9004);
  // What does fit is answered, and the size reckoning matches what is written.
  std::vector<std::string> fitting(50, "InternetGatewayDevice.");
  xmlroot.reset();
  ASSERT_EQ(call(process_get_para_attr, gpa(fitting)), 0);
  EXPECT_EQ(fault_code(), 0);
  EXPECT_LT(response().size(), static_cast<size_t>(QBUF_DATA_SIZE));
}

TEST_F(AttrsTest, TheSizeLimitIsExact) {
  // Grow the request until the answer is refused; the last answer built must have fitted and
  // the refused one must not have.
  std::string last_ok;
  int refused_at = 0;
  // Each round adds one more Box.A struct, about 210 bytes, so the last accepted answer ends
  // within one struct of the limit. If no round is refused, refused_at stays 0 and the test fails
  // below; if the first one is, last_ok stays empty and the final check fails.
  for (int n = 450; n < 800 && refused_at == 0; ++n) {
    std::vector<std::string> names(static_cast<size_t>(n), "InternetGatewayDevice.Box.A");
    names.push_back("InternetGatewayDevice.Top");
    xmlroot.reset();
    ASSERT_EQ(call(process_get_para_attr, gpa(names)), 0);
    if (fault_code() == 9004) refused_at = n;
    else last_ok = response();
  }
  ASSERT_NE(refused_at, 0);
  // Together the two checks bracket the limit: the accepted answer may fill the buffer exactly,
  // and it must come within 400 bytes of it, a little under two structs.
  EXPECT_LE(last_ok.size(), static_cast<size_t>(QBUF_DATA_SIZE));
  // Refused only when the answer is close to the limit, not on a rough guess.
  EXPECT_GT(last_ok.size() + 400, static_cast<size_t>(QBUF_DATA_SIZE));
}

}  // namespace
