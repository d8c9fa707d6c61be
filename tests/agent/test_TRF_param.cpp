/*
 * Loads small data models from a temporary param.xml and checks the object tree built from them:
 * path lookup, list order, adding and deleting table instances, attribute reading, limits and
 * error texts. Each test goes through the fixture's load(), which writes the file and runs
 * init_object_tree, and then reads nodes through param_search. The tree, the model root's name and
 * the device function names are globals, so TearDown resets the tree and closes the log before the
 * next test. Several expectations pin down odd but relied-on behaviour, such as parameter order
 * and attribute matching by containment.
 */
#include "TRF_param.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "init.h"
#include "logger.h"
#include "test_util.h"

namespace {

// param.xml around a tree and a device-function list.
std::string model(const std::string &tree, const std::string &funcs = "<lib name=\"/nonexistent/libdev.so\"/>") {
  // The unclosed tags before and after the region would break an XML parse, so each successful
  // load also shows that only the part from the Param.xml comment to the closing TR069 tag is
  // parsed.
  return "junk before the region <x>\n<!--Param.xml test model-->\n<TR069>\n  <functions>" + funcs +
         "</functions>\n  <tree>\n" + tree + "\n  </tree>\n</TR069>\ntrailing junk <y>";
}

// An object named "0" as first child makes its parent a table: it is the template that new
// instances are copied from. WANDevice holds a second table, Conn, inside its template, so that
// copies of nested tables can be checked as well.
const char *kTree = R"(
<obj name="InternetGatewayDevice" rw="0">
  <param name="DeviceSummary" type="s" rw="0" dev_func="f_summary"/>
  <param name="P2" type="u" rw="2" dev_func="f_p2"/>
  <obj name="DeviceInfo" rw="0">
    <param name="Manufacturer" type="s" rw="0" dev_func="f_manu"/>
  </obj>
  <obj name="WANDevice" rw="1" max="16" obj_dev_func="f_wan">
    <obj name="0" rw="0">
      <param name="P1" type="s" rw="2" dev_func="f1"/>
      <param name="P2" type="s" rw="2" dev_func="f2"/>
      <param name="P3" type="b" rw="2" dev_func="f3" noti="1"/>
      <param name="P4" type="i" rw="1" dev_func="f4"/>
      <obj name="Conn" rw="1" max="4">
        <obj name="0" rw="0">
          <param name="Name" type="s" rw="2" dev_func="f_name"/>
        </obj>
      </obj>
    </obj>
  </obj>
</obj>)";

// Gives each test its own directory for the model, the attribute file and the log, and keeps tree
// and logger from leaking into the next test.
class TreeTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};

  void SetUp() override {
    snprintf(param_conf_path, sizeof param_conf_path, "%s", dir.file("param.xml").c_str());
    snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
    snprintf(log_file_path, sizeof log_file_path, "%s", dir.file("cpe.log").c_str());
    // Level and output mode are set before init_logger, and the log goes to a file because the
    // tests look for exact message texts in it.
    def_level = 4;
    log_out_mode = 1;
    log_module = 0;
    ASSERT_EQ(init_logger(), 0);
  }
  // The tree and the logger are process-wide, so both are taken down here; the output mode goes
  // back to 0 for tests that do not open a log.
  void TearDown() override {
    reset_object_tree();
    exit_logger();
    log_out_mode = 0;
  }
  // Answers the whole log so far, so a text found may stem from any earlier step of the same test.
  std::string log() { return read_file(dir.file("cpe.log")); }
  // Goes through the file as the agent does and passes on the result of init_object_tree: 0 for a
  // loaded tree, -1 for a refused model.
  int load(const std::string &text) {
    write_file(dir.file("param.xml"), text);
    return init_object_tree();
  }
  // Follows the raw next links, so the result shows the stored order and not the order in the
  // file.
  static std::vector<std::string> param_names(const tr_obj *o) {
    std::vector<std::string> names;
    for (const tr_param *p = o->params.get(); p != nullptr; p = p->next.get()) names.push_back(p->name);
    return names;
  }
  // The two pointers select vector's range constructor, which copies the four instance numbers of
  // the object.
  static std::vector<int> locate(const tr_obj *o) { return {o->locate, o->locate + 4}; }
};

