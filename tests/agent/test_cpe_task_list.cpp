/*
 * Checks the list of pending device tasks: the order it keeps, the files that carry work over a
 * restart, and what start-up makes of those files. The list and both file paths are globals, so
 * the fixture points the paths into a temporary directory and empties the list around each test.
 * Tests compare the live list, read through kinds(), with the exact bytes on disk, built through
 * task_file(). The start-up test for dl.conf also involves the event and request lists, where a
 * finished transfer has to show up.
 */
#include "cpe_task_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cpe_req_list.h"
#include "event.h"
#include "init.h"
#include "logger.h"
#include "test_util.h"

namespace {

// Walks the circular list from its head node until it comes round again. A null next pointer means
// the list was never initialised, and following it would crash.
std::vector<std::string> kinds() {
  std::vector<std::string> out;
  if (cpe_task_list_head.next == nullptr) return out;
  for (task_node *n = cpe_task_list_head.next; n != &cpe_task_list_head; n = n->next)
    out.emplace_back(n->name);
  return out;
}

// Builds the expected file image: a 4-byte count in host byte order, then fixed-size records. The
// count is passed apart from the names so that a case can claim two records and supply one.
std::string task_file(std::vector<std::string> names, int32_t count) {
  std::string s(reinterpret_cast<const char *>(&count), 4);
  for (const auto &n : names) {
    // Zeroed first, so the bytes behind the name are known and the whole file can be compared;
    // copying one byte less than the field keeps the terminator.
    task_record r{};
    strncpy(r.name, n.c_str(), sizeof r.name - 1);
    s.append(reinterpret_cast<const char *>(&r), sizeof r);
  }
  return s;
}

// The directory is declared before the store and the log because both are built from it, and
// members are destroyed in reverse order.
class TaskListTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};
  ScopedLog log{dir};
  void SetUp() override {
    snprintf(task_conf_path, sizeof task_conf_path, "%s", dir.file("tasklist_conf.conf").c_str());
    snprintf(dl_conf_path, sizeof dl_conf_path, "%s", dir.file("dl.conf").c_str());
    ASSERT_TRUE(log.ok());
    init_task_list();
  }
  void TearDown() override {
    init_task_list();
  }
};

// The order follows the kind, not just the time of adding: in the last row the reboot is added
// first and still ends up last. Adding an upload twice succeeds both times but leaves one entry.
TEST_F(TaskListTest, OrderOfKinds) {
  struct Case {
    std::vector<const char *> added;
    std::vector<std::string> order;
  } cases[] = {
      {{"dev_reboot", "factory_reset", "dev_diagnostic"}, {"factory_reset", "dev_diagnostic", "dev_reboot"}},
      {{"dev_diagnostic", "trf_upload", "dev_reboot"}, {"trf_upload", "dev_diagnostic", "dev_reboot"}},
      {{"trf_upload", "trf_upload"}, {"trf_upload"}},
      {{"dev_reboot", "trf_upload", "factory_reset"}, {"trf_upload", "factory_reset", "dev_reboot"}},
  };
  for (const Case &c : cases) {
    // Without this, the tasks of the previous row would still be in the list and change the order
    // seen.
    init_task_list();
    for (const char *k : c.added) EXPECT_EQ(add_task_list(k), 0) << k;
    EXPECT_EQ(kinds(), c.order);
  }
  EXPECT_EQ(add_task_list("reboot"), -1);
}

TEST_F(TaskListTest, DeferredDownloadIsWrittenToDlConfFirst) {
  auto args = std::make_unique<TR_download>();
  strcpy(args->command_key, "dl-1");
  strcpy(args->password, "secret");
  ASSERT_EQ(add_task_list("dev_reboot"), 0);
  // Ownership of the arguments moves into the call, so args is null afterwards.
  ASSERT_EQ(add_task_list("trf_download", std::move(args)), 0);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"trf_download", "dev_reboot"}));
  std::string dl = read_file(dl_conf_path);
  ASSERT_EQ(dl.size(), 4 + sizeof(TR_download));
  // The first four bytes are the flag, 0 for a download still to be done; the raw TR_download
  // follows. Flag 1, used in the start-up test below, marks a stored result instead.
  EXPECT_EQ(dl.substr(0, 4), std::string("\0\0\0\0", 4));
  EXPECT_EQ(file_mode(dl_conf_path), 0600u) << "it holds the file server's password";
  init_task_list();
  EXPECT_EQ(add_task_list("trf_download"), -1) << "a deferred download needs its arguments";
}

TEST_F(TaskListTest, FileRoundTripEmptiesTheList) {
  for (const char *k : {"trf_upload", "dev_diagnostic", "dev_reboot"}) ASSERT_EQ(add_task_list(k), 0);
  ASSERT_EQ(write_task_to_file(), 0);
  // A successful write hands the tasks over to the file, so the list must be empty before they are
  // read back, or they would be there twice.
  EXPECT_TRUE(kinds().empty());
  EXPECT_EQ(read_file(task_conf_path), task_file({"trf_upload", "dev_diagnostic", "dev_reboot"}, 3));
  ASSERT_EQ(read_task_from_file(), 0);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"trf_upload", "dev_diagnostic", "dev_reboot"}));
  init_task_list();
  EXPECT_EQ(write_task_to_file(), -1) << "nothing to write";
  EXPECT_EQ(read_file(task_conf_path), "");
}

