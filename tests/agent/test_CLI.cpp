/*
 * Drives the agent's command handler with the same text lines the message queue carries and checks
 * what each leaves behind: return code, events, changed parameter names, posted informs and timer
 * or log settings. The effects land in process-wide globals, so the fixture loads a model and
 * initialises the lists again before each test, and checks inside one test build on the commands
 * before them. The last two tests work on real System V queues, one for reading messages and one
 * for how the queue is created.
 */
#include "CLI.h"

#include <gtest/gtest.h>
#include <utility>
#include <unistd.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "changed_param.h"
#include "event.h"
#include "event_loop.h"
#include "global_res.h"
#include "logger.h"
#include "param_attri.h"
#include "loopback_util.h"
#include "test_util.h"

namespace {

// The noti values decide what the tests expect: a change of Active or PeriodicInformInterval (2)
// posts an inform, while Passive and PeriodicInformTime (1) are only recorded. The library path
// does not exist, so nothing here can depend on a device function being called.
const std::string kModel = R"(<!--Param.xml--><TR069><functions><lib name="/nonexistent.so"/></functions><tree>
<obj name="InternetGatewayDevice" rw="0">
  <param name="Passive" type="s" rw="2" dev_func="f" noti="1"/>
  <param name="Active" type="s" rw="2" dev_func="f" noti="2"/>
  <obj name="ManagementServer" rw="0">
    <param name="PeriodicInformInterval" type="u" rw="2" dev_func="f" noti="2"/>
    <param name="PeriodicInformEnable" type="b" rw="2" dev_func="f" noti="0"/>
    <param name="PeriodicInformTime" type="d" rw="2" dev_func="f" noti="1"/>
  </obj>
  <obj name="Table" rw="1" max="20">
    <obj name="0" rw="1"><param name="V" type="s" rw="2" dev_func="f" noti="1"/></obj>
  </obj>
</obj></tree></TR069>)";

// Walks the circular list from its head, which is a sentinel without a name of its own, until it
// comes round again. Reading removes nothing, so names pile up over the commands of one test.
std::vector<std::string> changed() {
  std::vector<std::string> out;
  for (param_list_node *n = changed_param_name_list_head.next; n != &changed_param_name_list_head;
       n = n->next)
    out.push_back(n->name);
  return out;
}

// Drains the semaphore without blocking, so the result counts the posts since the previous call
// and a second call in a row answers 0.
int informs_posted() {
  int n = 0;
  while (sem_trywait(&SEM_INFORM) == 0) ++n;
  return n;
}

class CliTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};
  ScopedLog log{dir};

  void SetUp() override {
    // Redirected before init_attr so that the attribute file lands in the temporary directory and
    // not at the configured path.
    snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(load_param_xml(kModel.data(), kModel.size()), 0);
    ASSERT_EQ(init_attr(), 0);
    ASSERT_EQ(init_event_list(), 0);
    ASSERT_EQ(init_changed_param_name_list(), 0);
    // Sets the count back to 0, so posts left undrained by an earlier test are not counted in this
    // one.
    sem_init(&SEM_INFORM, 0, 0);
  }
};

TEST_F(CliTest, ValueChanges) {
  EXPECT_EQ(process_mq("2 InternetGatewayDevice.Passive"), 0);
  EXPECT_EQ(informs_posted(), 0);
  EXPECT_TRUE(has_event("4 VALUE CHANGE"));
  // Passive was already listed by the first command and is not listed twice: the result is
  // Passive, Active although this command names Active first. Two names with one of them active
  // still give a single post.
  EXPECT_EQ(process_mq("2 InternetGatewayDevice.Active InternetGatewayDevice.Passive"), 0);
  EXPECT_EQ(informs_posted(), 1);
  EXPECT_EQ(changed(), (std::vector<std::string>{"InternetGatewayDevice.Passive",
                                                 "InternetGatewayDevice.Active"}));
  // A path that is not in the tree and a command without any path are both refused.
  EXPECT_EQ(process_mq("2 InternetGatewayDevice.Missing"), -1);
  EXPECT_EQ(process_mq("2"), -1);
}

