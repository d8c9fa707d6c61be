// The agent's STUN settings file, stun.conf, as the device shows it: fourteen lines, one value
// each. The STUN client reads it at start (so a setting written here applies from the next
// start) and records the public binding it learns in it, which the device then reports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gwdevice.h"

namespace {

constexpr size_t READ_LIMIT = 4096;  // what the agent reads of the file

bool write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace gw {

std::string stun_conf_path() {
  // The agent names its configuration directory to the libraries it loads; without it (the
  // device used on its own) the file sits beside the store.
  const char *env = getenv("CALDRIX_CONF_DIR");
  std::string dir = env != nullptr && env[0] != '\0' ? env : store_dir();
  if (dir.back() != '/') dir += '/';
  return dir + "stun.conf";
}

bool read_stun_conf(std::vector<std::string> *lines) {
  lines->clear();
  int fd = open(stun_conf_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string buf(READ_LIMIT, '\0');
  ssize_t got;
  do {
    got = read(fd, buf.data(), buf.size());
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0) return false;
  buf.resize(static_cast<size_t>(got));
  size_t pos = 0;
  // Text after the last line feed is not a line, as for the agent.
  for (size_t lf; (lf = buf.find('\n', pos)) != std::string::npos; pos = lf + 1) {
    lines->push_back(buf.substr(pos, lf - pos));
  }
  if (lines->size() > STUN_CONF_LINES) {  // the agent cannot read it either
    lines->clear();
    return false;
  }
  lines->resize(STUN_CONF_LINES);  // lines the file lacks read as empty (0), as for the agent
  std::fill(buf.begin(), buf.end(), '\0');
  return true;
}

int write_stun_line(int line, const std::string &value) {
  if (line < 1 || line > static_cast<int>(STUN_CONF_LINES)) return -1;
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return -2;  // one value a line
  }
  std::vector<std::string> lines;
  // The agent writes the file at its first start; the device only changes it.
  if (!read_stun_conf(&lines)) return -1;
  lines[static_cast<size_t>(line - 1)] = value;
  std::string all;
  for (const std::string &l : lines) all += l + "\n";
  // A private temporary file renamed over the old one: the agent never reads half a file,
  // and the password in it is never readable by others.
  std::string path = stun_conf_path();
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = fchmod(fd, 0600) == 0 && write_all(fd, all) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  std::fill(all.begin(), all.end(), '\0');
  for (std::string &l : lines) std::fill(l.begin(), l.end(), '\0');
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

}  // namespace gw
