// The device-library interface and instance fetching against purpose-built libraries: one that
// works, one that lacks functions, one whose functions fail or answer odd results.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "dev_func.h"
#include "init.h"
#include "logger.h"
#include "test_util.h"

namespace {

// Exercises the agent's device-library calls and its start-up loading of table rows, using small
// fixture libraries in place of a real device. A test writes a model that names a library, lets
// init_object_tree build the tree from it, then looks at the tree, the log or the record the
// library keeps of its last call. That record is reached through a symbol in the library itself,
// so this layout must match the library's own field for field. Paths, log settings and the tree
// are process globals, which the fixture points at a temporary directory and resets afterwards.
struct call_record {
  int calls;
  int operation;
  int locate[4];
  int locate_given;
  char text[256];
  int number;
};

// Wraps a tree in the smallest model used here: the library to load, one install function, and the
// objects under test.
std::string model(const char *lib, const std::string &tree) {
  return std::string("<!--Param.xml-->\n<TR069><functions><lib name=\"") + lib +
         "\"/><install name=\"fx_install\"/></functions><tree>" + tree + "</tree></TR069>";
}

class LoaderTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};
  // Stays null when SetUp stops early; TearDown runs even then and checks it before closing.
  void *ok_lib = nullptr;
  call_record *last = nullptr;

  void SetUp() override {
    snprintf(param_conf_path, sizeof param_conf_path, "%s", dir.file("param.xml").c_str());
    snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
    snprintf(log_file_path, sizeof log_file_path, "%s", dir.file("cpe.log").c_str());
    def_level = 4;
    log_out_mode = 1;
    ASSERT_EQ(init_logger(), 0);
    // Held open so that what the library records survives the agent's close.
    ok_lib = dlopen(FIXTURE_OK, RTLD_NOW);
    ASSERT_NE(ok_lib, nullptr) << dlerror();
    // dlopen maps a library once and counts its users, so this address is the very object that
    // calls made by the agent write to.
    last = static_cast<call_record *>(dlsym(ok_lib, "fx_last_call"));
    ASSERT_NE(last, nullptr);
    // The record is static data of the library and may still hold the calls of an earlier test if
    // the library stayed mapped.
    memset(last, 0, sizeof *last);
  }
  // last points into the library and is invalid once the handle is closed. The logger goes last,
  // so that the steps before it can still log.
  void TearDown() override {
    reset_object_tree();
    if (ok_lib != nullptr) dlclose(ok_lib);
    exit_logger();
    log_out_mode = 0;
  }
  std::string log() { return read_file(dir.file("cpe.log")); }
  // Returns the start's own result instead of asserting on it, so that a test can expect a refused
  // model as well as a good one.
  int load(const char *lib, const std::string &tree) {
    write_file(dir.file("param.xml"), model(lib, tree));
    return init_object_tree();
  }
  // Walks the first child and then its siblings in list order. The "0" row template is an ordinary
  // child here and shows up in the result.
  static std::vector<std::string> children(const tr_obj *o) {
    std::vector<std::string> names;
    for (const tr_obj *c = o->next_layer.get(); c; c = c->next.get()) names.push_back(c->name);
    return names;
  }
};

TEST_F(LoaderTest, CallsPassOperationValueAndACopyOfTheInstanceNumbers) {
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", FIXTURE_OK);
  int locate[4] = {3, 7, 0, 0};
  char text[DEV_TEXT_SIZE] = {};
  ASSERT_EQ(call_dev_func("fx_text", 0, text, locate), 0);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(last->operation, 0);
  EXPECT_EQ(std::vector<int>(last->locate, last->locate + 4), (std::vector<int>{3, 7, 0, 0}));
  // The library changes the numbers it is handed. Were the caller's array passed straight through,
  // a later call with the same locate would address another instance.
  EXPECT_EQ(locate[0], 3) << "the device wrote on its own copy";
  ASSERT_EQ(call_dev_func("fx_text", 1, const_cast<char *>("written"), locate), 0);
  EXPECT_STREQ(last->text, "written");
  int n = 0;
  ASSERT_EQ(call_dev_func("fx_int", 0, &n, nullptr), 0);
  EXPECT_EQ(n, -42);
  EXPECT_EQ(last->locate_given, 0) << "no instance numbers: a null pointer";
  n = 1;
  ASSERT_EQ(call_dev_func("fx_int", 1, &n, nullptr), 0);
  EXPECT_EQ(last->number, 1);
  // dev_func passes no value and hands back the function's own result, so 1 here is an answer and
  // not a failure.
  EXPECT_EQ(dev_func("fx_install"), 1);
}