TEST_F(CliTest, BootstrapAndSettings) {
  EXPECT_EQ(process_mq("1"), 0);
  EXPECT_TRUE(has_event("0 BOOTSTRAP"));
  EXPECT_EQ(informs_posted(), 1);

  // Cleared by hand before each setting, because a flag left at 1 by the previous command would
  // make the next check pass for nothing.
  set_flag_periodtime_change(0);
  EXPECT_EQ(process_mq("5 300"), 0);
  EXPECT_EQ(get_g_period_iv(), 300);
  EXPECT_EQ(get_flag_periodtime_change(), 1) << "a new interval moves the instants at once";
  EXPECT_EQ(changed(), std::vector<std::string>{
                           "InternetGatewayDevice.ManagementServer.PeriodicInformInterval"});
  EXPECT_EQ(informs_posted(), 1);

  set_flag_periodtime_change(0);
  EXPECT_EQ(process_mq("8 1"), 0);
  EXPECT_EQ(get_g_period_enable(), 1);
  EXPECT_EQ(get_flag_periodtime_change(), 1);
  set_flag_periodtime_change(0);
  EXPECT_EQ(process_mq("9 1700000000"), 0);
  EXPECT_EQ(get_g_period_time(), 1700000000);
  EXPECT_EQ(get_flag_periodtime_change(), 1);
  // Only the last entry is compared, since the interval recorded by command 5 is still in the
  // list.
  EXPECT_EQ(changed().back(), "InternetGatewayDevice.ManagementServer.PeriodicInformTime");
  // Covers commands 8 and 9 together, as the count was last drained after command 5. Their
  // parameters have noti 0 and 1, and neither posts.
  EXPECT_EQ(informs_posted(), 0);

  EXPECT_EQ(process_mq("4 7"), 0);
  EXPECT_EQ(get_max_try_time(), 7);

  // The zeros that end the next command must leave the size as it is, so the current value is kept
  // for comparison.
  int size = log_size;
  EXPECT_EQ(process_mq("3 4 1 0 0"), 0);
  EXPECT_EQ(def_level.load(), 4);
  EXPECT_EQ(log_out_mode.load(), 1);
  EXPECT_EQ(log_size.load(), size);
  EXPECT_EQ(process_mq("3 4 1"), -1);
}

// The periodic parameters the commands report, and those whose writes move the timer, are
// named under the loaded model's root.
TEST_F(CliTest, PeriodicPathsFollowTheModelsRoot) {
  const std::string model = std::string(R"(<!--Param.xml--><TR069><functions><lib name=")") +
                            FIXTURE_VALUES + R"("/></functions><tree>
<obj name="Device" rw="0">
  <obj name="ManagementServer" rw="0">
    <param name="PeriodicInformInterval" type="u" rw="2" dev_func="fx_u" noti="2"/>
    <param name="PeriodicInformTime" type="d" rw="2" dev_func="fx_d" noti="1"/>
  </obj>
</obj></tree></TR069>)";
  // Replaces the tree the fixture loaded. This model names a library that exists, because
  // apply_periodic_param has to read the value from the device.
  ASSERT_EQ(load_param_xml(model.data(), model.size()), 0);
  EXPECT_EQ(process_mq("5 60"), 0);
  EXPECT_EQ(process_mq("9 1700000000"), 0);
  EXPECT_EQ(changed(), (std::vector<std::string>{"Device.ManagementServer.PeriodicInformInterval",
                                                 "Device.ManagementServer.PeriodicInformTime"}));
  // The value the device holds (300) is what the timer takes, under this root only.
  tr_param *interval = param_search("Device.ManagementServer.PeriodicInformInterval").param;
  ASSERT_NE(interval, nullptr);
  // The same node is passed in both calls, so the path alone decides: under the other root the
  // call is refused and the interval stays at the 60 set by command 5.
  EXPECT_FALSE(apply_periodic_param("InternetGatewayDevice.ManagementServer.PeriodicInformInterval",
                                    interval));
  EXPECT_EQ(get_g_period_iv(), 60);
  EXPECT_TRUE(apply_periodic_param("Device.ManagementServer.PeriodicInformInterval", interval));
  EXPECT_EQ(get_g_period_iv(), 300);
}

TEST_F(CliTest, Instances) {
  // Command 6 takes pairs of table path and instance number, so one message can add several
  // instances.
  EXPECT_EQ(process_mq("6 InternetGatewayDevice.Table. 3 InternetGatewayDevice.Table. 4"), 0);
  EXPECT_NE(param_search("InternetGatewayDevice.Table.3.").obj, nullptr);
  EXPECT_NE(param_search("InternetGatewayDevice.Table.4.").obj, nullptr);
  // The first failure stops the command.
  EXPECT_EQ(process_mq("6 InternetGatewayDevice.Nope. 5 InternetGatewayDevice.Table. 6"), -1);
  EXPECT_EQ(param_search("InternetGatewayDevice.Table.6.").obj, nullptr);
  EXPECT_EQ(process_mq("7 InternetGatewayDevice.Table.3."), 0);
  EXPECT_EQ(param_search("InternetGatewayDevice.Table.3.").obj, nullptr);
  // The root is no instance and cannot be deleted; the next line shows that a table path without
  // its number is refused too.
  EXPECT_EQ(process_mq("7 InternetGatewayDevice."), -1);
  EXPECT_EQ(process_mq("6 InternetGatewayDevice.Table."), -1);
}