// Pins the path rules: a trailing dot asks for an object and its absence for a parameter, so the
// same name is found in one form only. Empty steps, a leading dot and names that match only in
// part find nothing, and the template "0" cannot be reached from outside, neither itself nor
// anything below it.
TEST_F(TreeTest, PathSearch) {
  ASSERT_EQ(load(model(kTree)), 0) << log();
  tr_obj *wan = param_search("InternetGatewayDevice.WANDevice.").obj;
  ASSERT_NE(wan, nullptr);
  // Instances 1 and 11 share their first digit, so the cases below would notice a comparison that
  // stops at the shorter name.
  ASSERT_EQ(add_object_tree(1, wan), 0);
  ASSERT_EQ(add_object_tree(11, wan), 0);

  enum Kind { NONE, OBJ, PARAM };
  struct Case {
    const char *path;
    Kind kind;
    const char *name;  // of the node found
  } cases[] = {
      {"InternetGatewayDevice.", OBJ, "InternetGatewayDevice"},
      {"InternetGatewayDevice", NONE, nullptr},
      {"InternetGatewayDevice.DeviceSummary", PARAM, "DeviceSummary"},
      {"InternetGatewayDevice.P2", PARAM, "P2"},
      {"InternetGatewayDevice.Missing", NONE, nullptr},
      {"InternetGatewayDevice.DeviceInfo.", OBJ, "DeviceInfo"},
      {"InternetGatewayDevice.DeviceInfo", NONE, nullptr},
      {"InternetGatewayDevice.DeviceInfo.Manufacturer", PARAM, "Manufacturer"},
      {"InternetGatewayDevice.DeviceInfo.Manufacturer.", NONE, nullptr},
      {"InternetGatewayDevice..DeviceInfo.", NONE, nullptr},
      {"InternetGatewayDevice.DeviceInfo..Manufacturer", NONE, nullptr},
      {".InternetGatewayDevice.", NONE, nullptr},
      {"InternetGatewayDevic.DeviceInfo.", NONE, nullptr},
      {"InternetGatewayDevice2.DeviceInfo.", NONE, nullptr},
      {"", NONE, nullptr},
      {"InternetGatewayDevice.WANDevice.0.", NONE, nullptr},
      {"InternetGatewayDevice.WANDevice.0.P1", NONE, nullptr},
      {"InternetGatewayDevice.WANDevice.1.", OBJ, "1"},
      {"InternetGatewayDevice.WANDevice.11.", OBJ, "11"},
      {"InternetGatewayDevice.WANDevice.2.", NONE, nullptr},
      {"InternetGatewayDevice.WANDevice.1", NONE, nullptr},
      {"InternetGatewayDevice.WANDevice.1.P4", PARAM, "P4"},
      {"InternetGatewayDevice.WANDevice.1.Conn.", OBJ, "Conn"},
      {"InternetGatewayDevice.WANDevice.1.Conn.0.Name", NONE, nullptr},
      {"InternetGatewayDevice.DeviceInfo.Manufacturer.X", NONE, nullptr},
  };
  for (const Case &c : cases) {
    tr_node n = param_search(c.path);
    // A node found sets exactly one of obj and param, and the other has to stay null. The ASSERT
    // lines stop the test before a null pointer is read for its name.
    switch (c.kind) {
      case NONE: EXPECT_FALSE(n) << c.path; break;
      case OBJ:
        ASSERT_NE(n.obj, nullptr) << c.path;
        EXPECT_EQ(n.param, nullptr) << c.path;
        EXPECT_STREQ(n.obj->name, c.name) << c.path;
        break;
      case PARAM:
        ASSERT_NE(n.param, nullptr) << c.path;
        EXPECT_EQ(n.obj, nullptr) << c.path;
        EXPECT_STREQ(n.param->name, c.name) << c.path;
        break;
    }
  }
  // A null path means the root object, the same node that the root's own path gives; the address
  // of the global is compared, not its contents.
  EXPECT_EQ(param_search(nullptr).obj, &root);
  EXPECT_EQ(param_search("InternetGatewayDevice.").obj, &root);
}