// The result tells the cases apart: 2 when the file is too short for its count, 1 for a count of
// zero, -1 for bad records and 0 when the tasks were taken up. The "short record" row claims two
// records but holds one, and the damaged file is emptied too.
TEST_F(TaskListTest, StartUpResumption) {
  struct Case {
    const char *name;
    std::string file;
    int result;
    std::string file_after;
  } cases[] = {
      {"empty file", "", 2, ""},
      {"short count", std::string("\1\0", 2), 2, ""},
      {"zero count", task_file({}, 0), 1, ""},
      {"unknown kind", task_file({"dev_reboot", "format_disk"}, 2), -1, ""},
      {"short record", task_file({"dev_reboot"}, 2), -1, ""},
      // The upload cannot be resumed; the diagnostic stays for a later start.
      {"upload then diagnostic", task_file({"trf_upload", "dev_diagnostic"}, 2), 0,
       task_file({"dev_diagnostic"}, 1)},
      {"reboot only", task_file({"dev_reboot"}, 1), 0, ""},
  };
  for (const Case &c : cases) {
    write_file(task_conf_path, c.file);
    EXPECT_EQ(init_unfinished_task(), c.result) << c.name;
    EXPECT_EQ(read_file(task_conf_path), c.file_after) << c.name;
    init_task_list();
  }
  unlink(task_conf_path);
  EXPECT_EQ(init_unfinished_task(), 2) << "a missing file is created empty";
  EXPECT_TRUE(file_exists(task_conf_path));
}

TEST_F(TaskListTest, StartUpStepsOnDlConf) {
  ASSERT_EQ(init_event_list(), 0);
  ASSERT_EQ(init_request(), 0);
  auto events = [] {
    std::vector<std::string> out;
    for (event_node *n = event_list_head.next; n != &event_list_head; n = n->next)
      out.push_back(std::string(n->event_code) + "/" + n->command_key);
    return out;
  };
  transfer_complete done{};
  strcpy(done.command_key, "fw-3");
  done.start_time = 1700000000;
  done.complete_time = 1700000009;
  // dl.conf is in the device's own byte order, its flag included.
  auto flag = [](int32_t f) { return std::string(reinterpret_cast<const char *>(&f), sizeof f); };
  // Four flag bytes followed by the raw record. The damaged rows are cut from this: one keeps 100
  // bytes, another swaps only the flag for 7, so that the flag alone is at fault.
  std::string flag1 = flag(1) + std::string(reinterpret_cast<const char *>(&done), sizeof done);
  struct Case {
    const char *name;
    const char *content;  // null: no file
    std::string given;
    int result;
    std::string after;
  } cases[] = {
      {"missing", nullptr, "", 0, ""},
      {"empty", "", "", 0, ""},
      // A damaged file stops this start but is emptied, so the next one goes on.
      {"short", "x", "x", -1, ""},
      {"flag 1 with a short record", "", flag1.substr(0, 100), -1, ""},
      {"unknown flag", "", flag(7) + flag1.substr(4), -1, ""},
      // A result waits in the file until the ACS has answered its TransferComplete.
      {"result", "", flag1, 0, flag1},
  };
  for (const Case &c : cases) {
    // Each row starts with empty lists and no file. The checks after the loop look at what the
    // last row left behind, so the "result" row has to stay last.
    init_request();
    init_event_list();
    unlink(dl_conf_path);
    if (c.content != nullptr) write_file(dl_conf_path, c.given);
    EXPECT_EQ(init_download_phase2(), c.result) << c.name;
    EXPECT_EQ(read_file(dl_conf_path), c.after) << c.name;
    EXPECT_EQ(file_mode(dl_conf_path), c.content == nullptr ? 0600u : file_mode(dl_conf_path)) << c.name;
  }
  ASSERT_NE(search_req_node("TransferComplete"), nullptr);
  // The time comes from the bytes in the file, which shows that the request carries the stored
  // record.
  EXPECT_EQ(search_req_node("TransferComplete")->record->complete_time, 1700000009);
  EXPECT_EQ(events(), (std::vector<std::string>{"7 TRANSFER COMPLETE/fw-3", "M Download/fw-3"}));
  // The ACS answered: the request goes and the file lets the result go.
  del_req(search_req_node("TransferComplete"));
  settle_transfer_complete();
  EXPECT_EQ(read_file(dl_conf_path), "");
  init_event_list();
  init_request();
}

// On an empty list running reports 1 while destroying reports -1, so callers can't treat the two
// results alike.
TEST_F(TaskListTest, NothingToRun) {
  EXPECT_EQ(exec_task(), 1);
  EXPECT_EQ(destroy_task_list(), -1);
}

}  // namespace
