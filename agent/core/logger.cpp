#include "logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "conf_paths.h"

std::atomic<int> def_level{4};
std::atomic<int> log_out_mode{0};
std::atomic<int> log_size{30};
std::atomic<int> log_module{0};

namespace {

struct file_closer {
  void operator()(FILE *f) const { fclose(f); }
};
using log_stream = std::unique_ptr<FILE, file_closer>;

std::mutex mut;
log_stream stream;

// The log holds session traffic: owner-only, and never written through a planted link.
FILE *open_log(const char *path, bool truncate) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  int fd = open(path, flags, 0600);
  if (fd < 0) return nullptr;
  // A file left by an older run may carry wider bits.
  if (fchmod(fd, 0600) != 0) {
    close(fd);
    return nullptr;
  }
  FILE *f = fdopen(fd, truncate ? "w" : "a");
  if (f == nullptr) close(fd);
  return f;
}

// "Thu Jan  1 00:00:12 1970": asctime's form without its line feed.
void time_stamp(char (&out)[32]) {
  time_t now = time(nullptr);
  struct tm tm_now {};
  localtime_r(&now, &tm_now);
  char text[32] = {};
  if (asctime_r(&tm_now, text) == nullptr) text[0] = '\0';
  snprintf(out, sizeof out, "%.24s", text);
}

// Moves a file over its limit to the backup and starts a new one; -1 leaves no usable stream.
int rotate_if_needed(const char *stamp) {
  struct stat st {};
  if (stat(log_file_path, &st) != 0) {
    // Size unknown: keep writing to the current file rather than rotate on a guess.
    printf("%s read log file failure\n", stamp);
    fflush(stdout);
    return 0;
  }
  long long limit = static_cast<long long>(log_size.load()) * 1024;
  if (static_cast<long long>(st.st_size) <= limit) return 0;

  stream.reset();
  if (rename(log_file_path, log_file_bak) != 0) {
    printf("%s %s\n", stamp, strerror(errno));
    fflush(stdout);
    // No backup can be made: start the file afresh so the size stays bounded and the
    // following lines are still written.
    stream.reset(open_log(log_file_path, true));
    return -1;
  }
  stream.reset(open_log(log_file_path, false));
  if (!stream) {
    fprintf(stderr, "%s %s\n", stamp, strerror(errno));
    return -1;
  }
  return 0;
}

void write_line(FILE *out, const char *stamp, const char *file, int line, const char *func,
                const char *fmt, va_list ap) {
  fprintf(out, "%s,%s[%d](%s): ", stamp, file, line, func);
  vfprintf(out, fmt, ap);
  fflush(out);
}

}  // namespace

std::atomic<int> outside_window_s{60};

namespace {

struct outside_budget {
  long long window_start = -1;
  int inputs = 0;          // inputs of this source in the window
  long long left_out = 0;  // lines not written
  int inputs_left_out = 0;
};
std::mutex outside_mut;
outside_budget outside_budgets[OS_COUNT];
const char *const outside_names[OS_COUNT] = {"connection requests", "datagrams"};
// Set while this thread handles an input whose lines are only counted: its source + 1.
thread_local int quiet_source = 0;

long long mono_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

}  // namespace

outside_input::outside_input(int source) : source_(source) {
  if (source < 0 || source >= OS_COUNT) return;
  long long left_out = 0;
  int inputs_left_out = 0;
  {
    std::lock_guard<std::mutex> hold(outside_mut);
    outside_budget &b = outside_budgets[source];
    long long now = mono_s();
    if (b.window_start < 0 || now - b.window_start >= outside_window_s.load()) {
      left_out = b.left_out;
      inputs_left_out = b.inputs_left_out;
      b = outside_budget{};
      b.window_start = now;
    }
    if (++b.inputs > OUTSIDE_INPUTS_LOGGED) {
      ++b.inputs_left_out;
      quiet_source = source + 1;
    }
  }
  if (left_out > 0)
    LOG(LM_MAIN, 1, "%lld log lines of %d %s left out in the last %d s\n", left_out,
        inputs_left_out, outside_names[source], outside_window_s.load());
}

outside_input::~outside_input() { quiet_source = 0; }

namespace {

// A line of a thread inside a quiet outside_input is only counted: true when it was.
bool counted_quietly() {
  if (quiet_source == 0) return false;
  std::lock_guard<std::mutex> hold(outside_mut);
  ++outside_budgets[quiet_source - 1].left_out;
  return true;
}

// With `mut` held: the stamp of the line, the file open and rotated when over its size.
int prepare_line(char (&stamp)[32]) {
  time_stamp(stamp);
  if (!stream) {
    printf("%s log file has not been open, must initial logger before use LOG(...)\n", stamp);
    fflush(stdout);
    return -1;
  }
  return rotate_if_needed(stamp) != 0 ? -1 : 0;
}

}  // namespace

int logger(int /*level*/, const char *file, int line, const char *func, const char *fmt, ...) {
  if (counted_quietly()) return 0;
  std::lock_guard<std::mutex> hold(mut);
  char stamp[32];
  if (prepare_line(stamp) != 0) return -1;

  int mode = log_out_mode.load();
  va_list ap;
  if (mode == 0 || mode == 2) {
    va_start(ap, fmt);
    write_line(stderr, stamp, file, line, func, fmt, ap);
    va_end(ap);
  }
  if (mode == 1 || mode == 2) {
    va_start(ap, fmt);
    write_line(stream.get(), stamp, file, line, func, fmt, ap);
    va_end(ap);
  }
  return 0;
}

int logger_unwritten() {
  if (counted_quietly()) return 0;
  std::lock_guard<std::mutex> hold(mut);
  char stamp[32];
  return prepare_line(stamp);
}

int init_logger() {
  std::lock_guard<std::mutex> hold(mut);
  stream.reset(open_log(log_file_path, false));
  if (!stream) {
    fprintf(stderr, "Create log file, %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

int set_logger(int level, int mode, int size, int module) {
  LOG(LM_CRS, 4, "received parameter value\nlevel=%d mode=%d log_size= %d module=%d\n", level,
      mode, size, module);
  def_level = level;
  log_out_mode = mode;
  if (size != 0) log_size = size;
  log_module = module;
  LOG(LM_CRS, 4, "after modified parameter value\nlevel=%d mode=%d log_size= %d module=%d\n",
      level, mode, log_size.load(), module);
  return 0;
}

void exit_logger() {
  LOG(LM_MAIN, 4, "Closed logger\n");
  std::lock_guard<std::mutex> hold(mut);
  stream.reset();
}
