/*
 * Checks the ACS requests that act on the device itself: Reboot, FactoryReset and ScheduleInform,
 * along with the flag file of the factory reset. A request goes in as XML, and the tests then look
 * at the response and at what it left behind: stored settings, queued tasks or raised events.
 * Handlers return 0 even when they refuse a request, so a refusal is visible only as a fault code
 * in the response. The response document is a global, so it is reset before a further request in
 * the same test. Scheduled events arrive later and are awaited through SEM_INFORM.
 */
#include "device_control.h"

#include <gtest/gtest.h>
#include <semaphore.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "agent_conf.h"
#include "event.h"
#include "factory_reset.h"
#include "global_res.h"
#include "methods_fixture.h"

namespace {

struct seen {
  std::string code, key;
  bool operator==(const seen &o) const { return code == o.code && key == o.key; }
};

// Holds the lock for the whole walk, as a scheduled event may be added meanwhile. The texts are
// copied, so the result outlives a later init_event_list().
std::vector<seen> events() {
  std::vector<seen> out;
  pthread_mutex_lock(&event_list_lock);
  for (event_node *n = event_list_head.next; n != &event_list_head; n = n->next)
    out.push_back({n->event_code, n->command_key});
  pthread_mutex_unlock(&event_list_lock);
  return out;
}

// sem_timedwait takes an absolute time, so a retry after a signal keeps the first deadline and
// does not lengthen the wait. False means the time ran out.
bool wait_inform(int seconds) {
  timespec until {};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += seconds;
  while (sem_timedwait(&SEM_INFORM, &until) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Starts each test from known settings, an empty event list and a semaphore at 0. The base class
// is set up first and torn down last, because the steps here build on it.
class DeviceControlTest : public MethodsTest {
 protected:
  void SetUp() override {
    MethodsTest::SetUp();
    ASSERT_EQ(init_event_list(), 0);
    sem_init(&SEM_INFORM, 0, 0);
    agent_conf conf {};
    snprintf(conf.acs_url, sizeof conf.acs_url, "http://127.0.0.1:7547/acs");
    // A recognisable earlier key, so a refused Reboot can be shown to have left it in place.
    snprintf(conf.reboot_cmd_key, sizeof conf.reboot_cmd_key, "old");
    conf.max_try_time = 3;
    ASSERT_EQ(set_agent_conf(&conf), 0);
  }
  void TearDown() override {
    init_event_list();
    MethodsTest::TearDown();
  }
  // Reads the stored settings anew on each call, so a check sees what the handler saved and not an
  // earlier copy.
  agent_conf conf() {
    agent_conf c {};
    EXPECT_EQ(get_agent_conf(&c), 0);
    return c;
  }
};

TEST_F(DeviceControlTest, RebootRecordsTheKeyAndQueuesTheTask) {
  // An ordinary key, an empty one and one of 32 characters, the longest accepted; the next test
  // shows 33 being refused.
  for (const std::string &key : {std::string("reboot-42"), std::string(""), std::string(32, 'k')}) {
    SCOPED_TRACE(key);
    // A dev_reboot left from the previous key would satisfy the task check even if this request
    // queued nothing.
    init_task_list();
    xmlroot.reset();
    ASSERT_EQ(call(process_reboot, "<cwmp:Reboot><CommandKey>" + key + "</CommandKey></cwmp:Reboot>"), 0);
    std::string r = response();
    EXPECT_NE(r.find("<cwmp:RebootResponse />"), std::string::npos) << r;
    EXPECT_TRUE(schema_valid(r));
    EXPECT_EQ(conf().flag_reboot, 1);
    EXPECT_EQ(conf().reboot_cmd_key, key);
    // Storing the key must not disturb the other settings, such as the ACS address.
    EXPECT_EQ(std::string(conf().acs_url), "http://127.0.0.1:7547/acs");
    EXPECT_EQ(tasks(), std::vector<std::string>{"dev_reboot"});
  }
}

TEST_F(DeviceControlTest, RebootFaultsLeaveTheSettingsAlone) {
  struct Case {
    std::string request;
    int code;
  };
  const Case cases[] = {
      {"<cwmp:Reboot></cwmp:Reboot>", 9002},
      {"<cwmp:Reboot><CommandKey>" + std::string(33, 'k') + "</CommandKey></cwmp:Reboot>", 9003},
  };
  for (const Case &c : cases) {
    xmlroot.reset();
    ASSERT_EQ(call(process_reboot, c.request), 0);
    EXPECT_EQ(fault_code(), c.code);
  }
  EXPECT_EQ(conf().flag_reboot, 0);
  EXPECT_STREQ(conf().reboot_cmd_key, "old");
  EXPECT_TRUE(tasks().empty());
  // Without readable settings.
  unlink(agent_conf_path);
  xmlroot.reset();
  ASSERT_EQ(call(process_reboot, "<cwmp:Reboot><CommandKey>x</CommandKey></cwmp:Reboot>"), 0);
  EXPECT_EQ(fault_code(), 9002);
  EXPECT_TRUE(tasks().empty());
}

TEST_F(DeviceControlTest, FactoryResetQueuesItsTask) {
  // This handler is called directly and not through call(), so the response header has to be made
  // first.
  ASSERT_NE(gen_xml_header(), nullptr);
  ASSERT_EQ(process_factoryreset(), 0);
  std::string r = response();
  EXPECT_NE(r.find("<cwmp:FactoryResetResponse />"), std::string::npos) << r;
  EXPECT_TRUE(schema_valid(r));
  EXPECT_EQ(tasks(), std::vector<std::string>{"factory_reset"});
}

TEST_F(DeviceControlTest, ScheduleInformRaisesItsEventAfterTheDelay) {
  // The shorter delay fires first, each with its own key.
  ASSERT_EQ(call(process_schedule_inform, "<cwmp:ScheduleInform><DelaySeconds>3</DelaySeconds>"
                                          "<CommandKey>later</CommandKey></cwmp:ScheduleInform>"), 0);
  // Kept now because the reset below discards the document. It is checked only at the end, after
  // the timed part.
  std::string r = response();
  xmlroot.reset();
  ASSERT_EQ(call(process_schedule_inform, "<cwmp:ScheduleInform>\n <DelaySeconds> 0</DelaySeconds>\n"
                                          " <CommandKey>now</CommandKey>\n</cwmp:ScheduleInform>"), 0);
  ASSERT_TRUE(wait_inform(5));
  // The request sent second, with delay 0, arrives first and alone. Its delay text has a leading
  // space, which is accepted.
  EXPECT_EQ(events(), (std::vector<seen>{{"M ScheduleInform", "now"}}));
  // The first event is reported and acknowledged before the second fires.
  init_event_list();
  ASSERT_TRUE(wait_inform(10));
  EXPECT_EQ(events(), (std::vector<seen>{{"M ScheduleInform", "later"}}));
  EXPECT_NE(r.find("<cwmp:ScheduleInformResponse />"), std::string::npos) << r;
  EXPECT_TRUE(schema_valid(r));
}

TEST_F(DeviceControlTest, ScheduleInformFaults) {
  // Missing, empty, negative and non-numeric values, then the limits: 2147483648 is one above the
  // largest signed 32-bit number, the long run of digits overflows 64 bits as well, and the last
  // key is one character too long.
  const std::vector<std::string> bad = {
      "<cwmp:ScheduleInform/>",
      "<cwmp:ScheduleInform><DelaySeconds>5</DelaySeconds></cwmp:ScheduleInform>",
      "<cwmp:ScheduleInform><CommandKey>k</CommandKey></cwmp:ScheduleInform>",
      "<cwmp:ScheduleInform><DelaySeconds></DelaySeconds><CommandKey>k</CommandKey></cwmp:ScheduleInform>",
      "<cwmp:ScheduleInform><DelaySeconds>-5</DelaySeconds><CommandKey>k</CommandKey></cwmp:ScheduleInform>",
      "<cwmp:ScheduleInform><DelaySeconds>5s</DelaySeconds><CommandKey>k</CommandKey></cwmp:ScheduleInform>",
      "<cwmp:ScheduleInform><DelaySeconds>2147483648</DelaySeconds><CommandKey>k</CommandKey></cwmp:ScheduleInform>",
      "<cwmp:ScheduleInform><DelaySeconds>99999999999999999999999999999999999999</DelaySeconds>"
      "<CommandKey>k</CommandKey></cwmp:ScheduleInform>",
      "<cwmp:ScheduleInform><DelaySeconds>5</DelaySeconds><CommandKey>" + std::string(33, 'k') +
          "</CommandKey></cwmp:ScheduleInform>",
  };
  for (const std::string &request : bad) {
    SCOPED_TRACE(request);
    xmlroot.reset();
    ASSERT_EQ(call(process_schedule_inform, request), 0);
    EXPECT_EQ(fault_code(), 9003) << response();
    EXPECT_TRUE(schema_valid(response()));
  }
  EXPECT_FALSE(wait_inform(1));
  EXPECT_TRUE(events().empty());
}

TEST_F(DeviceControlTest, FrConfIsReplacedWholeNeverRewrittenInPlace) {
  const std::string path = fr_conf_path;
  // The order of these two reads matters: the first creates the file and returns 0, so the second
  // finds it empty and returns -2.
  EXPECT_EQ(read_fr_conf(path.c_str()), 0);   // missing: created empty
  EXPECT_EQ(read_fr_conf(path.c_str()), -2);  // empty
  ASSERT_EQ(write_fr_conf(path.c_str(), 1), 0);
  // The flag is stored as the digit character, padded with zero bytes to four, not as a binary
  // integer.
  EXPECT_EQ(read_file(path), std::string("1\0\0\0", 4));
  EXPECT_EQ(read_fr_conf(path.c_str()), 1);
  // A second name for the old file keeps its content: the new flag is a new file renamed
  // over the old one, so no moment exists where the flag file is empty.
  const std::string old = path + ".old";
  // A hard link shares the file itself, so a rewrite in place would change what the old name
  // reads.
  ASSERT_EQ(link(path.c_str(), old.c_str()), 0);
  ASSERT_EQ(write_fr_conf(path.c_str(), 0), 0);
  EXPECT_EQ(read_file(path), std::string("0\0\0\0", 4));
  EXPECT_EQ(read_file(old), std::string("1\0\0\0", 4));
  // No other name starting with fr.conf may remain in the directory, so a temporary file under
  // such a name has to be gone after the rename.
  for (const auto &e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    EXPECT_TRUE(e.path().string() == path || e.path().string() == old ||
                e.path().filename().string().rfind("fr.conf", 0) != 0)
        << e.path();
  EXPECT_EQ(read_fr_conf(path.c_str()), 0);
}

}  // namespace
