/*
 * Exercises the buffer queue with two lists, a and b, that hand the same buffers to each other.
 * Buffers come into being through queue_create, leave a list by get_buf_fn or node_move and join
 * one by append_buf_fn, and the tests follow them by count, order and content. The list is a C
 * struct of function pointers, so each call names the list twice, as the holder of the pointer and
 * as the argument. A buffer taken with get_buf_fn is in neither list until it is appended again.
 */
#include "qbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

class QbufTest : public ::testing::Test {
 protected:
  // Zeroed at first, with null function pointers, so init_list_member has to run before any call
  // through them.
  qbuf_list a{}, b{};
  void SetUp() override {
    ASSERT_EQ(init_list_member(&a), 0);
    ASSERT_EQ(init_list_member(&b), 0);
  }
  void TearDown() override {
    a.queue_destroy(&a);
    b.queue_destroy(&b);
  }
};

TEST_F(QbufTest, FreshQueueHoldsWhatWasCreatedAndOthersNone) {
  ASSERT_EQ(a.queue_create(&a, QBUF_COUNT), 0);
  EXPECT_EQ(a.node_num(&a), QBUF_COUNT);
  EXPECT_EQ(b.node_num(&b), 0);
  for (int i = 0; i < QBUF_COUNT; ++i) {
    qbuf *buf = a.get_buf_fn(&a);
    ASSERT_NE(buf, nullptr);
    EXPECT_STREQ(buf->get_data(buf), "") << "a new buffer holds the empty text";
    b.append_buf_fn(&b, buf);
  }
  EXPECT_EQ(a.node_num(&a), 0);
  EXPECT_EQ(b.node_num(&b), QBUF_COUNT);
}

TEST_F(QbufTest, EmptyQueueGivesNothingAndMoveFailsWithoutTouchingTarget) {
  EXPECT_EQ(a.get_buf_fn(&a), nullptr);
  EXPECT_EQ(a.node_num(&a), 0);
  ASSERT_EQ(b.queue_create(&b, 2), 0);
  // The source list is empty, so there is no buffer to move and the target keeps its two.
  EXPECT_EQ(a.node_move(&a, &b), -1);
  EXPECT_EQ(b.node_num(&b), 2);
  EXPECT_EQ(a.node_num(&a), 0);
}

TEST_F(QbufTest, BuffersLeaveInTheOrderTheyEntered) {
  ASSERT_EQ(a.queue_create(&a, 4), 0);
  std::vector<qbuf *> order;
  for (int i = 0; i < 4; ++i) {
    qbuf *buf = a.get_buf_fn(&a);
    ASSERT_NE(buf, nullptr);
    std::string text = "msg" + std::to_string(i);
    buf->copy_to_data(buf, text.c_str());
    order.push_back(buf);
    b.append_buf_fn(&b, buf);
  }
  // Moving keeps the order too.
  ASSERT_EQ(b.node_move(&b, &a), 0);
  // Second of two moves. Each takes the oldest buffer, so a now holds msg0 and msg1, and b starts
  // with msg2.
  ASSERT_EQ(b.node_move(&b, &a), 0);
  for (int i = 2; i < 4; ++i) EXPECT_EQ(b.get_buf_fn(&b), order[i]);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(a.get_buf_fn(&a), order[i]);
  for (qbuf *buf : order) a.append_buf_fn(&a, buf);
}

TEST_F(QbufTest, CopiesAreCutToTheirBuffers) {
  ASSERT_EQ(a.queue_create(&a, 1), 0);
  qbuf *buf = a.get_buf_fn(&a);
  ASSERT_NE(buf, nullptr);
  std::string huge(QBUF_DATA_SIZE + 100, 'x');
  buf->copy_to_data(buf, huge.c_str());
  // The text stops one short of the buffer size because the last byte is needed for the
  // terminator.
  EXPECT_EQ(strlen(buf->data), static_cast<size_t>(QBUF_DATA_SIZE - 1));

  char small[8];
  buf->copy_from_data(buf, small, sizeof small);
  // Seven characters and the terminator fill the 8 bytes.
  EXPECT_STREQ(small, "xxxxxxx");
  buf->copy_to_data(buf, "hi");
  buf->copy_from_data(buf, small, sizeof small);
  EXPECT_STREQ(small, "hi");
  a.append_buf_fn(&a, buf);
}

TEST_F(QbufTest, ResetLockFreesAMutexLeftLocked) {
  ASSERT_EQ(a.queue_create(&a, 1), 0);
  // A thread stopped while it held the queue's mutex.
  pthread_mutex_lock(&a.mutex);
  // Ownership of the mutex is lost with the reset, so there is no unlock to match the lock above.
  ASSERT_EQ(a.reset_lock(&a), 0);
  EXPECT_EQ(a.node_num(&a), 1);
  // And an unlocked one survives a reset as well.
  ASSERT_EQ(a.reset_lock(&a), 0);
  EXPECT_NE(a.get_buf_fn(&a), nullptr);
  EXPECT_EQ(a.node_num(&a), 0);
}

TEST_F(QbufTest, ConcurrentProducersAndConsumersLoseNoBuffer) {
  ASSERT_EQ(a.queue_create(&a, QBUF_COUNT), 0);
  auto shuffle = [this] {
    for (int i = 0; i < 20000; ++i) {
      // A buffer is moved back only if this thread moved one over. Which buffer returns does not
      // matter, since the threads work on the same two lists.
      if (a.node_move(&a, &b) == 0) b.node_move(&b, &a);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(shuffle);
  for (auto &t : threads) t.join();
  // How the buffers are spread over the lists depends on timing; only the sum is fixed.
  EXPECT_EQ(a.node_num(&a) + b.node_num(&b), QBUF_COUNT);
}

}  // namespace
