// The event list core: raising, re-raising and deleting events.
#include "event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Unlike a comparison by code and key alone, this one includes the reported mark, which the
// re-raising test depends on.
struct seen {
  std::string code, key;
  int reported;
  bool operator==(const seen &o) const {
    return code == o.code && key == o.key && reported == o.reported;
  }
};

// Copies the list under its lock; the strings are the caller's own, so they stay valid when nodes
// are deleted.
std::vector<seen> events() {
  std::vector<seen> out;
  pthread_mutex_lock(&event_list_lock);
  for (event_node *n = event_list_head.next; n != &event_list_head; n = n->next)
    out.push_back({n->event_code, n->command_key, n->reported});
  pthread_mutex_unlock(&event_list_lock);
  return out;
}

// Sets the mark directly, which lets a test reach the reported state without running a session.
void mark_all_reported() {
  pthread_mutex_lock(&event_list_lock);
  for (event_node *n = event_list_head.next; n != &event_list_head; n = n->next) n->reported = 1;
  pthread_mutex_unlock(&event_list_lock);
}

class EventList : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(init_event_list(), 0); }
  void TearDown() override { init_event_list(); }
};

TEST_F(EventList, AddKeepsOrderAndOneEventPerCode) {
  EXPECT_EQ(add_event("1 BOOT", ""), 0);
  EXPECT_EQ(add_event("M Reboot", "key-1"), 0);
  // A null key is stored as an empty one, and raising the code again succeeds without a second
  // entry.
  EXPECT_EQ(add_event("4 VALUE CHANGE", nullptr), 0);
  EXPECT_EQ(add_event("4 VALUE CHANGE", ""), 0);
  EXPECT_EQ(add_event("M Reboot", "key-2"), 0) << "the first CommandKey stays";
  EXPECT_EQ(events(), (std::vector<seen>{{"1 BOOT", "", 0}, {"M Reboot", "key-1", 0},
                                         {"4 VALUE CHANGE", "", 0}}));
}

TEST_F(EventList, RaisingAReportedEventClearsItsMarkInPlace) {
  add_event("1 BOOT", "");
  add_event("2 PERIODIC", "");
  mark_all_reported();
  EXPECT_EQ(add_event("2 PERIODIC", "other"), 0);
  // Only the mark of the raised event goes back to 0. Its place and its empty key stay, so "other"
  // is dropped, and "1 BOOT" remains reported.
  EXPECT_EQ(events(), (std::vector<seen>{{"1 BOOT", "", 1}, {"2 PERIODIC", "", 0}}));
}

TEST_F(EventList, DeleteByCode) {
  add_event("M RETRY CONNECT", "");
  add_event("6 CONNECTION REQUEST", "");
  EXPECT_EQ(del_event("M RETRY CONNECT"), 0);
  // Deleting reports -1 when no event has the code, so the second attempt shows that the first
  // removed it.
  EXPECT_EQ(del_event("M RETRY CONNECT"), -1);
  EXPECT_EQ(del_event(nullptr), -1);
  EXPECT_EQ(events(), (std::vector<seen>{{"6 CONNECTION REQUEST", "", 0}}));
  EXPECT_EQ(del_event("6 CONNECTION REQUEST"), 0);
  EXPECT_TRUE(events().empty());
}

// The two fields treat long text differently: a code of 65 characters is refused, while a key of
// 100 is cut to 34 and the event is still added. Events are found by code, so a shortened key does
// not stop a later deletion.
TEST_F(EventList, FixedWidthFields) {
  std::string code64(64, 'c'), code65(65, 'c');
  EXPECT_EQ(add_event(code64.c_str(), ""), 0);
  EXPECT_EQ(add_event(code65.c_str(), ""), -1) << "a cut code could not be deleted again";
  std::string key(100, 'k');
  EXPECT_EQ(add_event("7 TRANSFER COMPLETE", key.c_str()), 0);
  auto list = events();
  // The two accepted events only: the refused code must leave no entry.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].code, code64);
  EXPECT_EQ(list[1].key, std::string(34, 'k'));
}

}  // namespace