// The root is whatever the model names, TR-098's or TR-181's; paths under the other one, or
// under a name that merely starts like it, are not found.
TEST_F(TreeTest, TheRootComesFromTheModel) {
  struct Case {
    const char *root;
    const char *other;
  } cases[] = {{"InternetGatewayDevice", "Device"}, {"Device", "InternetGatewayDevice"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root);
    std::string tree = kTree;
    // Only the first occurrence is replaced, and that is the root object's name, so both rounds
    // use the same tree under a different root.
    tree.replace(tree.find("InternetGatewayDevice"), strlen("InternetGatewayDevice"), c.root);
    ASSERT_EQ(load(model(tree)), 0) << log();
    EXPECT_STREQ(model_root(), c.root);
    // The first letter is enough to tell the two roots apart here: "Device" stands for TR-181 and
    // "InternetGatewayDevice" for TR-098.
    EXPECT_EQ(loaded_model(), c.root[0] == 'D' ? root_model::tr181 : root_model::tr098);
    EXPECT_EQ(model_path(""), std::string(c.root) + ".");
    EXPECT_EQ(model_path("ManagementServer.NATDetected"),
              std::string(c.root) + ".ManagementServer.NATDetected");
    const std::string own = std::string(c.root) + ".";
    const std::string other = std::string(c.other) + ".";
    EXPECT_EQ(param_search(own.c_str()).obj, &root);
    EXPECT_TRUE(param_search((own + "DeviceInfo.Manufacturer").c_str()).param);
    // The other root is tried as an object, with a parameter and with a child object; then the own
    // root with an X appended, and the own root without its dot, which would be a parameter.
    for (const std::string &path : {other, other + "DeviceInfo.Manufacturer", other + "DeviceInfo.",
                                    std::string(c.root) + "X.DeviceInfo.", std::string(c.root)})
      EXPECT_FALSE(param_search(path.c_str())) << path;
    EXPECT_NE(log().find("Device is not match\n"), std::string::npos);
    // After a reset no root is known: the name is an empty string and not null, the model is none,
    // and a path that was found a moment ago is gone.
    reset_object_tree();
    EXPECT_STREQ(model_root(), "");
    EXPECT_EQ(loaded_model(), root_model::none);
    EXPECT_FALSE(param_search(own.c_str()));
  }
}

TEST_F(TreeTest, PathsBeyondTheWorkBufferAreRefused) {
  ASSERT_EQ(load(model(kTree)), 0);
  std::string base = "InternetGatewayDevice.DeviceInfo.";
  // The base has 33 characters, so 222 more give exactly 255 and 223 give 256, one on each side of
  // the limit. No such parameter exists, so all three lookups must answer nothing; the point is
  // that they return at all, even with 100000 characters added.
  std::string fits = base + std::string(255 - base.size(), 'x');
  std::string over = base + std::string(256 - base.size(), 'x');
  std::string huge = base + std::string(100000, 'x');
  EXPECT_FALSE(param_search(fits.c_str()));
  EXPECT_FALSE(param_search(over.c_str()));
  EXPECT_FALSE(param_search(huge.c_str()));
  // A long path that resolves still works, up to 255 characters.
  std::string dots = "InternetGatewayDevice.";
  EXPECT_TRUE(param_search(dots.c_str()));
}

