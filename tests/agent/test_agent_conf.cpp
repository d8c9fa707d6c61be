#include "agent_conf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfstore.h"
#include "init.h"
#include "test_util.h"

namespace {

class AgentConfTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};
  std::string path;

  void SetUp() override {
    path = dir.file("agent.conf");
    snprintf(agent_conf_path, sizeof agent_conf_path, "%s", path.c_str());
  }

  static std::string lines(std::initializer_list<const char *> l) {
    std::string s;
    for (const char *x : l) s += std::string(x) + "\n";
    return s;
  }

  void put_text(unsigned csid, const std::string &v) {
    int h = open_cfstore(0, 0);
    ASSERT_GT(h, 0);
    ASSERT_EQ(write_cfstore(h, csid, v.data(), static_cast<int>(v.size()), 0), 0);
    close_cfstore(h);
  }
  void put_u32(unsigned csid, uint32_t v) {
    int h = open_cfstore(0, 0);
    ASSERT_GT(h, 0);
    ASSERT_EQ(write_cfstore(h, csid, &v, 4, 1), 0);
    close_cfstore(h);
  }
  std::string line(int k) {
    std::string text = read_file(path);
    size_t pos = 0;
    for (int i = 1; i < k; ++i) pos = text.find('\n', pos) + 1;
    return text.substr(pos, text.find('\n', pos) - pos);
  }
};

TEST_F(AgentConfTest, WriteThenReadGivesTheSameRecord) {
  agent_conf c{};
  strcpy(c.acs_url, "http://acs.example:7547/cwmp");
  strcpy(c.acs_username, "cpe");
  strcpy(c.acs_password, "s3cret");
  c.period_enable = 65535;
  c.period_interval = -5;
  strcpy(c.period_time, "2001-01-01T00:00:00");
  strcpy(c.parameter_key, "pk");
  c.ser_port = 7547;
  strcpy(c.conn_req_username, "acs");
  strcpy(c.conn_req_password, "pw");
  c.max_try_time = 3;
  strcpy(c.reboot_cmd_key, "rk");
  c.flag_reboot = 1;
  ASSERT_EQ(set_agent_conf(&c), 0);
  EXPECT_EQ(line(4), "65535") << "field 4 is unsigned 16-bit";
  EXPECT_EQ(file_mode(path), 0600u);

  agent_conf r;
  memset(&r, 0x5a, sizeof r);
  ASSERT_EQ(get_agent_conf(&r), 0);
  EXPECT_EQ(memcmp(&r, &c, sizeof c), 0);
}

