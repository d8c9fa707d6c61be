/*
 * Tests the log's line format, filters, output modes, rotation, file protection and limit on
 * outside inputs. LOG checks level and module and then passes the line to logger(), which rotates
 * a file that has grown too large and writes to the file, stderr, both or neither. The settings
 * are globals that set_logger can change at run time, so the fixture sets them before init_logger
 * and restores them afterwards. A line can be logged only after init_logger, and the tests that
 * close the logger open it again before they end.
 */
#include "logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <regex>
#include <string>

#include "init.h"
#include "qbuf.h"
#include "test_util.h"

namespace {

class LoggerTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string log, bak;

  void SetUp() override {
    log = dir.file("cpe.log");
    bak = dir.file("cpe.log.bak");
    snprintf(log_file_path, sizeof log_file_path, "%s", log.c_str());
    snprintf(log_file_bak, sizeof log_file_bak, "%s", bak.c_str());
    def_level = 4;
    log_out_mode = 1;
    log_size = 30;
    log_module = 0;
    ASSERT_EQ(init_logger(), 0);
  }
  void TearDown() override {
    exit_logger();
    def_level = 4;
    log_out_mode = 0;
    log_size = 30;
    log_module = 0;
  }
};

// LOG supplies file, line and function by itself; TestBody is the method gtest makes out of a
// TEST_F. regex_match has to cover the whole text, so the file must hold this one line and nothing
// else.
TEST_F(LoggerTest, LineCarriesStampFileLineAndFunction) {
  LOG(LM_COMM, 4, "hello %d\n", 42);
  std::string text = read_file(log);
  std::regex form(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4},test_logger\.cpp\[\d+\]\(TestBody\): hello 42\n$)");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

// A line passes when its level is not above def_level and log_module is 0 or fits the line's
// module. With def_level 2, a level 3 line is dropped and a level 2 line is written. With module
// setting 4, LM_COMM passes and LM_EVENT does not, even at level 1.
TEST_F(LoggerTest, LevelAndModuleFilter) {
  struct Case {
    int level_setting, module_setting, module, level;
    bool written;
  } cases[] = {
      {4, 0, LM_EVENT, 1, true},   {4, 0, LM_COMM, 4, true},
      {4, 4, LM_EVENT, 1, false},  {4, 4, LM_COMM, 4, true},
      {4, 4, LM_MAIN, 1, false},   // start-up lines only while the filter is 0
      {0, 0, LM_EVENT, 1, false},  // level 0 silences errors too
      {2, 0, LM_COMM, 3, false},   {2, 0, LM_COMM, 2, true},
  };
  for (const Case &c : cases) {
    def_level = c.level_setting;
    log_module = c.module_setting;
    write_file(log, "");
    LOG(c.module, c.level, "line\n");
    EXPECT_EQ(!read_file(log).empty(), c.written)
        << "def_level=" << c.level_setting << " log_module=" << c.module_setting
        << " module=" << c.module << " level=" << c.level;
  }
}

TEST_F(LoggerTest, FilteredLineFormatsNothing) {
  def_level = 1;
  int evaluated = 0;
  auto touch = [&] { return ++evaluated; };
  // The arguments sit behind the level test, so touch() does not run for a dropped line. A LOG
  // argument must therefore not do work the program depends on.
  LOG(LM_COMM, 4, "%d\n", touch());
  EXPECT_EQ(evaluated, 0);
}

TEST_F(LoggerTest, RotatesOnlyAboveTheLimit) {
  // 30 KiB exactly stays; one byte more moves to the backup before the next line.
  write_file(log, std::string(30720, 'a'));
  // The size is tested before writing: at 30 * 1024 = 30720 bytes the line is still appended,
  // although it takes the file past the limit.
  LOG(LM_COMM, 4, "x\n");
  EXPECT_FALSE(file_exists(bak));
  write_file(log, std::string(30721, 'b'));
  LOG(LM_COMM, 4, "after\n");
  ASSERT_TRUE(file_exists(bak));
  EXPECT_EQ(read_file(bak), std::string(30721, 'b'));
  std::string fresh = read_file(log);
  EXPECT_NE(fresh.find("after\n"), std::string::npos);
  EXPECT_LT(fresh.size(), 200u);
}

TEST_F(LoggerTest, LogAndBackupAreOwnerOnly) {
  // Session traffic lands here: a file left world-readable by an older run is narrowed too.
  exit_logger();
  write_file(log, "old\n");
  ASSERT_EQ(chmod(log.c_str(), 0644), 0);
  ASSERT_EQ(init_logger(), 0);
  LOG(LM_COMM, 4, "x\n");
  EXPECT_EQ(file_mode(log), 0600u);
  write_file(log, std::string(30721, 'b'));
  LOG(LM_COMM, 4, "after\n");
  ASSERT_TRUE(file_exists(bak));
  EXPECT_EQ(file_mode(bak), 0600u);
  EXPECT_EQ(file_mode(log), 0600u);
}

TEST_F(LoggerTest, LinkInPlaceOfTheLogIsNotFollowed) {
  exit_logger();
  std::string target = dir.file("elsewhere");
  write_file(target, "keep");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_logger(), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(file_mode(target), 0644u);
  // The link is removed and a real log opened so that TearDown has a logger to close.
  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(init_logger(), 0);
}

