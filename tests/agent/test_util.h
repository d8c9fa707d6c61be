// Small fixtures shared by the agent's unit tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A private directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/caldrix-test-XXXXXX";
    const char *p = mkdtemp(tmpl);
    path_ = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // With the trailing slash the agent expects of its directories.
  std::string dir() const { return path_ + "/"; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline bool file_exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

inline unsigned file_mode(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Points the store library at a private database for the life of the object.
class ScopedStore {
 public:
  explicit ScopedStore(const TempDir &dir) : path_(dir.file("cfstore.db")) {
    const char *old = getenv("CFSTORE_PATH");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("CFSTORE_PATH", path_.c_str(), 1);
  }
  ~ScopedStore() {
    if (had_old_) setenv("CFSTORE_PATH", old_.c_str(), 1);
    else unsetenv("CFSTORE_PATH");
  }
  ScopedStore(const ScopedStore &) = delete;
  ScopedStore &operator=(const ScopedStore &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
  bool had_old_ = false;
};