TEST_F(CliTest, UnknownCommandsChangeNothing) {
  // "10" must not be read as command 1 with something behind it, which would post an inform.
  for (const char *text : {"", "10", "x 1", " "}) {
    EXPECT_EQ(process_mq(text), -1) << text;
    EXPECT_EQ(informs_posted(), 0);
  }
  EXPECT_NE(log.text().find("Receive wrong MQ string."), std::string::npos);
  EXPECT_TRUE(changed().empty());
}

TEST_F(CliTest, LongMessagesAreDroppedNotRetried) {
  int qid = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  ASSERT_GE(qid, 0);
  struct {
    long mtype;
    char mtext[600];
  } m{};
  // 300 bytes are more than read_msg accepts, while the 256 of the next message just fit. The 256
  // carry no terminator, so the reader has to add one, for which the buffer has its extra byte.
  m.mtype = 7;
  memset(m.mtext, 'x', 300);
  ASSERT_EQ(msgsnd(qid, &m, 300, 0), 0);
  memset(m.mtext, 0, sizeof m.mtext);
  memset(m.mtext, 'y', 256);
  ASSERT_EQ(msgsnd(qid, &m, 256, 0), 0);
  strcpy(m.mtext, "4 9");
  ASSERT_EQ(msgsnd(qid, &m, 4, 0), 0);
  char text[MSGQ_TEXT_SIZE + 1];
  EXPECT_EQ(read_msg(qid, text), -1);
  // Getting the second message here proves that the refused one was taken off the queue; left
  // there, it would fail every later read.
  EXPECT_EQ(read_msg(qid, text), 0);
  EXPECT_EQ(std::string(text), std::string(256, 'y'));
  EXPECT_EQ(read_msg(qid, text), 0);
  EXPECT_STREQ(text, "4 9");
  // A System V queue outlives the process that made it, so it has to be removed explicitly.
  msgctl(qid, IPC_RMID, nullptr);
}

// The command queue is made by the agent alone: a queue found under its key is removed and made
// again when it is the agent user's own (a leftover, or one opened to others), and refused when it
// is another user's.
TEST(CommandQueue, MadeByTheAgentAlone) {
  TempDir dir;
  std::string keyfile = dir.file("key");
  // ftok derives the key from an existing file, so the file is written first.
  write_file(keyfile, "k");
  key_t key = ftok(keyfile.c_str(), MSGQ_PROJECT_ID);
  ASSERT_NE(key, -1);
  auto mode_and_count = [](int qid) {
    msqid_ds ds{};
    EXPECT_EQ(msgctl(qid, IPC_STAT, &ds), 0);
    return std::pair<unsigned, unsigned long>(ds.msg_perm.mode & 0777, ds.msg_qnum);
  };
  struct {
    long mtype = 1;
    char mtext[8] = "4 9";
  } m;

  int qid = open_command_queue(key);
  ASSERT_GE(qid, 0);
  // A queue made with mode 0600 cannot report 0, so a zero mode means the kernel data was not
  // filled in.
  if (mode_and_count(qid).first == 0) {
    // Some user-mode emulators (qemu-s390x) hand back an empty msqid_ds: nothing to check with.
    msgctl(qid, IPC_RMID, nullptr);
    GTEST_SKIP() << "msgctl(IPC_STAT) gives no data here";
  }
  EXPECT_EQ(mode_and_count(qid), (std::pair<unsigned, unsigned long>(0600, 0)));
  ASSERT_EQ(msgctl(qid, IPC_RMID, nullptr), 0);

  // Someone's queue, open to all, with a command already in it.
  int planted = msgget(key, IPC_CREAT | 0666);
  ASSERT_GE(planted, 0);
  ASSERT_EQ(msgsnd(planted, &m, 4, 0), 0);
  qid = open_command_queue(key);
  ASSERT_GE(qid, 0);
  // A new id and a count of 0 together show that the old queue was removed with its waiting
  // command, and not merely given tighter permissions.
  EXPECT_NE(qid, planted);
  EXPECT_EQ(mode_and_count(qid), (std::pair<unsigned, unsigned long>(0600, 0)));

  // The same queue given to another user.
  msqid_ds ds{};
  ASSERT_EQ(msgctl(qid, IPC_STAT, &ds), 0);
  ds.msg_perm.uid = 65534;
  if (geteuid() != 0 || msgctl(qid, IPC_SET, &ds) != 0) {
    // Each way out after this point removes the queue first, since a skip ends the test here.
    msgctl(qid, IPC_RMID, nullptr);
    GTEST_SKIP() << "giving a queue to another user needs root";
  }
  EXPECT_EQ(open_command_queue(key), -1);
  // Without IPC_CREAT msgget only looks the key up, so getting the same id back proves the queue
  // was neither removed nor replaced.
  EXPECT_EQ(msgget(key, 0), qid) << "another user's queue is left alone";
  msgctl(qid, IPC_RMID, nullptr);
}

}  // namespace
