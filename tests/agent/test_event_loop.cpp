#include "event_loop.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "agent_conf.h"
#include "comm.h"
#include "event.h"
#include "global_res.h"
#include "init.h"
#include "logger.h"
#include "soapgen.h"
#include "test_util.h"

namespace {

class EventLoopTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedLog log{dir};
  void SetUp() override {
    snprintf(agent_conf_path, sizeof agent_conf_path, "%s", dir.file("agent.conf").c_str());
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(init_event_list(), 0);
  }
  void TearDown() override {
    init_event_list();
  }
};

TEST_F(EventLoopTest, NextPeriodicInstant) {
  long now = time(nullptr);
  struct Case {
    long t_offset;  // reference time relative to now
    int interval;
    long expect_offset_min, expect_offset_max;  // a second of slack for the clock
  } cases[] = {
      {0, 60, 0, 0},        // t = now
      {90, 60, 30, 30},     // 90 s ahead, interval 60: 30 s from now
      {60, 60, 0, 0},       // exactly one interval ahead: now
      {30, 60, 30, 30},     // less than an interval ahead: t
      {300, 60, 60, 60},    // t - 4 intervals = now + 60 ... c = 5: t - 4v
      {-10, 60, 50, 50},    // in the past: the next instant after now
      {-120, 60, 0, 0},     // exactly on an instant in the past
  };
  for (const Case &c : cases) {
    set_g_period_time(static_cast<int>(now + c.t_offset));
    set_g_period_iv(c.interval);
    long first = init_first_time();
    long base = time(nullptr);
    // The clock may have ticked between the two reads.
    EXPECT_GE(first - now, c.expect_offset_min - (base - now)) << c.t_offset;
    EXPECT_LE(first - now, c.expect_offset_max + (base - now) + 1) << c.t_offset;
  }
  // A reference on 2001-01-01 with an hourly interval lands on the next full hour.
  set_g_period_time(978307200);
  set_g_period_iv(3600);
  long first = init_first_time();
  EXPECT_EQ(first % 3600, 0);
  EXPECT_GE(first, static_cast<long>(time(nullptr)) - 1);
  EXPECT_LE(first - time(nullptr), 3600);
  // No interval: nothing to schedule, and no division by zero.
  set_g_period_iv(0);
  EXPECT_LE(init_first_time() - time(nullptr), 1);
}

TEST_F(EventLoopTest, OnlyUnreportedEventsOpenASession) {
  EXPECT_EQ(check_event(), -1) << "empty list";
  ASSERT_EQ(add_event("1 BOOT", ""), 0);
  EXPECT_EQ(check_event(), 0);
  event_list_head.next->reported = 1;
  EXPECT_EQ(check_event(), -1) << "reported only";
  // Raised again while in flight: reported again, and it survives the response.
  ASSERT_EQ(add_event("1 BOOT", ""), 0);
  ASSERT_EQ(add_event("4 VALUE CHANGE", ""), 0);
  event_list_head.prev->reported = 1;
  modify_event_list();
  ASSERT_NE(event_list_head.next, &event_list_head);
  EXPECT_STREQ(event_list_head.next->event_code, "1 BOOT");
  EXPECT_EQ(event_list_head.next->next, &event_list_head);
}

TEST_F(EventLoopTest, SettingsComeFromAgentConf) {
  write_file(agent_conf_path, "u\n\n\n1\n600\n0000-00-00T00:00:00\n\n7547\n\n\n5\nrk\n1\n");
  ASSERT_EQ(init_iv(), 0);
  EXPECT_EQ(get_g_period_enable(), 1);
  EXPECT_EQ(get_g_period_iv(), 600);
  EXPECT_EQ(get_g_period_time(), 978307200) << "the zero date stands for 2001-01-01";
  EXPECT_EQ(max_try_time, 5);
  EXPECT_EQ(flag_reboot, 1);
  EXPECT_STREQ(reboot_cmd_key, "rk");

  write_file(agent_conf_path, "u\n\n\n1\n600\nnot a time\n\n7547\n\n\n5\n\n0\n");
  EXPECT_EQ(init_iv(), -1);
  unlink(agent_conf_path);
  testing::internal::CaptureStdout();
  EXPECT_EQ(init_iv(), -1);
  testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

TEST_F(EventLoopTest, RetryWaitLeavesTheEventListFree) {
  ASSERT_EQ(add_event("M RETRY CONNECT", ""), 0);
  retry_interval = 2;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_EQ(check_event(), 0);
    done = true;
  });
  // While the retry wait runs, another thread can raise an event.
  while (!done) {
    if (pthread_mutex_trylock(&event_list_lock) == 0) {
      pthread_mutex_unlock(&event_list_lock);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(done) << "the list was held through the whole wait";
  EXPECT_EQ(add_event("4 VALUE CHANGE", ""), 0);
  waiter.join();
  retry_interval = 0;
}

}  // namespace