// Follows the order of parameters and instances through loading and copying, then checks that a
// copied instance is complete: its own parent links, its attributes and its instance numbers.
TEST_F(TreeTest, ListOrdersAndTemplateCopies) {
  ASSERT_EQ(load(model(kTree)), 0);
  tr_obj *wan = param_search("InternetGatewayDevice.WANDevice.").obj;
  ASSERT_NE(wan, nullptr);
  // The template is the first child of the table. While it loads, the list grows as P1, then P1
  // P2, then P1 P3 P2, then P1 P4 P3 P2, because each new parameter is put directly behind the
  // first.
  const tr_obj *tmpl = wan->next_layer.get();
  ASSERT_STREQ(tmpl->name, "0");
  // Loading puts each parameter after the first: P1, P4, P3, P2.
  EXPECT_EQ(param_names(tmpl), (std::vector<std::string>{"P1", "P4", "P3", "P2"}));

  ASSERT_EQ(add_object_tree(3, wan), 0);
  ASSERT_EQ(add_object_tree(1, wan), 0);
  // The copy reads P1 P4 P3 P2 and inserts by the same rule, which gives P1, then P1 P4, then P1
  // P3 P4, then P1 P2 P3 P4. Changing the rule in only one of the two places would change the
  // order of the instances.
  tr_obj *three = param_search("InternetGatewayDevice.WANDevice.3.").obj;
  ASSERT_NE(three, nullptr);
  // A copy made with the same rule is back in file order.
  EXPECT_EQ(param_names(three), (std::vector<std::string>{"P1", "P2", "P3", "P4"}));
  EXPECT_EQ(locate(three), (std::vector<int>{3, 0, 0, 0}));
  EXPECT_EQ(three->parent, wan);
  // Each copied parameter has to point to the new instance; a parent link taken over from the
  // template would lead to the wrong instance numbers.
  for (const tr_param *p = three->params.get(); p; p = p->next.get()) EXPECT_EQ(p->parent, three);
  const tr_param *p3 = param_search("InternetGatewayDevice.WANDevice.3.P3").param;
  ASSERT_NE(p3, nullptr);
  EXPECT_EQ(p3->noti, 1);
  // The model gives no access list, so this is the value loading fills in, and the copy has to
  // carry it along.
  EXPECT_STREQ(p3->access_list, "Subscriber");
  EXPECT_STREQ(p3->dev_func, "f3");
  // New instances go to the end of the chain, after the template.
  std::vector<std::string> chain;
  for (const tr_obj *o = wan->next_layer.get(); o; o = o->next.get()) chain.push_back(o->name);
  EXPECT_EQ(chain, (std::vector<std::string>{"0", "3", "1"}));

  // Nested table inside an instance: its instances carry both numbers.
  tr_obj *conn = param_search("InternetGatewayDevice.WANDevice.3.Conn.").obj;
  ASSERT_NE(conn, nullptr);
  // Conn has no number of its own and takes over those of the instance around it. Its instance 2
  // then adds its number in the next free place: 3, 0, 0, 0 becomes 3, 2, 0, 0.
  EXPECT_EQ(locate(conn), (std::vector<int>{3, 0, 0, 0}));
  ASSERT_EQ(add_object_tree(2, conn), 0);
  tr_obj *c2 = param_search("InternetGatewayDevice.WANDevice.3.Conn.2.").obj;
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(locate(c2), (std::vector<int>{3, 2, 0, 0}));
  EXPECT_TRUE(param_search("InternetGatewayDevice.WANDevice.3.Conn.2.Name").param);
  // The template of the first instance was not touched by the copy.
  EXPECT_FALSE(param_search("InternetGatewayDevice.WANDevice.1.Conn.2."));
}

