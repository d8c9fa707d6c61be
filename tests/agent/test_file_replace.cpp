#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_replace.h"
#include "test_util.h"

TEST(FileReplace, NewFileTakesThePlaceOfTheOldOne) {
  TempDir dir;
  const std::string path = dir.file("state.conf");
  ASSERT_TRUE(replace_file(path.c_str(), std::string("first\n"), 0600));
  const std::string other = dir.file("second-name");
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);

  ASSERT_TRUE(replace_file(path.c_str(), std::string("x\0y", 3), 0644));
  EXPECT_EQ(read_file(path), std::string("x\0y", 3));
  EXPECT_EQ(read_file(other), "first\n") << "the old file is never written in place";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(replace_file(path.c_str(), nullptr, 0, 0600));
  EXPECT_EQ(read_file(path), "");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileReplace, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("busy");
  std::filesystem::create_directory(path);  // a rename over a directory fails
  EXPECT_FALSE(replace_file(path.c_str(), std::string("new"), 0600));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_FALSE(replace_file(dir.file("missing/dir/file").c_str(), std::string("new"), 0600));
  size_t entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "only the directory that was there";
}

TEST(FileReplace, Strprintf) {
  EXPECT_EQ(strprintf("%s-%d", "a", 7), "a-7");
  EXPECT_EQ(strprintf("%s", ""), "");
  EXPECT_EQ(strprintf("%s", std::string(5000, 'z').c_str()).size(), 5000u);
}
