// GetParameterNames and GetRPCMethods through the dispatcher.
#include "param_names.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "values_fixture.h"

namespace {

using Names = MethodTest;
using entry = std::pair<std::string, std::string>;

// Joins the request body without escaping anything, so path and next_level reach the dispatcher
// exactly as given. That lets a test send a level such as "yes" or " false", or no text at all.
std::string gpn(const std::string &path, const std::string &next_level) {
  return "<cwmp:GetParameterNames><ParameterPath>" + path + "</ParameterPath><NextLevel>" + next_level +
         "</NextLevel></cwmp:GetParameterNames>";
}

// Collects (Name, Writable) pairs in document order, which lets the tests compare order as well as
// content. The pattern wants Writable right after Name and holding 0 or 1, so an entry of another
// shape is left out and shows up as a wrong list. A fault answer gives an empty vector.
std::vector<entry> infos(const std::string &answer) {
  static const std::regex re("<Name>([^<]*)</Name><Writable>([01])</Writable>");
  std::vector<entry> out;
  for (auto it = std::sregex_iterator(answer.begin(), answer.end(), re); it != std::sregex_iterator(); ++it)
    out.emplace_back((*it)[1], (*it)[2]);
  return out;
}

// The trailing dot matters: P alone is the path of the root object, and P + "S" is a parameter
// directly below it.
const std::string P = "InternetGatewayDevice.";

TEST_F(Names, TheWholeTreeInWalkOrder) {
  // Each object with its parameters, the later siblings before the first one's subtree.
  const std::vector<entry> whole = {
      {P, "0"},
      {P + "S", "1"}, {P + "RO", "0"}, {P + "Bin", "1"}, {P + "D", "1"}, {P + "B", "1"}, {P + "U", "1"},
      {P + "I", "1"},
      {P + "Sec.", "0"}, {P + "Sec.Secret", "1"}, {P + "Sec.Flag", "1"},
      {P + "Dev.", "0"}, {P + "Dev.Refuse", "1"}, {P + "Dev.Odd", "1"}, {P + "Dev.ReadFails", "0"},
      {P + "Dev.Boot", "1"}, {P + "Dev.Diag", "1"}, {P + "Dev.Reboot", "1"}, {P + "Dev.Broken", "1"},
      {P + "Table.", "1"},
      {P + "Table.1.", "1"}, {P + "Table.1.V", "1"}, {P + "Table.2.", "1"}, {P + "Table.2.V", "1"},
  };
  // Both spellings of false are accepted, and a blank in front of the value is ignored.
  for (const char *level : {"0", "false", " false"}) {
    std::string answer = call(gpn("", level));
    EXPECT_EQ(infos(answer), whole) << level;
    // The array size in the answer has to match the rows above: the root with its 7 parameters is
    // 8, Sec. adds 3, Dev. adds 8, and Table. with two instances adds 5, which makes 24.
    EXPECT_NE(answer.find("cwmp:ParameterInfoStruct[24]"), std::string::npos);
    EXPECT_TRUE(schema_valid(answer)) << answer;
  }
  // Naming the root object gives the same walk as the empty path.
  std::string answer = call(gpn(P, "0"));
  EXPECT_EQ(infos(answer), whole);
}

TEST_F(Names, PathsAndLevels) {
  // With level 0 the addressed node itself comes first, followed by what lies below it; with level
  // 1 only its direct children are listed. The empty path sits above the root, so level 1 from
  // there yields the root object alone.
  const struct {
    std::string path, level;
    std::vector<entry> want;
  } cases[] = {
      {"", "1", {{P, "0"}}},
      {"", "true", {{P, "0"}}},
      {P + "Table.", "1", {{P + "Table.1.", "1"}, {P + "Table.2.", "1"}}},
      {P + "Table.", "0",
       {{P + "Table.", "1"}, {P + "Table.1.", "1"}, {P + "Table.1.V", "1"}, {P + "Table.2.", "1"},
        {P + "Table.2.V", "1"}}},
      {P + "Sec.", "1", {{P + "Sec.Secret", "1"}, {P + "Sec.Flag", "1"}}},
      {P + "Table.2.V", "0", {{P + "Table.2.V", "1"}}},
      {P + "RO", "0", {{P + "RO", "0"}}},
  };
  for (const auto &c : cases) {
    std::string answer = call(gpn(c.path, c.level));
    EXPECT_EQ(infos(answer), c.want) << c.path << " " << c.level;
    EXPECT_TRUE(schema_valid(answer)) << answer;
  }
  // The object's children at one level, after its parameters.
  std::vector<entry> top = infos(call(gpn(P, "1")));
  // 7 parameters plus Sec., Dev. and Table. make 10, so the objects take indexes 7 to 9. The
  // assert ends the test before top[7] and top[9] could read past a shorter list.
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top[7], (entry{P + "Sec.", "0"}));
  EXPECT_EQ(top[9], (entry{P + "Table.", "1"}));
}