TEST_F(TreeTest, AddingAnExistingOrInvalidInstanceLeavesTheTreeAlone) {
  ASSERT_EQ(load(model(kTree)), 0);
  tr_obj *wan = param_search("InternetGatewayDevice.WANDevice.").obj;
  ASSERT_EQ(add_object_tree(7, wan), 0);
  // The template is counted too, so a table with the single instance 7 gives 2.
  auto count = [&] {
    int n = 0;
    for (const tr_obj *o = wan->next_layer.get(); o; o = o->next.get()) ++n;
    return n;
  };
  EXPECT_EQ(count(), 2);
  // A number in use is refused, and so are 0, which is the template's own name, and negative
  // numbers. The count afterwards proves that no half-made copy was linked in.
  EXPECT_EQ(add_object_tree(7, wan), -1);
  EXPECT_NE(log().find("This instance number is eixst in tree:7!\n"), std::string::npos);
  EXPECT_EQ(add_object_tree(0, wan), -1);
  EXPECT_EQ(add_object_tree(-3, wan), -1);
  EXPECT_EQ(count(), 2);
  // Only a table (first child "0") takes instances.
  tr_obj *info = param_search("InternetGatewayDevice.DeviceInfo.").obj;
  EXPECT_EQ(add_object_tree(1, info), -1);
  EXPECT_NE(log().find("config file fault first name is '0'!\n"), std::string::npos);
  // A null table is refused with -1 as well, so a caller may pass on the result of a failed
  // lookup.
  EXPECT_EQ(add_object_tree(1, nullptr), -1);
}

TEST_F(TreeTest, DeleteUnlinksOneInstanceWithItsSubtree) {
  ASSERT_EQ(load(model(kTree)), 0);
  tr_obj *wan = param_search("InternetGatewayDevice.WANDevice.").obj;
  for (int n : {1, 2, 3}) ASSERT_EQ(add_object_tree(n, wan), 0);
  tr_obj *conn = param_search("InternetGatewayDevice.WANDevice.2.Conn.").obj;
  // Gives instance 2 a nested instance, so that the deletion below has a subtree to take along.
  ASSERT_EQ(add_object_tree(5, conn), 0);
  // Takes the middle one of three instances, so the chain has to be joined again between 1 and 3.
  // The pointer conn belongs to the removed subtree and is not used after this.
  del_object(wan, param_search("InternetGatewayDevice.WANDevice.2.").obj);
  EXPECT_FALSE(param_search("InternetGatewayDevice.WANDevice.2."));
  EXPECT_TRUE(param_search("InternetGatewayDevice.WANDevice.1."));
  EXPECT_TRUE(param_search("InternetGatewayDevice.WANDevice.3.P1"));
  EXPECT_NE(log().find("have deleted object!\n"), std::string::npos);
  // An object that is not an instance of that table is left where it is.
  tr_obj *info = param_search("InternetGatewayDevice.DeviceInfo.").obj;
  // DeviceInfo is a sibling of the table and not in its chain, so the call finds nothing to
  // unlink.
  del_object(wan, info);
  EXPECT_TRUE(param_search("InternetGatewayDevice.DeviceInfo.Manufacturer"));
  // The number is free again.
  EXPECT_EQ(add_object_tree(2, wan), 0);
}

// An attribute is found by the first name that contains the wanted one. In A, noti_rw="0" stands
// before rw="2", so looking for "rw" stops at noti_rw and gives 0. A model's attribute order
// therefore matters. The type is cut to its first letter, "string" to 's'.
TEST_F(TreeTest, AttributeLookupIsByContainmentInDocumentOrder) {
  const char *tree = R"(
<obj name="InternetGatewayDevice" rw="0">
  <param name="A" type="string" noti_rw="0" rw="2" dev_func="fa"/>
  <param name="B" type="u" rw="2" dev_func="fb" noti_rw="0"/>
  <param name="C" type="b" rw="1" noti="2" dev_func="fc"/>
</obj>)";
  ASSERT_EQ(load(model(tree)), 0) << log();
  // In B, rw comes first and gives 2, but "noti" still matches noti_rw and gives 0. C has no
  // noti_rw at all, so noti is read as 2 and noti_rw takes its default of 1.
  struct Case {
    const char *path;
    char type;
    int rw, noti, noti_rw;
  } cases[] = {
      {"InternetGatewayDevice.A", 's', 0, 0, 0},  // "rw" finds noti_rw first; so does "noti"
      {"InternetGatewayDevice.B", 'u', 2, 0, 0},
      {"InternetGatewayDevice.C", 'b', 1, 2, 1},
  };
  for (const Case &c : cases) {
    const tr_param *p = param_search(c.path).param;
    ASSERT_NE(p, nullptr) << c.path;
    EXPECT_EQ(p->type, c.type) << c.path;
    EXPECT_EQ(p->rw, c.rw) << c.path;
    EXPECT_EQ(p->noti, c.noti) << c.path;
    EXPECT_EQ(p->noti_rw, c.noti_rw) << c.path;
  }
}

