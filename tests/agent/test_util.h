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

#include "init.h"
#include "logger.h"
#include "xml_util.h"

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

#ifdef CWMP_VALIDATE
// The CWMP 1.0 schema check of the shared cwmp-validate tool (its path comes from the build).
inline bool schema_valid(const std::string &message) {
  TempDir dir;
  write_file(dir.file("message.xml"), message);
  std::string cmd = std::string("bash '") + CWMP_VALIDATE + "' '" + dir.file("message.xml") + "'";
  return std::system(cmd.c_str()) == 0;
}
#endif

// A tree as the agent would send it; "<too big>" when it does not fit `size` bytes.
inline std::string serialise(mxml_node_t *tree, size_t size = 65536) {
  std::string out(size, '\0');
  int n = xml_save_bounded(tree, out.data(), out.size());
  return n < 0 ? "<too big>" : out.substr(0, static_cast<size_t>(n));
}

// The agent log written to a file in `dir` (level 4, all modules) while the object lives.
class ScopedLog {
 public:
  explicit ScopedLog(const TempDir &dir) : path_(dir.file("cpe.log")) {
    snprintf(log_file_path, sizeof log_file_path, "%s", path_.c_str());
    snprintf(log_file_bak, sizeof log_file_bak, "%s.bak", path_.c_str());
    def_level = 4;
    log_out_mode = 1;
    log_module = 0;
    ok_ = init_logger() == 0;
  }
  ~ScopedLog() {
    exit_logger();
    log_out_mode = 0;
  }
  ScopedLog(const ScopedLog &) = delete;
  ScopedLog &operator=(const ScopedLog &) = delete;
  bool ok() const { return ok_; }
  std::string text() const { return read_file(path_); }

 private:
  std::string path_;
  bool ok_ = false;
};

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