// Mode 0 writes to stderr, 1 to the file and 2 to both; the values outside that range tried here,
// 3 and -1, write nowhere.
TEST_F(LoggerTest, OutputModes) {
  struct Case {
    int mode;
    bool to_file, to_stderr;
  } cases[] = {{0, false, true}, {1, true, false}, {2, true, true}, {3, false, false}, {-1, false, false}};
  for (const Case &c : cases) {
    log_out_mode = c.mode;
    write_file(log, "");
    testing::internal::CaptureStderr();
    LOG(LM_COMM, 4, "mode line\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(log).find("mode line") != std::string::npos, c.to_file) << c.mode;
    EXPECT_EQ(err.find("mode line") != std::string::npos, c.to_stderr) << c.mode;
  }
}

TEST_F(LoggerTest, SilentModeStillRotates) {
  log_out_mode = 3;
  // 40000 bytes are over the 30720 limit, so the file moves to the backup even though mode 3
  // writes no line into the new one.
  write_file(log, std::string(40000, 'c'));
  LOG(LM_COMM, 4, "quiet\n");
  EXPECT_TRUE(file_exists(bak));
  EXPECT_EQ(read_file(log), "");
}

TEST_F(LoggerTest, SetLoggerKeepsSizeWhenZeroAndLogsBothSettings) {
  // The arguments are level, mode, size and module; a size of 0 keeps the present one.
  set_logger(4, 1, 0, 0);
  EXPECT_EQ(log_size.load(), 30);
  set_logger(3, 1, 64, 12);
  EXPECT_EQ(def_level.load(), 3);
  EXPECT_EQ(log_out_mode.load(), 1);
  EXPECT_EQ(log_size.load(), 64);
  EXPECT_EQ(log_module.load(), 12);
  std::string text = read_file(log);
  EXPECT_NE(text.find("received parameter value\nlevel=3 mode=1 log_size= 64 module=12\n"),
            std::string::npos);
  // The second line is tested against the new level 3, so a level-4 line is not written.
  EXPECT_EQ(text.find("after modified parameter value\nlevel=3"), std::string::npos);
  // The size stays at the 64 set before. The level is back at 4 when the second line is tested, so
  // this time it is written.
  set_logger(4, 1, 0, 12);
  EXPECT_NE(read_file(log).find("after modified parameter value\nlevel=4 mode=1 log_size= 64 module=12\n"),
            std::string::npos);
}

TEST_F(LoggerTest, LoggingBeforeInitFailsOnTheConsole) {
  exit_logger();
  testing::internal::CaptureStdout();
  // logger() is called directly to see its return value, which also skips the filter in LOG.
  EXPECT_EQ(logger(4, "f.cpp", 1, "fn", "x\n"), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("log file has not been open, must initial logger before use LOG(...)"),
            std::string::npos);
  ASSERT_EQ(init_logger(), 0);
}

TEST_F(LoggerTest, FailedRotationKeepsLogging) {
  // The backup cannot be created: a directory stands in its place.
  ASSERT_EQ(mkdir(bak.c_str(), 0700), 0);
  // The file that init_logger opened is moved aside, and an oversized one takes its place at the
  // path. Once its rotation has failed, the next line must still be found at the path and not in
  // the file moved away.
  ASSERT_EQ(rename(log.c_str(), (log + ".x").c_str()), 0);
  write_file(log, std::string(40000, 'd'));
  testing::internal::CaptureStdout();
  EXPECT_EQ(logger(4, "f.cpp", 1, "fn", "lost\n"), -1);
  testing::internal::GetCapturedStdout();
  LOG(LM_COMM, 4, "still here\n");
  EXPECT_NE(read_file(log).find("still here"), std::string::npos);
}

TEST_F(LoggerTest, QueueDisplayCountsBuffers) {
  qbuf_list q{};
  // This also sets the queue's function pointers, which the calls below go through.
  ASSERT_EQ(init_list_member(&q), 0);
  buf_queue_display(&q);
  EXPECT_NE(read_file(log).find("node count : 0\n"), std::string::npos);
  ASSERT_EQ(q.queue_create(&q, 3), 0);
  q.queue_display(&q);
  EXPECT_NE(read_file(log).find("node count : 3\n"), std::string::npos);
  q.queue_destroy(&q);
}

// A flood of outside inputs writes the lines of a few of them a minute and then one line with the
// count; lines of the agent's own work go on being written all the while.
TEST_F(LoggerTest, OutsideInputsAreLimitedPerSource) {
  // Its destructor puts the shared window length back when the test's scope ends.
  struct window {
    int saved = outside_window_s.load();
    ~window() { outside_window_s = saved; }
  } restore;
  outside_window_s = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a fresh window for both sources
  for (int i = 0; i < 40; ++i) {
    {
      // Lines logged while this object lives count towards its source, and the braces end it
      // before the datagram's object starts. The limit counts inputs and not lines, so an admitted
      // request writes both of its lines.
      outside_input in(OS_CONN_REQUEST);
      LOG(LM_CRS, 1, "refused request %d\n", i);
      LOG(LM_CRS, 4, "its second line\n");
    }
    outside_input in(OS_DATAGRAM);
    LOG(LM_STUN, 1, "junk datagram %d\n", i);
  }
  LOG(LM_SESSION, 1, "session goes on\n");
  std::string text = read_file(log);
  auto count = [&](const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("refused request "), static_cast<size_t>(OUTSIDE_INPUTS_LOGGED));
  EXPECT_EQ(count("junk datagram "), static_cast<size_t>(OUTSIDE_INPUTS_LOGGED));
  EXPECT_EQ(count("session goes on"), 1u);

  // The window has to run out first; the next request then brings the count of what was left out.
  // Of 40 requests 5 were logged and 35 were not, and at two lines each those make the 70.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  {
    outside_input in(OS_CONN_REQUEST);
    LOG(LM_CRS, 1, "refused request after\n");
  }
  text = read_file(log);
  EXPECT_NE(text.find("70 log lines of 35 connection requests left out in the last 1 s\n"),
            std::string::npos)
      << text.substr(text.size() > 600 ? text.size() - 600 : 0);
  EXPECT_NE(text.find("refused request after"), std::string::npos);
}

}  // namespace
