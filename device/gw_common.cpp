// Store access, the device log and the store's text form, shared by the device functions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "gwdevice.h"

namespace gw {

// The object owns its handle until destruction. Opening may fail, so the methods below treat a
// handle of 0 or less as a closed store.
store::store() : h_(open_cfstore(0, 0)) {}

store::~store() {
  if (h_ > 0) close_cfstore(h_);
}

std::optional<std::vector<unsigned char>> store::get(unsigned csid) const {
  if (h_ <= 0) return std::nullopt;
  int size = cfstore_item_size(h_, csid);
  if (size < 0) return std::nullopt;
  std::vector<unsigned char> v(static_cast<size_t>(size));
  int n = read_cfstore(h_, csid, v.data(), size, 0);
  if (n < 0) return std::nullopt;
  // Keeps only the bytes actually read, should that be fewer than the size asked for beforehand.
  v.resize(static_cast<size_t>(n));
  return v;
}

std::optional<uint32_t> store::number(unsigned csid) const {
  auto v = get(csid);
  // An item of another length counts as absent, so callers fall back to their default.
  if (!v || v->size() != sizeof(uint32_t)) return std::nullopt;
  uint32_t n;
  memcpy(&n, v->data(), sizeof n);
  return n;
}

std::optional<std::string> store::text(unsigned csid) const {
  auto v = get(csid);
  if (!v) return std::nullopt;
  std::string s(v->begin(), v->end());
  // Cuts at the first NUL, so text stored with or without its terminator reads the same.
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

bool store::put(unsigned csid, const void *data, size_t length) {
  static const unsigned char empty = 0;
  if (h_ <= 0 || length > CFSTORE_MAX_VALUE) return false;
  // An empty value is written with a pointer to a real byte; only erase passes a null pointer.
  return write_cfstore(h_, csid, length ? data : &empty, static_cast<int>(length), 0) == 0;
}

bool store::put_text(unsigned csid, std::string_view s, bool terminated) {
  std::string v(s);
  // The NUL counts towards the stored length: "abc" becomes 4 bytes.
  if (terminated) v.push_back('\0');
  return put(csid, v.data(), v.size());
}

bool store::erase(unsigned csid) {
  return h_ > 0 && write_cfstore(h_, csid, nullptr, 0, CFSTORE_MODE_ERASE) == 0;
}

int wan_type(const store &s) { return static_cast<int>(s.number(CSID_WAN_TYPE).value_or(0)); }

bool ppp_active(const store &s) {
  int t = wan_type(s);
  return t == WAN_TYPE_PPPOE || t == WAN_TYPE_PPPOA;
}

// Directory part of the store's path: "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
std::string store_dir() {
  const char *env = getenv("CFSTORE_PATH");
  std::string path = env != nullptr && env[0] != '\0' ? env : CFSTORE_DEFAULT_PATH;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string device_log_path() { return store_dir() + "/gwdevice.log"; }

void device_log(const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 511 characters is cut off.
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // One line per event: control characters from outside cannot forge another entry.
  for (char *p = line; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) *p = '?';
  }
  std::string path = device_log_path();
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_size > 64 * 1024) {
    // Past 65536 bytes the log becomes the ".1" file, replacing the previous one, and the open
    // below starts a new log.
    rename(path.c_str(), (path + ".1").c_str());
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string out = now_text() + " " + line + "\n";
  // One write in append mode places the whole entry at the end of the file, even when several
  // programs log.
  ssize_t n = write(fd, out.data(), out.size());
  (void)n;
  close(fd);
}

std::string now_text() {
  time_t t = time(nullptr);
  struct tm tm {};
  // UTC, as the "Z" in the format promises.
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool parse_ipv4(std::string_view text, unsigned char out[4]) {
  // Empty text is accepted and means 0.0.0.0.
  if (text.empty()) {
    memset(out, 0, 4);
    return true;
  }
  return parse_dotted_quad(text, out);
}

std::string ipv4_text(const unsigned char in[4]) {
  char buf[16];
  snprintf(buf, sizeof buf, "%u.%u.%u.%u", in[0], in[1], in[2], in[3]);
  return buf;
}

}  // namespace gw
