/*
 * Decides whether a received datagram is a fresh, correctly signed connection request.
 * check_udp_request drives the steps: it cuts out the first line, takes the URI from it, splits
 * the query into five values, and then checks time stamp, message ID, user name and HMAC in that
 * order. time_stamp and last_message_id hold the last accepted request and change only after the
 * signature has matched. An accepted request queues an event and posts SEM_INFORM.
 */
#include "udp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent_conf.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "sha1.h"

char time_stamp[UDP_TS_SIZE];
int64_t last_message_id = -1;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool all_digits(const char *s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The text between `from` (already found at `start`) and the marker `to`, into `out`.
const char *take(const char *start, const char *to, char *out, size_t room) {
  // The result points at the marker itself, not past it, so the caller adds the marker's length
  // before the next call. A null marker takes the rest of the string, and a value that does not
  // fit with its terminator fails instead of being cut.
  const char *end = to != nullptr ? strstr(start, to) : start + strlen(start);
  if (end == nullptr) return nullptr;
  size_t n = static_cast<size_t>(end - start);
  if (n >= room) return nullptr;
  memcpy(out, start, n);
  out[n] = '\0';
  return end;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void reset_udp_state() {
  time_stamp[0] = '\0';
  last_message_id = -1;
}

int get_http_header(char *out, size_t room, const char *text, size_t len) {
  size_t n = 0;
  while (n < len && text[n] != '\r' && text[n] != '\n' && text[n] != '\0') ++n;
  // One byte is kept for the terminator, so a line of exactly `room` characters is refused. An
  // empty line returns 0, which check_udp_request also rejects.
  if (n >= room) {
    out[0] = '\0';
    return -1;
  }
  memcpy(out, text, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

int check_http_header(const char *line, char *uri) {
  const char *p = line;
  while (is_blank(*p)) ++p;
  const char *method = p;
  while (*p != '\0' && !is_blank(*p)) ++p;
  size_t method_len = static_cast<size_t>(p - method);
  if (*p == '\0') return -1;
  if (method_len != 3 || strncmp(method, "GET", 3) != 0) {
    LOG(LM_STUN, 1, "NOT GET request.\n");
    return -1;
  }
  while (is_blank(*p)) ++p;
  const char *start = p;
  while (*p != '\0' && !is_blank(*p)) ++p;
  size_t n = static_cast<size_t>(p - start);
  // The URI must be followed by a blank, as in "GET /path HTTP/1.1"; a line that ends right after
  // the URI is refused.
  if (*p == '\0' || n == 0) return -1;
  if (n >= UDP_URI_SIZE) {
    LOG(LM_STUN, 1, "path is too longer!\n");
    return -1;
  }
  memcpy(uri, start, n);
  uri[n] = '\0';
  return 0;
}

int paser_oui_path(const char *uri, char *ts, char *id, char *un, char *cn, char *sig) {
  // The parameters must come in this fixed order, and their values are kept as they stand, without
  // percent-decoding. For "/?ts=12&id=7&un=a&cn=b&sig=..." the values are 12, 7, a and b, and the
  // signed text becomes "127ab".
  const char *p = strstr(uri, "?ts=");
  if (p == nullptr) return -1;
  if ((p = take(p + 4, "&id=", ts, UDP_TS_SIZE)) == nullptr) return -1;
  if ((p = take(p + 4, "&un=", id, UDP_ID_SIZE)) == nullptr) return -1;
  if ((p = take(p + 4, "&cn=", un, UDP_UN_SIZE)) == nullptr) return -1;
  if ((p = take(p + 4, "&sig=", cn, UDP_CN_SIZE)) == nullptr) return -1;
  if (take(p + 5, nullptr, sig, UDP_SIG_SIZE) == nullptr) return -1;
  return 0;
}

int check_sig_digest(const unsigned char *hmac, const char *sig) {
  if (strlen(sig) != 2 * SHA1_DIGEST_SIZE) return -1;
  // Differences are collected over all 20 bytes and judged once at the end, so the loop does not
  // stop at the first byte that differs. Only a character that is not hexadecimal ends it early.
  unsigned diff = 0;
  for (int i = 0; i < SHA1_DIGEST_SIZE; ++i) {
    int hi = hex_value(sig[2 * i]), lo = hex_value(sig[2 * i + 1]);
    if (hi < 0 || lo < 0) return -1;
    diff |= static_cast<unsigned>((hi << 4 | lo) ^ hmac[i]);
  }
  return diff == 0 ? 0 : -1;
}

int check_udp_request(const char *datagram, size_t len) {
  char line[UDP_LINE_SIZE];
  if (get_http_header(line, sizeof line, datagram, len) <= 0) {
    LOG(LM_STUN, 1, "get http packet first line fail!\n");
    return -1;
  }
  char uri[UDP_URI_SIZE];
  if (check_http_header(line, uri) != 0) {
    LOG(LM_STUN, 1, "Paser http fail!\n");
    return -1;
  }
  char ts[UDP_TS_SIZE], id[UDP_ID_SIZE], un[UDP_UN_SIZE], cn[UDP_CN_SIZE], sig[UDP_SIG_SIZE];
  if (paser_oui_path(uri, ts, id, un, cn, sig) != 0) {
    LOG(LM_STUN, 1, "Paser path fail!\n");
    return -1;
  }
  // Nineteen digits at most, so the value fits unsigned 64 bits.
  if (!all_digits(ts) ||
      (time_stamp[0] != '\0' && strtoull(ts, nullptr, 10) <= strtoull(time_stamp, nullptr, 10))) {
    LOG(LM_STUN, 1, "Timestamp is not greater than old Timestamp!\n");
    return -1;
  }
  if (!all_digits(id)) {
    LOG(LM_STUN, 1, "Message is not conist of digit!\n");
    return -1;
  }
  unsigned long long idv = strtoull(id, nullptr, 10);
  // The ID must fit 32 bits: 4294967295 passes and 4294967296 does not. The length test also
  // refuses longer spellings padded with zeros.
  if (strlen(id) > 10 || idv > 0xFFFFFFFFull) {
    LOG(LM_STUN, 1, "Message ID is out of range!\n");
    return -1;
  }
  if (static_cast<int64_t>(idv) == last_message_id) {
    LOG(LM_STUN, 1, "Message ID is equal to the recently recevied Message ID!\n");
    return -1;
  }
  agent_conf conf;
  if (get_agent_conf(&conf) != 0) return -1;
  if (strcmp(un, conf.conn_req_username) != 0) {
    LOG(LM_STUN, 1, "check UDP CON REQ name is fail!\n");
    memset(&conf, 0, sizeof conf);
    return -1;
  }
  char text[UDP_TS_SIZE + UDP_ID_SIZE + UDP_UN_SIZE + UDP_CN_SIZE];
  // The buffer is as large as the four value buffers together, so the text is never cut and n is
  // its true length.
  int n = snprintf(text, sizeof text, "%s%s%s%s", ts, id, un, cn);
  unsigned char mac[SHA1_DIGEST_SIZE];
  hmac_sha1(text, static_cast<size_t>(n), conf.conn_req_password, strlen(conf.conn_req_password),
            mac);
  memset(&conf, 0, sizeof conf);
  if (check_sig_digest(mac, sig) != 0) {
    LOG(LM_STUN, 1, "UDP CON REQ HMAC SHA1 authenticate failed!\n");
    LOG(LM_STUN, 1, "check HMAC-SHM1 fail!\n");
    return -1;
  }
  // The replay state is stored only here, after the HMAC check, so a rejected datagram cannot move
  // the time stamp forward and block later genuine requests.
  snprintf(time_stamp, sizeof time_stamp, "%s", ts);
  last_message_id = static_cast<int64_t>(idv);
  add_event("6 CONNECTION REQUEST", "");
  sem_post(&SEM_INFORM);
  return 0;
}
