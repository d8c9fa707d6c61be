// GetParameterValues and SetParameterValues through the dispatcher, on a purpose-built device.
#include "param_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "values_fixture.h"

namespace {

// Declares as many names as it sends. The item argument changes only the element name around each
// one, to try prefixed items. Names are not escaped.
std::string gpv(const std::vector<std::string> &names, const std::string &item = "string") {
  std::string s = "<cwmp:GetParameterValues><ParameterNames soapenc:arrayType=\"xsd:string[" +
                  std::to_string(names.size()) + "]\">";
  for (const std::string &n : names) s += "<" + item + ">" + n + "</" + item + ">";
  return s + "</ParameterNames></cwmp:GetParameterValues>";
}

// One entry of a request. The value is kept as text so that a test can pair a type with a value
// that does not fit it, such as xsd:int with "12a".
struct set_item {
  std::string name, type, value;
};
// Builds a SetParameterValues body. A key of "-" leaves the ParameterKey element out, while ""
// sends it empty, and the two are handled differently by the agent. A non-empty declared replaces
// the real entry count in the array type, for requests whose count is wrong. Values are inserted
// raw, so a caller writes entities such as &amp; itself.
std::string spv(const std::vector<set_item> &items, const std::string &key = "k1",
                const std::string &declared = "") {
  std::string s = "<cwmp:SetParameterValues><ParameterList soapenc:arrayType=\"cwmp:ParameterValueStruct[" +
                  (declared.empty() ? std::to_string(items.size()) : declared) + "]\">";
  for (const set_item &i : items) {
    s += "<ParameterValueStruct><Name>" + i.name + "</Name><Value xsi:type=\"" + i.type + "\">" + i.value +
         "</Value></ParameterValueStruct>";
  }
  s += "</ParameterList>";
  if (key != "-") s += "<ParameterKey>" + key + "</ParameterKey>";
  return s + "</cwmp:SetParameterValues>";
}

using GetValues = MethodTest;
using SetValues = MethodTest;

const std::string P = "InternetGatewayDevice.";

TEST_F(GetValues, FullNamesGiveEachTypeItsXsiType) {
  // S is asked for twice on purpose: a repeated name is answered each time, at its own place in
  // the list.
  std::string answer = call(gpv({P + "S", P + "I", P + "U", P + "B", P + "D", P + "Bin", P + "S"}));
  EXPECT_EQ(values(answer), (std::vector<value_row>{
                                {P + "S", "xsd:string", "hello"},
                                {P + "I", "xsd:int", "-5"},
                                {P + "U", "xsd:unsignedInt", "300"},
                                {P + "B", "xsd:boolean", "1"},
                                {P + "D", "xsd:dateTime", "2026-01-02T03:04:05"},
                                {P + "Bin", "SOAP-ENC:base64", "aGk="},
                                {P + "S", "xsd:string", "hello"},
                            }));
  EXPECT_NE(answer.find("<cwmp:ID SOAP-ENV:mustUnderstand=\"1\">t-1</cwmp:ID>"), std::string::npos);
  // The count covers the rows returned, the repeated S included, hence 7.
  EXPECT_NE(answer.find("<ParameterList xsi:type=\"SOAP-ENC:Array\" "
                        "SOAP-ENC:arrayType=\"cwmp:ParameterValueStruct[7]\">"),
            std::string::npos)
      << answer;
  EXPECT_TRUE(schema_valid(answer)) << answer;
}

TEST_F(GetValues, PartialPathsFollowTheTreeAndSkipTemplates) {
  // Tables list their instances, never the template; write-only parameters inside read empty.
  std::string answer = call(gpv({P + "Table."}));
  EXPECT_EQ(values(answer), (std::vector<value_row>{{P + "Table.1.V", "xsd:unsignedInt", "300"},
                                                    {P + "Table.2.V", "xsd:unsignedInt", "300"}}));
  EXPECT_TRUE(schema_valid(answer)) << answer;

  // The same write-only Sec.Secret that reads as empty text here gives 9002 when it is named
  // directly, as the fault table further down checks. A partial path must not fail because of it.
  answer = call(gpv({P + "Sec."}));
  EXPECT_EQ(values(answer), (std::vector<value_row>{{P + "Sec.Secret", "xsd:string", ""},
                                                    {P + "Sec.Flag", "xsd:string", ""}}));
  EXPECT_TRUE(schema_valid(answer)) << answer;

  // The whole tree holds an unreadable parameter and one of an unknown type: 9002 as a whole.
  for (const char *name : {"", "InternetGatewayDevice.", "  "}) {
    // The empty name, the root object's name and a name made of blanks each address the whole
    // tree, so they meet the same unreadable parameters.
    answer = call(gpv({name}));
    EXPECT_EQ(first(answer, "FaultCode"), "9002") << name;
    EXPECT_EQ(values(answer).size(), 0u) << "never a partial response";
  }
}

TEST_F(GetValues, FaultsName9005And9002) {
  // 9005 is for names that the tree does not hold, including instance 0 of a table and a name too
  // long to be one. 9002 is for names that exist but cannot be read. One bad name fails the whole
  // request, as {S, Other.S} shows, and Dev. fails because of what lies below it.
  const struct {
    std::vector<std::string> names;
    const char *code;
    const char *text;
  } cases[] = {
      {{P + "Nope"}, "9005", "Invalid parameter name"},
      {{P + "Nope."}, "9005", "Invalid parameter name"},
      {{P + "Table.0.V"}, "9005", "Invalid parameter name"},
      {{P + "S", "Other.S"}, "9005", "Invalid parameter name"},
      {{P + std::string(300, 'x')}, "9005", "Invalid parameter name"},
      {{P + "Sec.Secret"}, "9002", "Internal error"},  // write-only, named directly
      {{P + "Dev.ReadFails"}, "9002", "Internal error"},
      {{P + "Dev.Odd"}, "9002", "Internal error"},
      {{P + "Dev."}, "9002", "Internal error"},
  };
  for (const auto &c : cases) {
    int rc = -1;
    std::string answer = call(gpv(c.names), &rc);
    EXPECT_EQ(rc, 0);
    // The name at fault stands last in each list, so back() labels the row that failed.
    EXPECT_EQ(first(answer, "FaultCode"), c.code) << c.names.back();
    EXPECT_EQ(first(answer, "FaultString"), c.text) << c.names.back();
    // The fault takes the place of the response, so no response element may appear beside it.
    EXPECT_EQ(answer.find("GetParameterValuesResponse"), std::string::npos);
    EXPECT_TRUE(schema_valid(answer)) << answer;
  }
}

// The same tree under TR-181's root and under TR-098's: names follow the loaded root, and a
// name under the other one is an unknown name.
TEST_F(GetValues, NamesFollowTheModelsRoot) {
  const struct {
    std::string root, other;
  } roots[] = {{"Device", "InternetGatewayDevice"}, {"InternetGatewayDevice", "Device"}};
  for (const auto &r : roots) {
    SCOPED_TRACE(r.root);
    std::string model = methods_model(FIXTURE_VALUES);
    const std::string igd = "\"InternetGatewayDevice\"";
    // The search text includes the quotes, so it matches the complete quoted name and not a longer
    // string that merely contains it. If the model lacked it, find would return npos and replace
    // would throw, which fails the test.
    model.replace(model.find(igd), igd.size(), "\"" + r.root + "\"");
    // The model has to be on disk before init_object_tree, which builds the tree that the calls
    // below look names up in. Each pass of the loop replaces the previous tree this way.
    write_file(dir.file("param.xml"), model);
    ASSERT_EQ(init_object_tree(), 0) << log();
    const std::string own = r.root + ".", other = r.other + ".";
    std::string answer = call(gpv({own + "S", own + "Table."}));
    EXPECT_EQ(values(answer), (std::vector<value_row>{{own + "S", "xsd:string", "hello"},
                                                      {own + "Table.1.V", "xsd:unsignedInt", "300"},
                                                      {own + "Table.2.V", "xsd:unsignedInt", "300"}}));
    EXPECT_TRUE(schema_valid(answer)) << answer;
    // The last name, DeviceX.S in the first pass, begins with the loaded root's letters but has no
    // dot after them. It must be unknown, so comparing only the length of the root name is not
    // enough.
    for (const std::string &name : {other, other + "S", other + "Table.", r.root + "X.S"})
      EXPECT_EQ(first(call(gpv({name})), "FaultCode"), "9005") << name;
  }
}

TEST_F(GetValues, EmptyListAndOtherItemsAndPrefixes) {
  // Asking for no names is a valid request: it gets an empty array and not a fault.
  std::string answer = call(gpv({}));
  EXPECT_NE(answer.find("cwmp:ParameterValueStruct[0]"), std::string::npos) << answer;
  EXPECT_TRUE(schema_valid(answer)) << answer;
  // Only "string" items (under any prefix) are names.
  answer = call(gpv({P + "S"}, "xsd:string"));
  EXPECT_EQ(values(answer).size(), 1u);
  // This list has no arrayType attribute and is still read. The element called "other" is passed
  // over, although it holds a valid name, so U is the only row.
  answer = call("<cwmp:GetParameterValues><ParameterNames><other>" + P + "S</other><string>" + P +
                "U</string></ParameterNames></cwmp:GetParameterValues>");
  EXPECT_EQ(values(answer), (std::vector<value_row>{{P + "U", "xsd:unsignedInt", "300"}}));
  // Another envelope prefix, prefixed children, blanks between elements.
  answer = call("<c:GetParameterValues xmlns:c=\"urn:dslforum-org:cwmp-1-0\">\n  <c:ParameterNames>\n"
                "    <c:string>" + P + "I</c:string>\n  </c:ParameterNames>\n</c:GetParameterValues>",
                nullptr, "SOAP-ENV");
  EXPECT_EQ(values(answer), (std::vector<value_row>{{P + "I", "xsd:int", "-5"}}));
}

// One request item, <string>InternetGatewayDevice.Table.</string>, takes 45 bytes, so 2500 of them
// need about 112 KB. Each one expands to the rows of two table instances, 5000 rows in all, and
// every row repeats a full name with its type and value around it.
TEST_F(GetValues, AnAnswerBeyondTheSendBufferIs9004BeforeItIsBuilt) {
  // Each name is small in the request; the answer of all of them cannot fit one send buffer.
  std::vector<std::string> names(2500, P + "Table.");
  // Remembered so that the check below can show that refusing the read changed nothing on the
  // device.
  int before = dev->writes;
  std::string answer = call(gpv(names));
  EXPECT_EQ(first(answer, "FaultCode"), "9004");
  EXPECT_EQ(first(answer, "FaultString"), "Resources exceeded");
  EXPECT_EQ(dev->writes, before);
  EXPECT_TRUE(schema_valid(answer)) << answer;
}

TEST_F(GetValues, TheHeldLibraryServesEveryCall) {
  // While the library is held, one request reads three values from it: two table rows and S.
  ASSERT_EQ(hold_dev_library(), 0);
  std::string answer = call(gpv({P + "Table.", P + "S"}));
  EXPECT_EQ(values(answer).size(), 3u);
  release_dev_library();
  // Reading must work again after the release, so a call cannot depend on someone else holding the
  // library.
  answer = call(gpv({P + "S"}));
  EXPECT_EQ(values(answer).size(), 1u);
}

TEST_F(SetValues, WritesEveryTypeAndStoresTheKey) {
  int rc = -1;
  // Each type is written once, some at an edge: 4294967295 is the largest unsigned 32-bit value,
  // the base64 value is empty, and the string holds an entity that must arrive decoded as &.
  std::string answer = call(spv({{P + "S", "xsd:string", " new &amp; text "},
                                 {P + "I", "xsd:int", "-12"},
                                 {P + "U", "xsd:unsignedInt", "4294967295"},
                                 {P + "B", "xsd:boolean", "false"},
                                 {P + "D", "xsd:dateTime", "2026-12-16T10:00:00.000Z"},
                                 {P + "Bin", "SOAP-ENC:base64", ""}},
                                "key-7"),
                            &rc);
  EXPECT_EQ(rc, 0);
  // Status 0 means that the values are already in effect. It goes together with the empty task
  // list checked at the end, whereas a write that queues a reboot gives 1.
  EXPECT_EQ(first(answer, "Status"), "0") << answer;
  EXPECT_TRUE(schema_valid(answer)) << answer;
  EXPECT_STREQ(dev->s, " new & text ") << "blanks around a value are part of it";
  EXPECT_EQ(dev->i, -12);
  EXPECT_EQ(dev->u, 4294967295u);
  EXPECT_EQ(dev->b, 0);
  EXPECT_STREQ(dev->d, "2026-12-16T10:00:00.000Z");
  EXPECT_STREQ(dev->bin, "");
  EXPECT_STREQ(dev->pk, "key-7");
  EXPECT_TRUE(task_names().empty());
}

TEST_F(SetValues, ValueFormats) {
  // Each row is sent as a request with a single entry. 9005 is an unknown name or an object, 9006
  // a type that differs from the parameter's, 9007 a text that is not a valid value of the type,
  // and 9008 a parameter that is not writable. The integer rows sit on both sides of the limits:
  // 2147483647 is accepted and 2147483648 is refused. A type without the xsd: prefix counts as a
  // different type.
  const struct {
    const char *param, *type, *value;
    const char *code;  // "" when accepted
  } cases[] = {
      {"B", "xsd:boolean", "1", ""},        {"B", "xsd:boolean", "0", ""},
      {"B", "xsd:boolean", "true", ""},     {"B", "xsd:boolean", " false", ""},
      {"B", "xsd:boolean", "TRUE", "9007"}, {"B", "xsd:boolean", "yes", "9007"},
      {"B", "xsd:boolean", "", "9007"},     {"I", "xsd:int", "-12", ""},
      {"I", "xsd:int", "2147483647", ""},   {"I", "xsd:int", "-2147483648", ""},
      {"I", "xsd:int", "2147483648", "9007"}, {"I", "xsd:int", "-", "9007"},
      {"I", "xsd:int", "12a", "9007"},      {"I", "xsd:int", "", "9007"},
      {"U", "xsd:unsignedInt", "-1", "9007"}, {"U", "xsd:unsignedInt", "4294967296", "9007"},
      {"U", "xsd:unsignedInt", "99999999999999999999", "9007"},
      {"D", "xsd:dateTime", "2026-12-16T10:00:00", ""}, {"D", "xsd:dateTime", "2026-12-16T10:00:00Z", ""},
      {"D", "xsd:dateTime", "2026-12-16T10:00:00.5+01:00", ""},
      {"D", "xsd:dateTime", "2026-12-16", "9007"}, {"D", "xsd:dateTime", "2026-12-16T10:00:00junk", "9007"},
      {"S", "xsd:string", "", ""},
      {"I", "xsd:unsignedInt", "5", "9006"}, {"U", "xsd:int", "5", "9006"},
      {"S", "xsd:float", "5", "9006"},      {"S", "string", "x", "9006"},
      {"RO", "xsd:string", "x", "9008"},    {"Nope", "xsd:string", "x", "9005"},
      {"Sec.", "xsd:string", "x", "9005"},  {"Table.0.V", "xsd:unsignedInt", "1", "9005"},
  };
  for (const auto &c : cases) {
    std::string answer = call(spv({{P + c.param, c.type, c.value}}));
    // Names the row in a failure message; the quotes keep an empty value or a leading blank
    // visible.
    std::string what = std::string(c.param) + " " + c.type + " '" + c.value + "'";
    if (c.code[0] == '\0') {
      EXPECT_EQ(first(answer, "Status"), "0") << what << answer;
    } else {
      // The fault as a whole carries 9003 whatever the reason was. The row's own code is found in
      // the SetParameterValuesFault entry, next to the parameter's name.
      EXPECT_EQ(first(answer, "FaultCode"), "9003") << what;
      EXPECT_EQ(param_faults(answer, "SetParameterValuesFault"),
                (std::vector<std::pair<std::string, std::string>>{{P + c.param, c.code}}))
          << what << answer;
    }
    EXPECT_TRUE(schema_valid(answer)) << answer;
  }
}

TEST_F(SetValues, AFaultWritesNothingAndListsEveryFailingEntryInOrder) {
  // Three of the five entries are bad, each for another reason, with good ones before, between and
  // after them. Checking must go on past the first failure for all three to be listed, and the
  // good S and U must not appear in the list.
  std::string answer = call(spv({{P + "S", "xsd:string", "changed"},
                                 {P + "RO", "xsd:string", "x"},
                                 {P + "I", "xsd:int", "12a"},
                                 {"", "xsd:string", "x"},
                                 {P + "U", "xsd:unsignedInt", "7"}}));
  EXPECT_EQ(first(answer, "FaultCode"), "9003");
  EXPECT_EQ(first(answer, "FaultString"), "Invalid arguments");
  EXPECT_EQ(param_faults(answer, "SetParameterValuesFault"),
            (std::vector<std::pair<std::string, std::string>>{{P + "RO", "9008"}, {P + "I", "9007"}, {"", "9005"}}));
  // S stands first and is valid, so a count of 0 shows that the whole list is checked before the
  // first write.
  EXPECT_EQ(dev->writes, 0) << "a malformed value later in the request stops every write";
  // The key belongs to the values: when they are refused, the old key has to stay.
  EXPECT_EQ(dev->pk_writes, 0);
  EXPECT_TRUE(schema_valid(answer)) << answer;
}

TEST_F(SetValues, ADeviceRefusalUndoesTheWritesBeforeIt) {
  for (const char *bad : {"Dev.Refuse", "Dev.Broken"}) {
    std::string answer = call(spv({{P + "S", "xsd:string", "changed"},
                                   {P + "I", "xsd:int", "99"},
                                   {P + bad, "xsd:string", "x"},
                                   {P + "U", "xsd:unsignedInt", "7"}}));
    EXPECT_EQ(first(answer, "FaultCode"), "9003");
    // The device's two ways of failing stay apart in the answer: a refused value is reported as
    // 9007, a broken parameter as 9002.
    std::string code = std::string(bad) == "Dev.Refuse" ? "9007" : "9002";
    EXPECT_EQ(param_faults(answer, "SetParameterValuesFault"),
              (std::vector<std::pair<std::string, std::string>>{{P + bad, code}}));
    // The fixture's starting values, which are also what the second pass of the loop begins from.
    // If the first pass had left a change behind, this would show it.
    EXPECT_STREQ(dev->s, "hello");
    EXPECT_EQ(dev->i, -5);
    EXPECT_EQ(dev->u, 300u) << "nothing after the refusal is written";
    // The key is stored only once the writes have gone through, so there is nothing to undo for
    // it.
    EXPECT_EQ(dev->pk_writes, 0);
    EXPECT_TRUE(schema_valid(answer)) << answer;
  }
}

TEST_F(SetValues, DeviceRequestsBecomeStatusTasksAndBootstrap) {
  std::string answer = call(spv({{P + "Dev.Reboot", "xsd:string", "a"}, {P + "Dev.Diag", "xsd:string", "b"}}));
  // Status 1 tells the server that the values are accepted but not yet applied, because the reboot
  // is still to come.
  EXPECT_EQ(first(answer, "Status"), "1");
  // The diagnostic is expected ahead of the reboot although the request names the reboot first.
  EXPECT_EQ(task_names(), (std::vector<std::string>{"dev_diagnostic", "dev_reboot"}));
  answer = call(spv({{P + "Dev.Boot", "xsd:string", "c"}}));
  EXPECT_EQ(first(answer, "Status"), "0");
  EXPECT_EQ(event_codes(), (std::vector<std::string>{"0 BOOTSTRAP"}));
  // sem_trywait returns 0 only if the semaphore had been posted, and it takes that post away
  // again. It does not block, so a missing post fails the test instead of hanging it.
  EXPECT_EQ(sem_trywait(&SEM_INFORM), 0) << "an Inform follows";
  // A refusal later in the request takes the reboot back with the value.
  destroy_task_list();
  // Starts from an empty list. The tasks queued by the first request would otherwise still be
  // there and make the final check fail.
  init_task_list();
  answer = call(spv({{P + "Dev.Reboot", "xsd:string", "a"}, {P + "Dev.Refuse", "xsd:string", "b"}}));
  EXPECT_EQ(first(answer, "FaultCode"), "9003");
  EXPECT_TRUE(task_names().empty());
}

// The steps share one device and build on each other: S is "a" after the first call, and later
// checks rely on it staying so while requests are refused or their lists ignored.
TEST_F(SetValues, ParameterKeyAndListShape) {
  // No key: the stored one stays; an empty key is stored empty; 33 characters are refused.
  call(spv({{P + "S", "xsd:string", "a"}}, "-"));
  // A key of "-" makes spv leave the element out, so nothing may be stored, not even an empty key.
  EXPECT_EQ(dev->pk_writes, 0);
  call(spv({{P + "S", "xsd:string", "a"}}, ""));
  EXPECT_EQ(dev->pk_writes, 1);
  EXPECT_STREQ(dev->pk, "");
  // The count before the request, since earlier steps have already written to the device.
  int writes = dev->writes;
  std::string answer = call(spv({{P + "S", "xsd:string", "b"}}, std::string(33, 'k')));
  EXPECT_EQ(first(answer, "FaultCode"), "9003");
  // The fault concerns the key and not one of the entries, so no parameter is listed under it.
  EXPECT_TRUE(param_faults(answer, "SetParameterValuesFault").empty());
  // S was valid in this request, so an unchanged count shows that the key's length is checked
  // before any value is written.
  EXPECT_EQ(dev->writes, writes);
  EXPECT_EQ(dev->pk_writes, 1);
  EXPECT_TRUE(schema_valid(answer)) << answer;

  // A name beyond every buffer is refused whole.
  answer = call(spv({{P + std::string(300, 'n'), "xsd:string", "b"}}));
  // at(0) throws if no parameter fault was returned, so an empty list fails the test instead of
  // being read out of bounds.
  EXPECT_EQ(param_faults(answer, "SetParameterValuesFault").at(0).second, "9005");

  // Declared 0: the list is ignored, the key stored.
  answer = call(spv({{P + "S", "xsd:string", "ignored"}}, "zero", "0"));
  EXPECT_EQ(first(answer, "Status"), "0");
  // S is still "a" and not "ignored": the entry was sent, but the declared count of 0 decides.
  EXPECT_STREQ(dev->s, "a");
  EXPECT_STREQ(dev->pk, "zero");
  // More entries than declared: the request cannot be read, nothing is answered.
  int rc = 0;
  // Two entries are sent with 1 declared. rc was 0 before the call, so the -1 checked next is set
  // by the call itself.
  answer = call(spv({{P + "S", "xsd:string", "x"}, {P + "S", "xsd:string", "y"}}, "k", "1"), &rc);
  EXPECT_EQ(rc, -1);
  // Fewer than declared, even a huge count: refused without allocating for the count.
  answer = call(spv({{P + "S", "xsd:string", "x"}}, "k", "999999999"), &rc);
  // Too few entries still gets an answer, a 9003 fault, unlike too many, where the call returns -1
  // and there is nothing to send back.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(first(answer, "FaultCode"), "9003");
  EXPECT_STREQ(dev->s, "a");
  // A missing or unreadable array type cannot be read.
  for (const char *list : {"<ParameterList>", "<ParameterList soapenc:arrayType=\"x[\">",
                           "<ParameterList soapenc:arrayType=\"x[-1]\">"}) {
    // The three lists have no array type at all, one without a number or closing bracket, and one
    // with a negative count. In each case the call returns -1, not a fault.
    call(std::string("<cwmp:SetParameterValues>") + list + "</ParameterList></cwmp:SetParameterValues>", &rc);
    EXPECT_EQ(rc, -1) << list;
  }
}

TEST_F(SetValues, ManyFailingEntriesStillFitOrGive9004) {
  // Every entry has an empty name and would earn its own 9005 element in the fault. 900 such
  // elements, each with a code and a text, outgrow the answer, which is why one plain 9004 is sent
  // in place of the list.
  std::vector<set_item> items(900, set_item{"", "xsd:string", ""});
  std::string answer = call(spv(items));
  // Only the first 400 characters go into the failure message, as a wrong answer here could be
  // very long.
  EXPECT_EQ(first(answer, "FaultCode"), "9004") << answer.substr(0, 400);
  EXPECT_TRUE(schema_valid(answer)) << answer;
}

}  // namespace