TEST_F(Names, Faults) {
  // A full parameter name has no next level, so asking for one is 9003. An unknown path, a
  // NextLevel that is missing or not a recognised boolean, and a missing ParameterPath are 9005.
  // "TRUE" fails because the spelling is case-sensitive.
  const struct {
    std::string request;
    const char *code;
  } cases[] = {
      {gpn(P + "S", "1"), "9003"},
      {gpn(P + "Nope", "0"), "9005"},
      {gpn(P + "Nope.", "0"), "9005"},
      {gpn(P + "Table.0.", "0"), "9005"},
      {gpn(P, "yes"), "9005"},
      {gpn(P, "TRUE"), "9005"},
      {gpn(P, ""), "9005"},
      {gpn(P + std::string(300, 'x') + ".", "0"), "9005"},
      {"<cwmp:GetParameterNames><ParameterPath>" + P + "</ParameterPath></cwmp:GetParameterNames>", "9005"},
      {"<cwmp:GetParameterNames><NextLevel>1</NextLevel></cwmp:GetParameterNames>", "9005"},
  };
  for (const auto &c : cases) {
    // Starts at -1 so that the 0 expected below must come from the call: a fault still counts as
    // an answered request.
    int rc = -1;
    std::string answer = call(c.request, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(first(answer, "FaultCode"), c.code) << c.request;
    EXPECT_TRUE(schema_valid(answer)) << answer;
  }
}

// Children are matched by local name: ParameterPath carries a prefix of its own, NextLevel has
// none, and line breaks and tabs stand between them. The two rows expected are Sec.Secret and
// Sec.Flag.
TEST_F(Names, UnprefixedAndOtherPrefixes) {
  std::string answer = call("<cwmp:GetParameterNames>\n\t<a:ParameterPath xmlns:a=\"urn:x\">" + P +
                            "Sec.</a:ParameterPath>\n\t<NextLevel>1</NextLevel>\n</cwmp:GetParameterNames>",
                            nullptr, "soapenv");
  EXPECT_EQ(infos(answer).size(), 2u) << answer;
}

TEST_F(Names, RpcMethodsListTheFixedThirteen) {
  // The method names are compared as an ordered list, so moving one in the answer fails the test
  // just as adding or dropping one does.
  std::string answer = call("<cwmp:GetRPCMethods></cwmp:GetRPCMethods>");
  std::regex re("<string>([A-Za-z]+)</string>");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(answer.begin(), answer.end(), re); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  EXPECT_EQ(names, (std::vector<std::string>{"GetRPCMethods", "SetParameterValues", "GetParameterValues",
                                             "GetParameterNames", "GetParameterAttributes",
                                             "SetParameterAttributes", "AddObject", "DeleteObject", "Reboot",
                                             "Download", "Upload", "FactoryReset", "ScheduleInform"}));
  // The declared array length has to agree with the 13 names checked above.
  EXPECT_NE(answer.find("<MethodList xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"cwmp:string[13]\">"),
            std::string::npos);
  EXPECT_TRUE(schema_valid(answer)) << answer;
}

}  // namespace
