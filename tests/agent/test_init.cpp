/*
 * Checks how command-line words become global settings and then the full paths of the agent's
 * files. parse_command_line fills in the directories and log settings, and init_conf_path then
 * checks those directories and builds the paths from them, so the path tests parse first. The
 * results live in globals shared by the tests, and a new parse starts again from the defaults.
 */
#include "init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logger.h"
#include "test_util.h"

namespace {

// Runs the parser on a command line given as words, returning its result and its console text.
int parse(std::vector<std::string> words, std::string *out = nullptr) {
  // The program name goes in before any pointer is taken, because inserting moves the strings. The
  // closing null is left out of the argument count, as in a real argv.
  words.insert(words.begin(), "Caldrix");
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  int r = parse_command_line(static_cast<int>(words.size()), argv.data());
  std::string text = testing::internal::GetCapturedStdout();
  if (out) *out = text;
  return r;
}

TEST(CommandLine, OptionsAndDefaults) {
  struct Case {
    std::vector<std::string> words;
    const char *conf, *log;
    int level, mode, size;
  } cases[] = {
      {{}, "", "", 4, 0, 30},
      {{"-F", "/etc/Caldrix/conf/"}, "/etc/Caldrix/conf/", "/etc/Caldrix/conf/", 4, 0, 30},
      {{"-F/c/", "-P/l/", "-L2", "-M", "1", "-S", "64"}, "/c/", "/l/", 2, 1, 64},
      {{"-L", "x", "-S", "junk"}, "", "", 0, 0, 0},  // text that is not a number gives 0
      {{"-F", "/a/", "-F", "/b/"}, "/b/", "/b/", 4, 0, 30},  // the last one counts
      {{"-Z", "stray", "-F", "/c/", "word"}, "/c/", "/c/", 4, 0, 30},  // unknown ignored
  };
  // -F alone sets the log directory too, and -P replaces it there. A value may be attached or
  // stand as the next word, so -L2 and -M 1 both work.
  for (const Case &c : cases) {
    ASSERT_EQ(parse(c.words), 0);
    EXPECT_STREQ(conf_dir, c.conf);
    EXPECT_STREQ(log_dir, c.log);
    EXPECT_EQ(def_level.load(), c.level);
    EXPECT_EQ(log_out_mode.load(), c.mode);
    EXPECT_EQ(log_size.load(), c.size);
  }
  def_level = 4;
  log_out_mode = 0;
  log_size = 30;
}

// A complete option earlier on the line does not help: -F /c/ -L still gives -1.
TEST(CommandLine, MissingArgumentEndsTheProgram) {
  for (auto words : {std::vector<std::string>{"-F", "/c/", "-L"}, {"-F"}, {"-S"}}) {
    std::string out;
    EXPECT_EQ(parse(words, &out), -1);
    EXPECT_EQ(out, "Option requires a argument\n");
  }
}

// The length limits follow from paths of 100 bytes. The longest configuration name,
// tasklist_conf.conf, has 18 characters, and 81 + 18 + 1 for the terminator make 100; for the
// logs, cpe.log.bak has 11, and 88 + 11 + 1 do the same. So 80 letters between two slashes, 82 in
// all, are one too many.
TEST(ConfPath, DirectoryChecks) {
  TempDir tmp;
  const std::string ok = tmp.dir();
  struct Case {
    std::vector<std::string> words;
    int result;
    std::string message;
  } cases[] = {
      {{}, -1, "the path of configure file directory should be /dir/.\n"},
      {{"-F", tmp.path()}, -1, "the path of configure file directory should be /dir/.\n"},
      {{"-F", "relative/"}, -1, "the path of configure file directory should be /dir/.\n"},
      {{"-F", ok + "missing/"}, -1, "can not open directory: " + ok + "missing/\n"},
      {{"-F", ok, "-P", "logs/"}, -1, "the path of log file directory should be /dir/.\n"},
      {{"-F", ok, "-P", ok + "nolog/"}, -1, "can not open directory: " + ok + "nolog/\n"},
      {{"-F", "/" + std::string(200, 'd') + "/"}, -1,
       "the path of configure file directory is too long: at most 81 characters.\n"},
      {{"-F", "/" + std::string(80, 'd') + "/"}, -1,  // fits 100 bytes, but not with its file names
       "the path of configure file directory is too long: at most 81 characters.\n"},
      {{"-F", ok, "-P", "/" + std::string(90, 'l') + "/"}, -1,
       "the path of log file directory is too long: at most 88 characters.\n"},
      {{"-F", "/"}, 0, ""},
      {{"-F", ok}, 0, ""},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(parse(c.words), 0);
    // This capture starts after parse has ended its own, since gtest allows one stdout capture at
    // a time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_conf_path(), c.result) << (c.words.empty() ? "" : c.words[1]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
  }
}

TEST(ConfPath, NinePathsFollowTheirDirectories) {
  TempDir conf, logs;
  ASSERT_EQ(parse({"-F", conf.dir(), "-P", logs.dir()}), 0);
  ASSERT_EQ(init_conf_path(), 0);
  // Two different directories make a path built from the wrong one show up: the two log paths take
  // l and the other seven take c.
  const std::string c = conf.dir(), l = logs.dir();
  EXPECT_EQ(dl_conf_path, c + "dl.conf");
  EXPECT_EQ(attri_conf_path, c + "attri.conf");
  EXPECT_EQ(log_file_path, l + "cpe.log");
  EXPECT_EQ(log_file_bak, l + "cpe.log.bak");
  EXPECT_EQ(param_conf_path, c + "param.xml");
  EXPECT_EQ(agent_conf_path, c + "agent.conf");
  EXPECT_EQ(fr_conf_path, c + "fr.conf");
  EXPECT_EQ(task_conf_path, c + "tasklist_conf.conf");
  EXPECT_EQ(stun_conf_path, c + "stun.conf");
}

}  // namespace