TEST_F(LoaderTest, DeviceResultsPassThrough) {
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", FIXTURE_ODD);
  struct Case {
    const char *fn;
    int result;
  } cases[] = {{"fx_invalid", -2},      {"fx_reboot_needed", 1}, {"fx_diagnostics_needed", 2},
               {"fx_bootstrap_needed", 3}, {"fx_unknown", 7}};
  // Results reach the caller unchanged, with no mapping or clamping: even the 7 of fx_unknown
  // arrives as 7.
  for (const Case &c : cases) {
    int v = 0;
    EXPECT_EQ(call_dev_func(c.fn, 1, &v, nullptr), c.result) << c.fn;
  }
  EXPECT_EQ(dev_func("fx_install"), 5);
}

TEST_F(LoaderTest, TablesGetTheInstancesTheDeviceReports) {
  // Empty has no template and room for no rows, and names a function the library does not have.
  // The load succeeds only because that function is never looked up.
  const char *tree = R"(
<obj name="InternetGatewayDevice" rw="0">
  <obj name="T" rw="2" max="4" obj_dev_func="fx_add" obj_instance_func="fx_list_2_0_5">
    <obj name="0" rw="0">
      <param name="P" type="s" rw="2" dev_func="fx_text"/>
      <obj name="Inner" rw="2" max="2" obj_instance_func="fx_list_nested">
        <obj name="0" rw="0"><param name="Q" type="i" rw="0" dev_func="fx_int"/></obj>
      </obj>
    </obj>
  </obj>
  <obj name="Empty" rw="2" max="0" obj_instance_func="fx_no_such_function"/>
</obj>)";
  ASSERT_EQ(load(FIXTURE_OK, tree), 0) << log();
  tr_obj *t = param_search("InternetGatewayDevice.T.").obj;
  ASSERT_NE(t, nullptr);
  // The zero the device reports between 2 and 5 marks no instance; the "0" in this list is the
  // template from the model.
  EXPECT_EQ(children(t), (std::vector<std::string>{"0", "2", "5"}));
  // Tables inside the new instances are filled too, with the parent's number in locate.
  EXPECT_TRUE(param_search("InternetGatewayDevice.T.2.Inner.21.Q").param);
  EXPECT_TRUE(param_search("InternetGatewayDevice.T.5.Inner.51.Q").param);
  // A nested row's locate holds the numbers of the path from the outside in, 5 for T and 51 for
  // Inner, with zeros in the unused places.
  tr_obj *inner = param_search("InternetGatewayDevice.T.5.Inner.51.").obj;
  EXPECT_EQ(std::vector<int>(inner->locate, inner->locate + 4), (std::vector<int>{5, 51, 0, 0}));
  // The template's own nested table is never asked for.
  tr_obj *tmpl_inner = t->next_layer->next_layer.get();
  ASSERT_STREQ(tmpl_inner->name, "Inner");
  EXPECT_EQ(children(tmpl_inner), (std::vector<std::string>{"0"}));

  // The table's device function adds with the table's numbers.
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", FIXTURE_OK);
  // Operation 0 on a table's function adds a row, and the device picks the number and writes it
  // here. The tree learns of the row only through the separate add_object_tree call.
  int number = 0;
  ASSERT_EQ(call_dev_func(t->obj_dev_func, 0, &number, t->locate), 0);
  EXPECT_EQ(number, 9);
  EXPECT_EQ(add_object_tree(number, t), 0);
}

