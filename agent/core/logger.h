// Agent logger: one line per call, filtered by level and module at the call site.
#pragma once

#include <atomic>

// Logging settings, set from the command line and changed at run time by set_logger.
extern std::atomic<int> def_level;     // highest level written (1 error .. 4 progress)
extern std::atomic<int> log_out_mode;  // 0 stderr, 1 file, 2 both, other: nothing
extern std::atomic<int> log_size;      // size limit of cpe.log in KiB
extern std::atomic<int> log_module;    // 0: all modules, else only this module

// Module numbers of the call sites.
enum log_module_no : int {
  LM_MAIN = 0,
  LM_AUTH = 1,
  LM_CLI = 3,
  LM_COMM = 4,
  LM_PARAM = 6,
  LM_EVENT = 7,
  LM_SESSION = 8,
  LM_INIT = 9,
  LM_QBUF = 11,
  LM_CRS = 12,
  LM_STUN = 13,
};

// Writes one line; the caller has already decided that it is wanted.
int logger(int level, const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// A line that passes the filter in an output mode that writes nowhere: only what logger()
// does besides writing (the file's size check and rotation, the count of left-out lines).
int logger_unwritten();

// Whether the output mode writes lines anywhere (0 the console, 1 the file, 2 both).
inline bool log_mode_writes() {
  int mode = log_out_mode.load(std::memory_order_relaxed);
  return mode >= 0 && mode <= 2;
}

// The filter is tested before anything is formatted, so a suppressed line costs two compares;
// in a mode that writes nowhere the arguments are not formatted either.
#define LOG(module, level, ...)                                                      \
  do {                                                                               \
    if (def_level.load(std::memory_order_relaxed) >= (level) &&                      \
        (log_module.load(std::memory_order_relaxed) == 0 ||                          \
         log_module.load(std::memory_order_relaxed) == (module))) {                  \
      if (log_mode_writes())                                                         \
        logger((level), __FILE_NAME__, __LINE__, __func__, __VA_ARGS__);            \
      else                                                                           \
        logger_unwritten();                                                          \
    }                                                                                \
  } while (0)

// What others send can make the agent log without end (a scan of the connection request port,
// junk datagrams), which would rotate the history of the sessions out of cpe.log. While an
// outside_input object lives, the lines its thread logs belong to one input of `source`: of each
// source, the lines of the first OUTSIDE_INPUTS_LOGGED inputs in a minute are written and those of
// the rest only counted; the first input after that minute writes one line with the count first.
enum outside_source : int { OS_CONN_REQUEST = 0, OS_DATAGRAM = 1, OS_COUNT };
inline constexpr int OUTSIDE_INPUTS_LOGGED = 5;
extern std::atomic<int> outside_window_s;  // the minute; tests shorten it
class outside_input {
 public:
  explicit outside_input(int source);
  ~outside_input();
  outside_input(const outside_input &) = delete;
  outside_input &operator=(const outside_input &) = delete;

 private:
  int source_;
};

int init_logger();
int set_logger(int level, int mode, int size, int module);
void exit_logger();
