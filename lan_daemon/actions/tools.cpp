/*
 * Converts text to addresses and numbers, runs external programs with a deadline, and picks one
 * interface's traffic counts out of a table. The three jobs share no state and may be called in
 * any order. The parsers and the counter reader write to their output argument only once the input
 * has been accepted, so a caller's earlier value survives a refusal. run_tool instead appends
 * output as it arrives, so text may be present even when it returns -1.
 */
#include "tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

int checkIP(const std::string &text, unsigned char *out) {
  unsigned char b[4] = {};
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') goto bad;
      ++pos;
    }
    {
      size_t start = pos;
      unsigned v = 0;
      // At most three digits are taken per part, so v cannot pass 999, and the check after the
      // loop refuses a fourth digit, as in 0045. Leading zeros are read as decimal: 010 gives 10.
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
        v = v * 10 + static_cast<unsigned>(text[pos++] - '0');
      if (pos == start || v > 255) goto bad;
      if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') goto bad;
      b[part] = static_cast<unsigned char>(v);
    }
  }
  if (pos != text.size()) goto bad;
  if (out) std::memcpy(out, b, 4);
  return 0;
bad:
  std::printf("IP address error.\n");
  return 1;
}

bool parse_decimal(const std::string &text, long long lo, long long hi, long long &value) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && text[i] == '-') {
    neg = true;
    ++i;
  }
  // Eighteen digits at most keep v below 10^18, inside the range of long long, so neither the loop
  // nor the negation can overflow. A lone minus sign is refused here too.
  if (i == text.size() || text.size() - i > 18) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  value = v;
  return true;
}

namespace {

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct fd_closer {
  int fd = -1;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int run_tool(const std::vector<std::string> &argv, std::string *out, size_t max_out,
             int timeout_ms) {
  if (argv.empty() || argv[0].empty()) return -1;
  int p[2];
  // Close-on-exec: a tool started by another handler thread must not hold this pipe open.
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  fd_closer rd{p[0]}, wr{p[1]};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, wr.fd, 1);
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  // Without this close the parent would itself hold a write end, and read would never report end
  // of file. The -1 stops wr from closing a number that another thread may have received since.
  close(wr.fd);
  wr.fd = -1;

  bool timed_out = false;
  long long deadline = now_ms() + timeout_ms;
  char buf[4096];
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd pf{rd.fd, POLLIN, 0};
    int n = poll(&pf, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timed_out = n == 0;
      break;
    }
    ssize_t r = read(rd.fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    // Output past max_out is still read and dropped, so the tool does not stall on a full pipe.
    // With 65000 bytes held and a limit of 65536, a 4096-byte read adds 536.
    if (out && out->size() < max_out)
      out->append(buf, std::min(static_cast<size_t>(r), max_out - out->size()));
  }
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int read_if_counters(const std::string &ifname, if_counters &c, const char *path) {
  FILE *f = std::fopen(path, "re");
  if (!f) return -1;
  char line[512];
  int found = 1;
  int skipped = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (skipped < 2) {  // two heading lines
      ++skipped;
      continue;
    }
    char *colon = std::strchr(line, ':');
    if (!colon) continue;
    char *name = line;
    while (*name == ' ') ++name;
    // Comparing lengths first keeps eth0 from matching eth01.
    if (static_cast<size_t>(colon - name) != ifname.size() ||
        std::strncmp(name, ifname.c_str(), ifname.size()) != 0)
      continue;
    uint64_t v[16] = {};
    // Transmit figures start at the ninth column: "100 2 0 0 0 0 0 0 300 4" gives 100 bytes and 2
    // packets received, 300 bytes and 4 packets sent. A line with fewer than ten numbers leaves c
    // untouched and returns 1.
    int n = std::sscanf(colon + 1,
                        "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                        " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64,
                        &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
    if (n < 10) break;
    c.rx_bytes = v[0];
    c.rx_packets = v[1];
    c.tx_bytes = v[8];
    c.tx_packets = v[9];
    found = 0;
    break;
  }
  std::fclose(f);
  return found;
}