// Which tables are asked for their rows at start: the writable ones (rw 2), and the read-only
// ones (rw 0) that name a list function, whose rows the ACS may read but not add or delete.
TEST_F(LoaderTest, ReadOnlyTablesWithAListFunctionGetTheirRowsToo) {
  // Each string is only the opening tag of the table; the loop appends the template row and the
  // closing tags of T and the root. With rw 1 the list function is named but not asked, so just
  // the template remains.
  const struct {
    const char *table;
    std::vector<std::string> children;
  } cases[] = {
      {R"(<obj name="T" rw="2" max="4" obj_instance_func="fx_list_2_0_5">)", {"0", "2", "5"}},
      {R"(<obj name="T" rw="0" max="4" obj_instance_func="fx_list_2_0_5">)", {"0", "2", "5"}},
      {R"(<obj name="T" rw="0" max="4">)", {"0"}},
      {R"(<obj name="T" rw="1" max="4" obj_instance_func="fx_list_2_0_5">)", {"0"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.table);
    std::string tree = std::string(R"(<obj name="InternetGatewayDevice" rw="0">)") + c.table +
                       R"(<obj name="0" rw="0"><param name="P" type="s" rw="0" dev_func="fx_text"/></obj></obj></obj>)";
    ASSERT_EQ(load(FIXTURE_OK, tree), 0) << log();
    tr_obj *t = param_search("InternetGatewayDevice.T.").obj;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(children(t), c.children);
    // The tree is shared by the whole process, so it is emptied before the next model is loaded.
    reset_object_tree();
  }
  // A read-only object that is no table (no "0" template) is never asked.
  ASSERT_EQ(load(FIXTURE_OK, R"(<obj name="InternetGatewayDevice" rw="0"><obj name="O" rw="0" max="4" obj_instance_func="fx_list_2_0_5"><param name="P" type="s" rw="0" dev_func="fx_text"/></obj></obj>)"), 0) << log();
  EXPECT_TRUE(children(param_search("InternetGatewayDevice.O.").obj).empty());
}

TEST_F(LoaderTest, BadInstanceListsFailTheStart) {
  struct Case {
    const char *what;
    const char *lib;
    const char *list_fn;
    // Fragments that must each appear somewhere in the log. They run from the cause, such as the
    // repeated number, to the message of the outer step that gave up.
    std::vector<const char *> logs;
  } cases[] = {
      {"repeated number", FIXTURE_ODD, "fx_list_repeats", {"This instance number is eixst in tree:3!\n", "add object 3 fail!\n", "init multi object fail!\n"}},
      {"negative number", FIXTURE_ODD, "fx_list_negative", {"add object -4 fail!\n", "init multi object fail!\n"}},
      {"function fails", FIXTURE_ODD, "fx_list_fails", {"call vendor device func fail!\n", "get instance_num fail!\n"}},
      {"function missing", FIXTURE_MISSING, "fx_list_2_0_5", {"undefined symbol: fx_list_2_0_5", "get instance_num fail!\n"}},
      {"library missing", "/nonexistent/libdevice.so", "fx_list_2_0_5", {"cannot open shared object file", "init multi object fail!\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string tree = std::string(R"(<obj name="InternetGatewayDevice" rw="0"><obj name="T" rw="2" max="4" obj_instance_func=")") +
                       c.list_fn + R"("><obj name="0" rw="0"/></obj></obj>)";
    EXPECT_EQ(load(c.lib, tree), -1);
    for (const char *l : c.logs) EXPECT_NE(log().find(l), std::string::npos) << l;
    // A start that fails must stop before the attribute file is written.
    EXPECT_FALSE(file_exists(dir.file("attri.conf")));
  }
}

TEST_F(LoaderTest, LibraryAndModelOthersCouldChangeAreRefused) {
  const std::string tree = R"(<obj name="InternetGatewayDevice" rw="0"/>)";
  // The fixture is copied so that its mode can be changed freely. Loading the copy at 0755 first
  // shows that it works, so each refusal below comes from the one thing the case changes.
  std::string copy = dir.file("libdevice.so");
  write_file(copy, read_file(FIXTURE_OK));
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  ASSERT_EQ(load(copy.c_str(), tree), 0) << log();
  reset_object_tree();
  const struct {
    // A null lib stands for the copied library, whose path is known only at run time.
    const char *what, *lib;
    mode_t lib_mode, model_mode;
    std::string log;
  } cases[] = {
      {"relative path", "libdevice.so", 0755, 0644, "device library libdevice.so refused: not an absolute path\n"},
      {"group-writable library", nullptr, 0775, 0644, "device library " + copy + " refused: writable by group or others\n"},
      {"world-writable library", nullptr, 0757, 0644, "refused: writable by group or others\n"},
      {"group-writable model", nullptr, 0755, 0664, dir.file("param.xml") + " refused: writable by group or others\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(copy.c_str(), c.lib_mode), 0);
    write_file(dir.file("param.xml"), model(c.lib ? c.lib : copy.c_str(), tree));
    // Set after the write, so that neither the umask nor write_file decides the mode being tested.
    ASSERT_EQ(chmod(dir.file("param.xml").c_str(), c.model_mode), 0);
    EXPECT_EQ(init_object_tree(), -1);
    EXPECT_NE(log().find(c.log), std::string::npos) << log();
    reset_object_tree();
  }
}

TEST_F(LoaderTest, LibraryLackingAFunctionFailsOnlyThatCall) {
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", FIXTURE_MISSING);
  char text[DEV_TEXT_SIZE] = {};
  EXPECT_EQ(call_dev_func("fx_text", 0, text, nullptr), 0);
  EXPECT_STREQ(text, "partial");
  int n = 0;
  // Functions are looked up one by one when called, so a library without fx_int still serves
  // fx_text, and only this call fails.
  EXPECT_EQ(call_dev_func("fx_int", 0, &n, nullptr), -1);
  EXPECT_EQ(dev_func("fx_install"), -1);
  EXPECT_NE(log().find("undefined symbol: fx_int"), std::string::npos);
}

}  // namespace