TEST_F(AgentConfTest, ReadingOddFiles) {
  struct Case {
    const char *name;
    std::string content;
    int result;
    const char *url;
    int enable, interval, max_try, flag;
  } cases[] = {
      {"all lines empty", std::string(13, '\n'), 0, "", 0, 0, 0, 0},
      {"ends after line 12", lines({"u", "", "", "1", "60", "", "", "7547", "", "", "3", "k"}), 0,
       "u", 1, 60, 3, 0},
      {"no final line feed", lines({"u", "", "", "1", "60", "", "", "1", "", "", "3", "k"}) + "1", 0,
       "u", 1, 60, 3, 0},
      {"extra lines ignored", lines({"u", "a", "b", "0", "9", "t", "p", "1", "c", "d", "2", "k", "1", "junk"}),
       0, "u", 0, 9, 2, 1},
      {"non-numeric and signed", lines({"u", "", "", "abc", " -42x", "", "", "", "", "", "+7", "", "zz"}), 0,
       "u", 0, -42, 7, 0},
      {"16 bits of enable", lines({"", "", "", "65537", "", "", "", "", "", "", "", "", ""}), 0, "", 1, 0, 0, 0},
      {"huge integer clamps", lines({"", "", "", "", "99999999999999999999", "", "", "", "", "", "", "", ""}),
       0, "", 0, 2147483647, 0, 0},
      {"empty file", "", -1, "", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    write_file(path, c.content);
    agent_conf r;
    memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(get_agent_conf(&r), c.result) << c.name;
    EXPECT_STREQ(r.acs_url, c.url) << c.name;
    EXPECT_EQ(r.period_enable, c.enable) << c.name;
    EXPECT_EQ(r.period_interval, c.interval) << c.name;
    EXPECT_EQ(r.max_try_time, c.max_try) << c.name;
    EXPECT_EQ(r.flag_reboot, c.flag) << c.name;
  }
}

TEST_F(AgentConfTest, OverlongLinesAreCutToTheirFields) {
  std::string big(300, 'x');  // over every text field, and the file still under 4 KiB
  std::string content = big + "\n" + big + "\n" + big + "\n" + std::string(40, '1') + "\n1\n" + big +
                        "\n" + big + "\n1\n" + big + "\n" + big + "\n3\n" + big + "\n1\n";
  write_file(path, content);
  agent_conf r;
  ASSERT_EQ(get_agent_conf(&r), 0);
  EXPECT_EQ(strlen(r.acs_url), 256u);
  EXPECT_EQ(strlen(r.period_time), 23u);
  EXPECT_EQ(strlen(r.parameter_key), 35u);
  EXPECT_EQ(strlen(r.reboot_cmd_key), 35u);
  EXPECT_EQ(r.period_interval, 1);
  EXPECT_EQ(r.flag_reboot, 1);
}

TEST_F(AgentConfTest, MissingFileLeavesRecordZero) {
  agent_conf r;
  memset(&r, 0x5a, sizeof r);
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_agent_conf(&r), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File " + path + " not exist\n");
  agent_conf zero{};
  EXPECT_EQ(memcmp(&r, &zero, sizeof r), 0);
}

TEST_F(AgentConfTest, RebuildTakesStoreValuesAndFixedFields) {
  put_text(0x00300005, "http://acs.test/cwmp");
  put_text(0x00300006, "user");
  put_text(0x00300007, "pass");
  put_u32(0x00300020, 1);
  put_u32(0x00300021, 86400);
  put_text(0x80300110, "key-1");
  put_u32(0x00300011, 30005);
  put_text(0x00300012, "cruser");
  put_text(0x00300013, "crpass");
  put_text(0x00300014, "store-reboot-key");
  ASSERT_EQ(init_agent_conf(), 0);
  EXPECT_EQ(read_file(path),
            "http://acs.test/cwmp\nuser\npass\n1\n86400\n0000-00-00T00:00:00\nkey-1\n30005\ncruser\n"
            "crpass\n3\nstore-reboot-key\n0\n");
  EXPECT_EQ(file_mode(path), 0600u);
}

// The periodic reference time comes from where the gateway keeps PeriodicInformTime, in UTC
// without fraction or zone; no usable time keeps the text that stands for none.
TEST_F(AgentConfTest, RebuildTakesThePeriodicInformTimeInUtc) {
  const struct {
    const char *stored;  // nullptr: no such item
    const char *line6;
  } cases[] = {
      {nullptr, "0000-00-00T00:00:00"},
      {"", "0000-00-00T00:00:00"},
      {"0001-01-01T00:00:00Z", "0000-00-00T00:00:00"},
      {"2026-12-18T06:30:05Z", "2026-12-18T06:30:05"},
      {"2026-12-18T06:30:05", "2026-12-18T06:30:05"},
      {"2026-12-18T06:30:05.750Z", "2026-12-18T06:30:05"},
      {"2026-12-18T08:30:05+02:00", "2026-12-18T06:30:05"},
      {"2026-12-17T23:00:00-07:30", "2026-12-18T06:30:00"},
      {"not a time", "0000-00-00T00:00:00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    if (c.stored != nullptr) {
      put_text(0x00A00002, c.stored);
    } else {
      int h = open_cfstore(0, 0);
      ASSERT_GT(h, 0);
      ASSERT_EQ(write_cfstore(h, 0x00A00002, nullptr, 0, CFSTORE_MODE_ERASE), 0);
      close_cfstore(h);
    }
    ASSERT_EQ(init_agent_conf(), 0);
    EXPECT_EQ(line(6), c.line6);
  }
}

TEST_F(AgentConfTest, RebuildKeepsAPendingRebootAndOverlongItemsAreCut) {
  put_text(0x00300005, std::string(600, 'u'));
  put_text(0x00300006, std::string(600, 'n'));
  put_text(0x00300014, "store-key");
  write_file(path, lines({"old", "", "", "0", "0", "", "", "0", "", "", "9", "acs-key", "1"}));
  ASSERT_EQ(init_agent_conf(), 0);
  EXPECT_EQ(line(1), "") << "a URL is never cut: one that is too long is not used";
  EXPECT_EQ(line(2), std::string(255, 'n'));
  EXPECT_EQ(line(6), "0000-00-00T00:00:00");
  EXPECT_EQ(line(11), "3");
  EXPECT_EQ(line(12), "acs-key");
  EXPECT_EQ(line(13), "1");
}

TEST_F(AgentConfTest, StoreValueWithALineBreakIsWrittenEmpty) {
  ScopedLog log{dir};
  ASSERT_TRUE(log.ok());
  // Written as it is, the URL would push every field down and "1" would land on the
  // pending-reboot line.
  put_text(0x00300005, "http://acs.test/cwmp\n\n\n\n\n\n\n\n\n\n\n1\n1");
  put_text(0x00300006, "user");
  put_text(0x00300013, "cr\rpass");
  put_text(0x00300014, "store-key");
  ASSERT_EQ(init_agent_conf(), 0);
  EXPECT_EQ(read_file(path), "\nuser\n\n0\n0\n0000-00-00T00:00:00\n\n0\n\n\n3\nstore-key\n0\n");
  agent_conf c{};
  ASSERT_EQ(get_agent_conf(&c), 0);
  EXPECT_EQ(c.flag_reboot, 0);
  EXPECT_STREQ(c.acs_username, "user");
  EXPECT_NE(log.text().find("acs_url holds a line break, written empty to agent.conf"),
            std::string::npos);
  EXPECT_NE(log.text().find("conn_req_password holds a line break"), std::string::npos);
  EXPECT_EQ(log.text().find("cr\rpass"), std::string::npos);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    files += e.path().filename().string().rfind("agent.conf", 0) == 0;
  EXPECT_EQ(files, 1);
}

TEST_F(AgentConfTest, LinkInPlaceOfTheFileIsReplacedNotFollowed) {
  std::string target = dir.file("target");
  write_file(target, "keep\n");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  agent_conf c{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_agent_conf(&c), -1);
  testing::internal::GetCapturedStdout();
  strcpy(c.acs_password, "s3cret");
  ASSERT_EQ(set_agent_conf(&c), 0);
  EXPECT_EQ(read_file(target), "keep\n");
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST_F(AgentConfTest, EmptyStoreGivesEmptySettings) {
  ASSERT_EQ(init_agent_conf(), 0);
  EXPECT_EQ(read_file(path), "\n\n\n0\n0\n0000-00-00T00:00:00\n\n0\n\n\n3\n\n0\n");
}

TEST_F(AgentConfTest, UnusableStoreKeepsThePreviousFile) {
  write_file(store.path(), std::string(4096, 'G'));  // not a database
  std::string old = lines({"http://kept", "u", "p", "1", "60", "x", "", "7547", "", "", "3", "", "0"});
  write_file(path, old);
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_agent_conf(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(path), old);
  EXPECT_EQ(read_file(store.path()), std::string(4096, 'G'));
}

TEST_F(AgentConfTest, UnwritableDirectoryFails) {
  snprintf(agent_conf_path, sizeof agent_conf_path, "%s", "/nonexistent-dir/agent.conf");
  agent_conf c{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(set_agent_conf(&c), -1);
  EXPECT_EQ(init_agent_conf(), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Can't open file /nonexistent-dir/agent.conf\n"), std::string::npos);
  EXPECT_NE(out.find("Set agent info error\n"), std::string::npos);
}

}  // namespace
