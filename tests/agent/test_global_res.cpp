#include "global_res.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> got_signal{0};
void on_usr1(int) { got_signal = 1; }

TEST(GlobalRes, PostSignalReachesTheThreadAndRefusesNone) {
  EXPECT_EQ(post_signal(pthread_t{}, SIGUSR1), -1);

  struct sigaction sa {};
  sa.sa_handler = on_usr1;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  std::atomic<bool> ready{false}, stop{false};
  std::thread t([&] {
    ready = true;
    while (!stop && got_signal == 0) std::this_thread::yield();
  });
  while (!ready) std::this_thread::yield();
  EXPECT_EQ(post_signal(t.native_handle(), SIGUSR1), 0);
  stop = true;
  t.join();
  EXPECT_EQ(got_signal.load(), 1);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(GlobalRes, TryTimeAccessors) {
  inform_retry = 5;
  ASSERT_EQ(init_try_time(), 0);
  EXPECT_EQ(inform_retry, 0);
  set_max_try_time(7);
  EXPECT_EQ(get_max_try_time(), 7);
  EXPECT_EQ(max_try_time, 7);
}

TEST(GlobalRes, ResetSysSemForgetsLeftoverPosts) {
  ASSERT_EQ(sem_init(&SEM_SEND, 0, 0), 0);
  ASSERT_EQ(sem_init(&SEM_RECV, 0, 0), 0);
  ASSERT_EQ(sem_init(&SEM_HANDLER_ABORT, 0, 0), 0);
  ASSERT_EQ(sem_init(&SEM_INFORM, 0, 0), 0);
  sem_post(&SEM_SEND);
  sem_post(&SEM_RECV);
  sem_post(&SEM_HANDLER_ABORT);
  sem_post(&SEM_INFORM);
  EXPECT_EQ(reset_sys_sem(), 0);
  int v = -1;
  for (sem_t *s : {&SEM_SEND, &SEM_RECV, &SEM_HANDLER_ABORT}) {
    sem_getvalue(s, &v);
    EXPECT_EQ(v, 0);
  }
  sem_getvalue(&SEM_INFORM, &v);
  EXPECT_EQ(v, 1) << "SEM_INFORM is never reset";
}

TEST(GlobalRes, CurrentTimeIsNow) {
  long before = static_cast<long>(time(nullptr));
  long t = dev_get_cur_time();
  EXPECT_GE(t, before);
  EXPECT_LE(t, static_cast<long>(time(nullptr)));
}

}  // namespace