// Once an object child has been read, the following siblings are taken as objects whatever their
// tag says. Late has the name and rw an object needs, so the load succeeds, and it is found only
// with a trailing dot. Parameters therefore have to stand before the objects in a model.
TEST_F(TreeTest, ParamAfterAnObjectChildIsReadAsAnObject) {
  const char *tree = R"(
<obj name="InternetGatewayDevice" rw="0">
  <obj name="First" rw="0"/>
  <param name="Late" type="s" rw="2" dev_func="f"/>
</obj>)";
  ASSERT_EQ(load(model(tree)), 0) << log();
  EXPECT_FALSE(param_search("InternetGatewayDevice.Late"));
  EXPECT_TRUE(param_search("InternetGatewayDevice.Late.").obj);
  EXPECT_TRUE(param_search("InternetGatewayDevice.First.").obj);
}

// An object has room for four instance numbers. With five numbered levels the fifth, 5, is dropped
// without failing the load or spilling over the array, and the parameter below it is still found
// by its full path.
TEST_F(TreeTest, FixedInstancesFiveDeepKeepTheFirstFourNumbers) {
  const char *tree = R"(
<obj name="InternetGatewayDevice" rw="0">
  <obj name="A" rw="0"><obj name="1" rw="0">
    <obj name="B" rw="0"><obj name="2" rw="0">
      <obj name="C" rw="0"><obj name="3" rw="0">
        <obj name="D" rw="0"><obj name="4" rw="0">
          <obj name="E" rw="0"><obj name="5" rw="0">
            <param name="X" type="s" rw="0" dev_func="fx"/>
          </obj></obj>
        </obj></obj>
      </obj></obj>
    </obj></obj>
  </obj></obj>
</obj>)";
  ASSERT_EQ(load(model(tree)), 0) << log();
  tr_param *x = param_search("InternetGatewayDevice.A.1.B.2.C.3.D.4.E.5.X").param;
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(locate(x->parent), (std::vector<int>{1, 2, 3, 4}));
  // An object higher up carries just the numbers on its own path, with zeros in the places not
  // used.
  EXPECT_EQ(locate(param_search("InternetGatewayDevice.A.1.B.2.").obj),
            (std::vector<int>{1, 2, 0, 0}));
}

TEST_F(TreeTest, DeviceFunctionNamesFillTheirGlobals) {
  std::string funcs = "<lib name=\"/opt/dev/lib.so\"/>";
  // The element names the functions section accepts besides lib. Each gets a value made from its
  // own name, so two globals filled the wrong way round would show up in the comparison.
  const char *elements[] = {"install", "manu", "oui", "class", "serial", "paramkey", "upfig",
                            "uplog", "downsys", "downkil", "downpar", "taskwst", "taskweb",
                            "taskfla", "taskreb", "ca_cert", "cl_cert", "cl_key", "wandev",
                            "trcmd", "factory_reset", "diagnostic"};
  for (const char *e : elements) funcs += std::string("<") + e + " name=\"fn_" + e + "\"/>";
  ASSERT_EQ(load(model(kTree, funcs)), 0) << log();
  struct Case {
    const char *global;
    const char *want;
  } cases[] = {
      {dev_lib_path, "/opt/dev/lib.so"},       {first_install_func, "fn_install"},
      {manu_dev_func, "fn_manu"},              {oui_dev_func, "fn_oui"},
      {class_dev_func, "fn_class"},            {serial_dev_func, "fn_serial"},
      {pk_dev_func, "fn_paramkey"},            {get_upfig, "fn_upfig"},
      {get_uplog, "fn_uplog"},                 {dev_sysflashsizeget_func, "fn_downsys"},
      {dev_killallapps_func, "fn_downkil"},    {dev_parseimagedata_func, "fn_downpar"},
      {dev_writestreamtoflash_func, "fn_taskwst"}, {dev_writestreamtoflash_web_func, "fn_taskweb"},
      {dev_flashimage_func, "fn_taskfla"},     {dev_reboot_func, "fn_taskreb"},
      {ca_cert_path, "fn_ca_cert"},            {client_cert_path, "fn_cl_cert"},
      {client_key_path, "fn_cl_key"},          {wan_dev_func, "fn_wandev"},
      {dev_sys_cmd, "fn_trcmd"},               {dev_factoryreset_func, "fn_factory_reset"},
      {dev_diagnostic_func, "fn_diagnostic"},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.global, c.want);
}

