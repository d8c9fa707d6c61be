/*
 * Loads, stores and seeds a settings file in which a value's line position alone tells which field
 * it is. get_stun_conf reads the file and hands the bytes to parse_stun_conf, which cuts them at
 * line feeds and lets store_line convert each piece. set_stun_conf prints the fields in the same
 * order, and init_stun_conf uses it to write the defaults when no file is there.
 */
#include "stun_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf_paths.h"
#include "file_replace.h"
#include "logger.h"

namespace {

// This leaves ample room for what set_stun_conf can write: at most 1022 bytes of text, 98 of
// numbers and 14 line feeds, 1134 in all.
constexpr long READ_LIMIT = 4096;
constexpr int LINES = 14;

// A value too long for its field is cut: a 300-byte line leaves 255 bytes and the terminator in a
// 256-byte field.
template <size_t N>
void take_text(char (&field)[N], const char *line, size_t len) {
  size_t n = len < N - 1 ? len : N - 1;
  memcpy(field, line, n);
  field[n] = '\0';
}

// The zeroed scratch keeps the copy terminated for strtoll, since at most 31 of its 32 bytes are
// filled. Text without a leading number gives 0, and 3000000000 is clamped to 2147483647.
long long take_int(const char *line, size_t len) {
  char scratch[32] = {};
  memcpy(scratch, line, len < sizeof scratch - 1 ? len : sizeof scratch - 1);
  long long v = strtoll(scratch, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return v;
}

void store_line(stun_conf *c, int k, const char *line, size_t len) {
  auto i32 = [&] { return static_cast<int32_t>(take_int(line, len)); };
  auto u16 = [&] { return static_cast<uint16_t>(take_int(line, len) & 0xFFFF); };
  // The cases are line numbers counted from 1 and must match the argument order in set_stun_conf.
  // A new field needs a case here, a place there and a higher LINES.
  switch (k) {
    case 1: take_text(c->udp_conn_req_address, line, len); break;
    case 2: c->udp_notify_limit = i32(); break;
    case 3: c->stun_enable = u16(); break;
    case 4: take_text(c->stun_server_address, line, len); break;
    case 5: c->stun_server_port = i32(); break;
    case 6: take_text(c->stun_username, line, len); break;
    case 7: take_text(c->stun_password, line, len); break;
    case 8: c->stun_max_keepalive = i32(); break;
    case 9: c->stun_min_keepalive = i32(); break;
    case 10: c->nat_detected = u16(); break;
    case 11: c->stun_retry_count = i32(); break;
    case 12: c->stun_response_wait = i32(); break;
    case 13: c->stun_retry_wait = i32(); break;
    case 14: c->stun_local_port = i32(); break;
    default: break;
  }
}

}  // namespace

void default_stun_conf(stun_conf *c) {
  memset(c, 0, sizeof *c);
  c->udp_notify_limit = 10;
  c->stun_enable = 1;
  c->stun_server_port = 3478;
  c->stun_max_keepalive = 10;
  c->stun_min_keepalive = 10;
  c->nat_detected = 0;
  c->stun_retry_count = 3;
  c->stun_response_wait = 2;
  c->stun_retry_wait = 30;
  c->stun_local_port = 50001;
}

int parse_stun_conf(const char *text, long len, stun_conf *conf) {
  // Zeroing first lets a short file pass, with the fields of its absent lines left 0 or empty.
  memset(conf, 0, sizeof *conf);
  const char *pos = text;
  const char *end = text + len;
  int k = 0;
  while (pos < end) {
    const char *lf = static_cast<const char *>(memchr(pos, '\n', static_cast<size_t>(end - pos)));
    if (lf == nullptr) break;  // text after the last line feed is ignored
    if (++k > LINES) {
      // Fourteen lines are already stored by now, so they are wiped and the caller never sees a
      // half-accepted file.
      memset(conf, 0, sizeof *conf);
      return -1;
    }
    store_line(conf, k, pos, static_cast<size_t>(lf - pos));
    pos = lf + 1;
  }
  return 0;
}

int get_stun_conf(stun_conf *conf) {
  memset(conf, 0, sizeof *conf);
  if (access(stun_conf_path, F_OK) != 0) {
    LOG(LM_STUN, 1, "File %s not exist\n", stun_conf_path);
    return -1;
  }
  int fd = open(stun_conf_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(LM_STUN, 1, "Can't open file %s\n", stun_conf_path);
    return -1;
  }
  char buf[READ_LIMIT];
  ssize_t got = read(fd, buf, sizeof buf);
  close(fd);
  if (got <= 0) {
    LOG(LM_STUN, 1, "Read file %s error\n", stun_conf_path);
    return -1;
  }
  int r = parse_stun_conf(buf, got, conf);
  memset(buf, 0, sizeof buf);
  if (r != 0) {
    LOG(LM_STUN, 1, "get stun.conf ERROR!\n");
    return -1;
  }
  return 0;
}

int set_stun_conf(const stun_conf *c) {
  std::string text = strprintf("%s\n%d\n%d\n%s\n%d\n%s\n%s\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n",
                  c->udp_conn_req_address, c->udp_notify_limit,
                  static_cast<int>(c->stun_enable), c->stun_server_address, c->stun_server_port,
                  c->stun_username, c->stun_password, c->stun_max_keepalive,
                  c->stun_min_keepalive, static_cast<int>(c->nat_detected), c->stun_retry_count,
                  c->stun_response_wait, c->stun_retry_wait, c->stun_local_port);
  // Mode 0600: the file carries the STUN password.
  if (!replace_file(stun_conf_path, text, 0600)) {
    LOG(LM_STUN, 1, "Can't open file %s\n", stun_conf_path);
    return -1;
  }
  return 0;
}

int init_stun_conf() {
  // Only existence is tested, so a file that is already there is kept whatever it holds.
  if (access(stun_conf_path, F_OK) == 0) return 0;
  stun_conf c;
  default_stun_conf(&c);
  if (set_stun_conf(&c) != 0) {
    LOG(LM_STUN, 1, "Set agent info error!\n");
    return -1;
  }
  return 0;
}
