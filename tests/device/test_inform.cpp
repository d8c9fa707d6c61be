// The Inform built from the reference gateway: allocation failures, the tree lock, a changed
// parameter carried by an unanswered Inform, and the Fault that stands in for an Inform.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "TRF_param.h"
#include "changed_param.h"
#include "dev_func.h"
#include "event.h"
#include "global_res.h"
#include "inform.h"
#include "init.h"
#include "logger.h"
#include "soapgen.h"
#include "test_util.h"

#include "failing_new.h"

namespace {

const std::string kChanged = "InternetGatewayDevice.ManagementServer.PeriodicInformInterval";

bool lock_is_free(pthread_mutex_t &m) {
  if (pthread_mutex_trylock(&m) != 0) return false;
  pthread_mutex_unlock(&m);
  return true;
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class InformTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};

  void SetUp() override {
    unsetenv("GWDEVICE_DEFAULTS");
    snprintf(param_conf_path, sizeof param_conf_path, "%s", GWDEVICE_PARAM_XML);
    snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
    snprintf(log_file_path, sizeof log_file_path, "%s", dir.file("cpe.log").c_str());
    def_level = 4;
    log_out_mode = 1;
    ASSERT_EQ(init_logger(), 0);
    xml_init();
    ASSERT_EQ(init_object_tree(), 0) << log();
    ASSERT_EQ(dev_func(dev_factoryreset_func), 0);
    ASSERT_EQ(init_event_list(), 0);
    ASSERT_EQ(init_changed_param_name_list(), 0);
    ASSERT_EQ(add_event("1 BOOT", ""), 0);
    inform_retry = 0;
  }
  void TearDown() override {
    fail_after = -1;
    xmlroot.reset();
    have_soap_head = 0;
    header_id_val[0] = '\0';
    init_changed_param_name_list();
    init_event_list();
    reset_object_tree();
    exit_logger();
    log_out_mode = 0;
  }
  std::string log() { return read_file(dir.file("cpe.log")); }
  // One Inform as the session handler starts it; the message built.
  std::string inform(int *rc) {
    xmlroot.reset();
    if (gen_xml_header() == nullptr) return "<no header>";
    *rc = init_inform();
    return serialise(xmlroot.get());
  }
};

TEST_F(InformTest, AllocationFailuresGiveTheFaultAndLeaveNoLockHeld) {
  ASSERT_EQ(add_changed_param(kChanged.c_str()), 0);
  bool built = false, event_line = false, param_line = false;
  int failures = 0;
  for (long n = 0; n < 2000 && !built; ++n) {
    SCOPED_TRACE(n);
    exit_logger();
    write_file(dir.file("cpe.log"), "");
    ASSERT_EQ(init_logger(), 0);
    int rc = -9;
    xmlroot.reset();
    ASSERT_NE(gen_xml_header(), nullptr);
    fail_after = n;
    try {
      rc = init_inform();
    } catch (...) {
      fail_after = -1;
      ADD_FAILURE() << "an exception left init_inform";
    }
    bool none_failed = fail_after != -1;  // the build needed fewer than n + 1 allocations
    fail_after = -1;
    std::string message = serialise(xmlroot.get());
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(lock_is_free(event_list_lock));
    EXPECT_TRUE(lock_is_free(changed_param_name_list_lock));
    EXPECT_TRUE(lock_is_free(tree_lock));
    if (message.find("<cwmp:Inform>") != std::string::npos) {
      built = none_failed;  // a shortage the device got over leaves the Inform whole
      continue;
    }
    // The shortage shows as the Part's allocation line or as the failure of the device call
    // that met it; either way the collection ends with the Fault.
    ++failures;
    EXPECT_NE(message.find("<FaultCode>9002</FaultCode>"), std::string::npos) << message;
    std::string text = log();
    event_line |= text.find("Malloc memory for info.event._ptr failed!\n") != std::string::npos;
    param_line |= text.find("Malloc memory for info.para_list._ptr failed!\n") != std::string::npos;
    EXPECT_TRUE(text.find("Malloc memory for info.event._ptr failed!\n") != std::string::npos ||
                text.find("Malloc memory for info.para_list._ptr failed!\n") != std::string::npos ||
                text.find("Invoke get_deviceid_struct failed.\n") != std::string::npos ||
                text.find("Invoke del_dll_func failed.\n") != std::string::npos ||
                text.find("Get_parameter's type and value failed!") != std::string::npos)
        << text;
  }
  EXPECT_TRUE(built) << "an Inform once the allocations suffice";
  EXPECT_GT(failures, 0);
  // Both of the builder's own allocations were among those that failed.
  EXPECT_TRUE(event_line);
  EXPECT_TRUE(param_line);
}

TEST_F(InformTest, ParameterChangedAgainWhileItsInformWentUnansweredIsListedOnce) {
  ASSERT_EQ(add_changed_param(kChanged.c_str()), 0);
  int rc = -9;
  std::string first = inform(&rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(count_of(first, kChanged), 1u) << first;
  // It changes again; the session then fails, and the next Inform carries both reports.
  ASSERT_EQ(add_changed_param(kChanged.c_str()), 0);
  std::string second = inform(&rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(count_of(second, kChanged), 1u) << second;
  EXPECT_NE(second.find("cwmp:ParameterValueStruct[8]"), std::string::npos) << second;
  // The answer to it clears both.
  ASSERT_EQ(flush_changed_param_list(), 0);
  std::string third = inform(&rc);
  EXPECT_EQ(count_of(third, kChanged), 0u) << third;
}

TEST_F(InformTest, FaultInPlaceOfTheInformCarriesNoEarlierId) {
  // An ID left over from a message of an earlier session.
  snprintf(header_id_val, sizeof header_id_val, "%s", "transfercomplete");
  have_soap_head = 1;
  snprintf(manu_dev_func, sizeof manu_dev_func, "%s", "gw_no_such_function");
  int rc = -9;
  std::string message = inform(&rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(message.find("<FaultCode>9002</FaultCode>"), std::string::npos) << message;
  EXPECT_EQ(message.find("cwmp:ID"), std::string::npos) << message;
  EXPECT_EQ(message.find("transfercomplete"), std::string::npos) << message;
}

TEST_F(InformTest, ValuesAreReadUnderTheTreeLock) {
  // Objects are added and deleted under the tree lock by other threads: the Inform waits.
  ASSERT_EQ(pthread_mutex_lock(&tree_lock), 0);
  std::atomic<bool> done{false};
  int rc = -9;
  std::string message;
  std::thread builder([&] {
    message = inform(&rc);
    done = true;
  });
  // The collection reaches the values only after the events and the changed list.
  for (int i = 0; i < 2000 && log().find("param_size = ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  pthread_mutex_unlock(&tree_lock);
  builder.join();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(message.find("<cwmp:Inform>"), std::string::npos);
}

}  // namespace