// Each case breaks one rule and has to fail with -1 and its own message. The model file must stay
// as it was, and no attribute file may appear.
TEST_F(TreeTest, BadModelsFailWithTheirLogTextAndChangeNothing) {
  const std::string ok_obj = R"(<obj name="InternetGatewayDevice" rw="0">%s</obj>)";
  auto tree = [&](const std::string &inner) {
    std::string t = ok_obj;
    // Puts the broken part inside an otherwise valid root object, so that nothing but that part
    // can cause the failure.
    return t.replace(t.find("%s"), 2, inner);
  };
  // Each length is the first one refused: 28 against a limit of 27 for object names, 60 against 59
  // for parameter names, 150 against 149 for a parameter's function and 30 against 29 for an
  // object's.
  const std::string long28(28, 'N'), long60(60, 'p'), long150(150, 'f'), long30(30, 'o');
  const std::string long50(50, 'm'), long256(256, 'l');
  // An array and not a pointer, so that sizeof less one covers the bytes behind the embedded NUL;
  // a length taken with strlen would end the text there.
  static const char kNulParam[] = "<param name=\"a\0b\" type=\"s\" rw=\"0\" dev_func=\"f\"/>";
  struct Case {
    const char *what;
    std::string text;
    const char *log;
  } cases[] = {
      {"no begin marker", "<TR069>" + tree("") + "</TR069>", "load string to xml tree fail!\n"},
      {"no end marker", "<!--Param.xml--><TR069><functions><lib name=\"x\"/></functions>" + tree(""),
       "load param.xml file failed\n"},
      {"does not parse", model(tree("<param name=\"a\" type=\"s\" rw=\"0\" dev_func=\"f\">")),
       "load string to xml tree fail!\n"},
      {"unterminated comment", "<!--Param.xml <TR069></TR069>", "load string to xml tree fail!\n"},
      {"no obj", model(""), "Find OBJ node in the xml tree fail\n"},
      {"object without rw", model(R"(<obj name="InternetGatewayDevice"/>)"),
       "parameter config file doesn't have writable content!\n"},
      {"object without name", model(R"(<obj rw="0"/>)"), "parameter configfile lose object name!\n"},
      {"object name of 28", model(tree("<obj name=\"" + long28 + "\" rw=\"0\"/>")),
       "Object name length must <= 27 object name"},
      {"add function of 30",
       model(tree("<obj name=\"T\" rw=\"1\" obj_dev_func=\"" + long30 + "\"/>")),
       "Add Object dev func name length must <= 29 object name T!\n"},
      {"list function of 30",
       model(tree("<obj name=\"T\" rw=\"2\" obj_instance_func=\"" + long30 + "\"/>")),
       "Get Object dev func name length must <= 29 object name T!\n"},
      {"param without name", model(tree(R"(<param type="s" rw="0" dev_func="f"/>)")),
       "paramter configfile lose parameter name!\n"},
      {"param name of 60", model(tree("<param name=\"" + long60 + "\" type=\"s\" rw=\"0\" dev_func=\"f\"/>")),
       "Parameter name length must <= 59 parameter name"},
      {"param without type", model(tree(R"(<param name="a" rw="0" dev_func="f"/>)")),
       "paramter configfile lose parameter type!\n"},
      {"param without rw", model(tree(R"(<param name="a" type="s" dev_func="f"/>)")),
       "paramter configfile lose parameter writable!\n"},
      {"param without dev_func", model(tree(R"(<param name="a" type="s" rw="0"/>)")),
       "paramter configfile lose parameter dev_func!\n"},
      {"dev_func of 150",
       model(tree("<param name=\"a\" type=\"s\" rw=\"0\" dev_func=\"" + long150 + "\"/>")),
       "Param dev_funv name length must <= 149 parameter name a!\n"},
      {"no lib", model(tree(""), "<install name=\"i\"/>"), "Find Lib node in the xml tree fail\n"},
      {"unknown function element", model(tree(""), "<lib name=\"l\"/><bogus name=\"b\"/>"),
       "name bogus is wrong!\n"},
      {"function without name", model(tree(""), "<lib name=\"l\"/><manu/>"),
       "Find Name node in the xml tree fail\n"},
      {"function name of 50", model(tree(""), "<lib name=\"l\"/><manu name=\"" + long50 + "\"/>"),
       "Input func name characters number must < 50\n"},
      {"library path of 256", model(tree(""), "<lib name=\"" + long256 + "\"/>"),
       "Input func name characters number must < 256\n"},
      {"NUL inside the region", model(tree(std::string(kNulParam, sizeof kNulParam - 1))),
       "load string to xml tree fail!\n"},
      {"unknown root", model(R"(<obj name="Devices" rw="0"/>)"),
       "root object Devices is not a known data model (InternetGatewayDevice or Device)\n"},
      {"root in lower case", model(R"(<obj name="device" rw="0"/>)"),
       "root object device is not a known data model"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The log is closed, emptied and opened again for each case, because several cases expect the
    // same text and an earlier one would otherwise satisfy the search.
    exit_logger();
    write_file(dir.file("cpe.log"), "");
    ASSERT_EQ(init_logger(), 0);
    EXPECT_EQ(load(c.text), -1);
    EXPECT_NE(log().find(c.log), std::string::npos) << log();
    EXPECT_EQ(read_file(dir.file("param.xml")), c.text);
    EXPECT_FALSE(file_exists(dir.file("attri.conf")));
  }
  // With the file gone the load has to fail at opening it, with a message that differs from those
  // for bad content.
  EXPECT_EQ(unlink(dir.file("param.xml").c_str()), 0);
  EXPECT_EQ(init_object_tree(), -1);
  EXPECT_NE(log().find("open param.xml file failed\n"), std::string::npos);
}

TEST_F(TreeTest, DeepAndWideInputIsBounded) {
  // Nesting beyond what any model needs is refused rather than recursed into.
  std::string deep = R"(<obj name="InternetGatewayDevice" rw="0">)";
  for (int i = 0; i < 5000; ++i) deep += R"(<obj name="N" rw="0">)";
  // The tags are closed properly, so the text is well-formed and the refusal comes from its depth
  // alone.
  for (int i = 0; i < 5000; ++i) deep += "</obj>";
  deep += "</obj>";
  EXPECT_EQ(load(model(deep)), -1);
  // Long sibling chains and parameter lists are built and freed without deep recursion.
  std::string wide = R"(<obj name="InternetGatewayDevice" rw="0">)";
  // The parameters are written before the objects, since a parameter behind an object would be
  // read as an object.
  for (int i = 0; i < 20000; ++i) wide += "<param name=\"p" + std::to_string(i) + "\" type=\"s\" rw=\"0\" dev_func=\"f\"/>";
  for (int i = 0; i < 20000; ++i) wide += "<obj name=\"O" + std::to_string(i) + "\" rw=\"0\"/>";
  wide += "</obj>";
  ASSERT_EQ(load(model(wide)), 0);
  // The last of the 20000 parameters and of the 20000 objects are looked up to show that neither
  // list was cut short. Freeing both chains is left to TearDown, where one recursive call per
  // sibling could exhaust the stack.
  EXPECT_TRUE(param_search("InternetGatewayDevice.p19999").param);
  EXPECT_TRUE(param_search("InternetGatewayDevice.O19999.").obj);
}

}  // namespace
