#include "agent_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfstore.h"
#include "conf_paths.h"
#include "date_time.h"
#include "file_replace.h"
#include "logger.h"

namespace {

constexpr size_t READ_LIMIT = 4096;
// The store item where the gateway keeps ManagementServer.PeriodicInformTime (a dateTime text),
// and the longest text of it taken.
constexpr unsigned PERIODIC_INFORM_TIME_ITEM = 0x00A00002;
constexpr int PERIOD_TIME_TEXT = 64;
constexpr size_t INT_SCRATCH = 32;

// Copies one line into a text field, cut to the field so it always stays terminated.
template <size_t N>
void take_text(char (&field)[N], const char *line, size_t len) {
  size_t n = len < N - 1 ? len : N - 1;
  memcpy(field, line, n);
  field[n] = '\0';
}

// Decimal like atoi, but through a bounded scratch buffer and without overflow.
long take_int(const char *line, size_t len) {
  char scratch[INT_SCRATCH] = {};
  size_t n = len < INT_SCRATCH - 1 ? len : INT_SCRATCH - 1;
  memcpy(scratch, line, n);
  errno = 0;
  long long v = strtoll(scratch, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<long>(v);
}

void store_line(agent_conf *c, int k, const char *line, size_t len) {
  switch (k) {
    case 1: take_text(c->acs_url, line, len); break;
    case 2: take_text(c->acs_username, line, len); break;
    case 3: take_text(c->acs_password, line, len); break;
    case 4: c->period_enable = static_cast<uint16_t>(take_int(line, len) & 0xFFFF); break;
    case 5: c->period_interval = static_cast<int32_t>(take_int(line, len)); break;
    case 6: take_text(c->period_time, line, len); break;
    case 7: take_text(c->parameter_key, line, len); break;
    case 8: c->ser_port = static_cast<int32_t>(take_int(line, len)); break;
    case 9: take_text(c->conn_req_username, line, len); break;
    case 10: take_text(c->conn_req_password, line, len); break;
    case 11: c->max_try_time = static_cast<int32_t>(take_int(line, len)); break;
    case 12: take_text(c->reboot_cmd_key, line, len); break;
    case 13: c->flag_reboot = static_cast<int32_t>(take_int(line, len)); break;
    default: break;
  }
}

// Reads a text item, leaving room for the terminator the field needs.
template <size_t N>
void read_text_item(int handle, unsigned int csid, char (&field)[N], int length) {
  int n = length < static_cast<int>(N) ? length : static_cast<int>(N) - 1;
  read_cfstore(handle, csid, field, n, 0);
}

}  // namespace

int get_agent_conf(agent_conf *conf) {
  memset(conf, 0, sizeof *conf);
  char buf[READ_LIMIT + 1] = {};
  if (access(agent_conf_path, F_OK) != 0) {
    printf("File %s not exist\n", agent_conf_path);
    return -1;
  }
  int fd = open(agent_conf_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    printf("Can't open file %s\n", agent_conf_path);
    return -1;
  }
  ssize_t got = read(fd, buf, READ_LIMIT);
  close(fd);
  if (got <= 0) {
    printf("Read file %s error\n", agent_conf_path);
    return -1;
  }
  const char *pos = buf;
  const char *end = buf + got;
  for (int k = 1; k <= 13 && pos < end; ++k) {
    const char *lf = static_cast<const char *>(memchr(pos, '\n', static_cast<size_t>(end - pos)));
    if (lf == nullptr) break;  // text after the last line feed is ignored
    store_line(conf, k, pos, static_cast<size_t>(lf - pos));
    pos = lf + 1;
  }
  return 0;
}

namespace {

// A text field bound for its own line; one holding a line break would move every field
// after it (a settings value could then turn into a pending reboot), so it is written empty.
template <size_t N>
const char *line_field(const char (&field)[N], const char *what) {
  size_t len = strnlen(field, N);
  if (memchr(field, '\n', len) == nullptr && memchr(field, '\r', len) == nullptr) return field;
  LOG(LM_INIT, 1, "%s holds a line break, written empty to agent.conf\n", what);
  return "";
}

}  // namespace

int set_agent_conf(const agent_conf *conf) {
  std::string text = strprintf("%s\n%s\n%s\n%d\n%d\n%s\n%s\n%d\n%s\n%s\n%d\n%s\n%d\n",
                  line_field(conf->acs_url, "acs_url"), line_field(conf->acs_username, "acs_username"),
                  line_field(conf->acs_password, "acs_password"), static_cast<int>(conf->period_enable),
                  conf->period_interval, line_field(conf->period_time, "period_time"),
                  line_field(conf->parameter_key, "parameter_key"), conf->ser_port,
                  line_field(conf->conn_req_username, "conn_req_username"),
                  line_field(conf->conn_req_password, "conn_req_password"), conf->max_try_time,
                  line_field(conf->reboot_cmd_key, "reboot_cmd_key"), conf->flag_reboot);
  // Mode 0600: the file carries passwords.
  if (!replace_file(agent_conf_path, text, 0600)) {
    printf("Can't open file %s\n", agent_conf_path);
    return -1;
  }
  return 0;
}

// The enable is a 4-byte number in the device's byte order (KervUPnP and the device library
// write it so); its first two bytes are its low half only on a little-endian gateway, so the
// whole number is read. A 2-byte item, the field's own width, is taken as it is.
static void read_period_enable(int h, uint16_t *enable) {
  unsigned char raw[4] = {};
  int n = read_cfstore(h, 0x00300020, raw, sizeof raw, 0x8000);
  if (n == 4) {
    uint32_t v = 0;
    memcpy(&v, raw, sizeof v);
    *enable = static_cast<uint16_t>(v);
  } else if (n > 0) {
    memcpy(enable, raw, sizeof *enable);
  }
}

int init_agent_conf() {
  agent_conf old{};
  bool have_old = get_agent_conf(&old) == 0;

  agent_conf conf{};
  char period_time[sizeof conf.period_time];
  snprintf(period_time, sizeof period_time, "%s", UNKNOWN_PERIOD_TIME);
  int h = open_cfstore(0, 0);
  if (h <= 0) {
    // Without the store the previous settings are the best we have: keep them.
    LOG(LM_INIT, 1, "open cfstore fail, agent.conf not rebuilt\n");
    if (have_old) return 0;
  } else {
    // A URL is used whole or not at all: one longer than the field is not cut to fit.
    if (read_cfstore(h, 0x00300005, conf.acs_url, sizeof conf.acs_url, 0) ==
        static_cast<int>(sizeof conf.acs_url)) {
      LOG(LM_INIT, 1, "The ACS URL in the store is longer than %zu characters; not used\n",
          sizeof conf.acs_url - 1);
      memset(conf.acs_url, 0, sizeof conf.acs_url);
    }
    read_text_item(h, 0x00300006, conf.acs_username, 256);
    read_text_item(h, 0x00300007, conf.acs_password, 256);
    read_period_enable(h, &conf.period_enable);
    read_cfstore(h, 0x00300021, &conf.period_interval, 4, 0);
    read_text_item(h, 0x80300110, conf.parameter_key, 36);
    read_cfstore(h, 0x00300011, &conf.ser_port, 4, 0);
    read_text_item(h, 0x00300012, conf.conn_req_username, 256);
    read_text_item(h, 0x00300013, conf.conn_req_password, 256);
    read_text_item(h, 0x00300014, conf.reboot_cmd_key, 33);
    // The reference time the ACS or the LAN side chose, in UTC; none keeps the default.
    char when[PERIOD_TIME_TEXT] = {};
    read_text_item(h, PERIODIC_INFORM_TIME_ITEM, when, PERIOD_TIME_TEXT);
    close_cfstore(h);
    if (datetime_to_utc(when, period_time, sizeof period_time) < 0)
      LOG(LM_INIT, 1, "PeriodicInformTime \"%s\" in the store is no dateTime, not used\n", when);
  }

  snprintf(conf.period_time, sizeof conf.period_time, "%s", period_time);
  conf.max_try_time = 3;
  if (have_old) {
    memcpy(conf.reboot_cmd_key, old.reboot_cmd_key, sizeof conf.reboot_cmd_key);
    conf.flag_reboot = old.flag_reboot;
  } else {
    conf.flag_reboot = 0;
  }

  if (set_agent_conf(&conf) != 0) {
    printf("Set agent info error\n");
    return -1;
  }
  return 0;
}
