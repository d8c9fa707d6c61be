// The device-library calls against a library every machine has: the C library stands in for
// a device whose functions exist or not. Purpose-built device libraries are in tests/device.
#include "dev_func.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "TRF_param.h"
#include "init.h"
#include "logger.h"
#include "test_util.h"

namespace {

class DevFuncTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedLog scoped_log{dir};
  void SetUp() override {
    ASSERT_TRUE(scoped_log.ok());
  }
  void TearDown() override {
    reset_object_tree();
  }
  std::string log() { return read_file(dir.file("cpe.log")); }
};

TEST_F(DevFuncTest, LibraryAndFunctionFailuresAreLoggedWithTheLoaderText) {
  struct Case {
    const char *lib, *func;
    const char *log;  // part of the loader's text
  } cases[] = {
      {"/nonexistent/libdevice.so", "getpid", "cannot open shared object file"},
      {"libc.so.6", "no_such_device_function", "undefined symbol: no_such_device_function"},
      {"libc.so.6", "", "no device function configured"},
      {"", "getpid", "no device library configured"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.lib) + " " + c.func);
    snprintf(dev_lib_path, sizeof dev_lib_path, "%s", c.lib);
    int n = 0;
    char buf[8] = {};
    EXPECT_EQ(call_dev_func(c.func, 0, &n, nullptr), -1);
    EXPECT_EQ(dev_func(c.func), -1);
    EXPECT_EQ(dev_object_func(c.func, &n, nullptr, 1), -1);
    EXPECT_EQ(dev_pointer_func(c.func, buf), -1);
    EXPECT_EQ(dev_buffer_func(c.func, buf, sizeof buf), -1);
    EXPECT_EQ(dev_parse_func(c.func, buf, sizeof buf, 0), -1);
    EXPECT_NE(log().find(c.log), std::string::npos) << log();
  }
}

TEST_F(DevFuncTest, FunctionResultComesBack) {
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", "libc.so.6");
  EXPECT_EQ(dev_func("getpid"), static_cast<int>(getpid()));
  dev_library lib;
  ASSERT_TRUE(lib.ok());
  EXPECT_NE(lib.symbol("getpid"), nullptr);
  EXPECT_EQ(lib.symbol("no_such_device_function"), nullptr);
}

TEST_F(DevFuncTest, HeldLibraryServesOnlyThePathItWasOpenedBy) {
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", "libc.so.6");
  ASSERT_EQ(hold_dev_library(), 0);
  EXPECT_EQ(dev_func("getpid"), static_cast<int>(getpid()));
  // Another model names another library: calls go to it, not to the one still held.
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", "/nonexistent/libdevice.so");
  EXPECT_EQ(dev_func("getpid"), -1);
  EXPECT_EQ(hold_dev_library(), -1);
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", "libc.so.6");
  EXPECT_EQ(hold_dev_library(), 0);
  EXPECT_EQ(dev_func("getpid"), static_cast<int>(getpid()));
  release_dev_library();
}

}  // namespace
