// The parameters of the reference model: one small exported function per parameter, generated
// from TR-098 (gw_model.inc), each forwarding to one engine with the parameter's description.
// Values live in the configuration store; writes are checked against the parameter's TR-098
// type, range, size and enumeration and answer -2 when the value is not acceptable.
#include <arpa/inet.h>

#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gwdevice.h"

namespace {

enum gw_kind { K_ITEM, K_CONST, K_FN, K_STUN };  // K_STUN: line `aux` of stun.conf
// How an item's bytes stand for the parameter's value.
enum gw_enc {
  E_TEXT,     // text
  E_NUM,      // 4-byte number
  E_NOT,      // 4-byte number holding the negation of a boolean
  E_IP,       // 4-byte IPv4 address, as dotted text
  E_MAC,      // 6-byte MAC address, as AA:BB:CC:DD:EE:FF
  E_CODE,     // 4-byte code, as the text of a code table
  E_DECTEXT,  // decimal text, as a number
  E_NUMTEXT,  // 4-byte number, as decimal text ("Auto" for 0)
  E_PORT,     // port text of a forwarding rule, as a number
  E_B64,      // raw bytes, as base64
  E_IPLIST,   // two IPv4 items (csid, csid + aux), as "a,b"
};
enum gw_flag : unsigned {
  F_SECRET = 1u << 0,     // hidden: reads answer an empty text
  F_TERM = 1u << 1,       // text written with its NUL
  F_SAME_PORT = 1u << 2,  // must equal the rule's other port
  F_REBOOT = 1u << 3,     // a change takes effect after a reboot (result 1)
  F_BOOTSTRAP = 1u << 4,  // a change needs a new bootstrap Inform (result 3)
  F_DIAG = 1u << 5,       // "Requested" starts a diagnostics run (result 2)
  F_PPP = 1u << 6,        // item of the PPPoE or PPPoA group, by WAN type
  F_DHCP = 1u << 7,       // a write raises the DHCP-settings-changed flag
  F_ROUTE = 1u << 8,      // a write raises the routes-changed flag
};
enum gw_fn {
  FN_NONE,
  FN_UPTIME,
  FN_DEVICE_LOG,
  FN_CONN_REQ_URL,
  FN_NOW,
  FN_TIME_STATUS,
  FN_FORWARD_COUNT,
  FN_ROUTE_STATUS,
  FN_WLAN_STATUS,
  FN_HOST_COUNT,
  FN_AUTO_CONFIG,
  FN_PVC,
  FN_PM_COUNT_IP,
  FN_PM_COUNT_PPP,
  FN_PPP_TRANSPORT,
  FN_PM_COUNT,
};
constexpr long long GW_NO_LIMIT = LLONG_MIN;

struct gw_param_def {
  const char *path;   // TR-098 path, "{i}" for instance numbers
  char type;          // s u i b d B
  int rw;             // 0 read-only, 2 read-write
  gw_kind kind;
  gw_enc enc;
  unsigned csid;
  unsigned stride;    // per-instance items: csid + stride * (instance - 1)
  int level;          // which instance number of the path picks the item; -1: none
  int slots;          // how many instances have an item
  int maxlen;         // longest text accepted
  long long lo, hi;   // numeric range, GW_NO_LIMIT for none
  const char *enums;  // accepted texts, "a|b|c"
  const char *codes;  // code table "1=text|2=text|*=text for any other code"
  const char *def;    // value when the item is absent (or the constant)
  unsigned flags;
  gw_fn fn;
  unsigned aux;
};

#include "gw_model.inc"

const gw_param_def params[] = {GW_PARAM_TABLE};
constexpr int PARAM_COUNT = sizeof params / sizeof params[0];

constexpr size_t VALUE_SIZE = 257;  // the agent's text buffer: 256 characters and the NUL

// Either a text or a number, as the parameter's type asks.
bool is_text_type(char t) { return t == 's' || t == 'd' || t == 'B'; }

bool list_has(const char *list, std::string_view v) {
  if (list == nullptr) return false;
  std::string_view all(list);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t bar = all.find('|', pos);
    std::string_view item = all.substr(pos, bar == std::string_view::npos ? bar : bar - pos);
    if (item == v) return true;
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return false;
}

// "1=Up|2=Down|*=Error": the text of a code.
std::string code_text(const char *codes, long long code) {
  std::string_view all(codes != nullptr ? codes : "");
  std::string fallback;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t bar = all.find('|', pos);
    std::string_view entry = all.substr(pos, bar == std::string_view::npos ? bar : bar - pos);
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = entry.substr(0, eq);
      std::string_view text = entry.substr(eq + 1);
      if (key == "*") fallback = std::string(text);
      else if (std::to_string(code) == key) return std::string(text);
    }
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return fallback;
}

// The first code whose text is `text`; false when the table has none.
bool text_code(const char *codes, std::string_view text, uint32_t *code) {
  std::string_view all(codes != nullptr ? codes : "");
  size_t pos = 0;
  while (pos < all.size()) {
    size_t bar = all.find('|', pos);
    std::string_view entry = all.substr(pos, bar == std::string_view::npos ? bar : bar - pos);
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos && entry.substr(0, eq) != "*" && entry.substr(eq + 1) == text) {
      *code = static_cast<uint32_t>(strtoul(std::string(entry.substr(0, eq)).c_str(), nullptr, 10));
      return true;
    }
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return false;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// TR-069 dateTime: date, "T", time, optional fraction, optional "Z" or offset.
bool valid_datetime(std::string_view s) {
  auto num = [&](size_t at, size_t len, int lo, int hi) {
    if (at + len > s.size()) return false;
    std::string_view part = s.substr(at, len);
    if (!all_digits(part)) return false;
    int v = atoi(std::string(part).c_str());
    return v >= lo && v <= hi;
  };
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':') {
    return false;
  }
  if (!num(0, 4, 0, 9999) || !num(5, 2, 1, 12) || !num(8, 2, 1, 31) || !num(11, 2, 0, 23) ||
      !num(14, 2, 0, 59) || !num(17, 2, 0, 60)) {
    return false;
  }
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return false;
  }
  if (i == s.size()) return true;
  if (s[i] == 'Z') return i + 1 == s.size();
  if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && s[i + 3] == ':') {
    return num(i + 1, 2, 0, 23) && num(i + 4, 2, 0, 59);
  }
  return false;
}

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<unsigned char> &in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += B64[(v >> 18) & 63];
    out += B64[(v >> 12) & 63];
    out += i + 1 < in.size() ? B64[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? B64[v & 63] : '=';
  }
  return out;
}

bool unbase64(std::string_view in, std::vector<unsigned char> *out) {
  out->clear();
  if (in.size() % 4 != 0) return false;
  for (size_t i = 0; i < in.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = in[i + j];
      const char *p = c != '\0' ? strchr(B64, c) : nullptr;
      if (c == '=' && i + 4 == in.size() && j >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      if (p == nullptr || pad > 0) return false;
      v = (v << 6) | static_cast<uint32_t>(p - B64);
    }
    out->push_back(static_cast<unsigned char>(v >> 16));
    if (pad < 2) out->push_back(static_cast<unsigned char>(v >> 8));
    if (pad < 1) out->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

bool parse_mac(std::string_view s, unsigned char out[6]) {
  if (s.size() != 17) return false;
  for (size_t i = 0; i < 6; ++i) {
    char h = s[3 * i], l = s[3 * i + 1];
    if (!isxdigit(static_cast<unsigned char>(h)) || !isxdigit(static_cast<unsigned char>(l)))
      return false;
    if (i < 5 && s[3 * i + 2] != ':') return false;
    out[i] = static_cast<unsigned char>(strtoul(std::string(s.substr(3 * i, 2)).c_str(), nullptr, 16));
  }
  return true;
}

std::string mac_text(const unsigned char *m) {
  char buf[18];
  snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

// The store item of a parameter at the instance numbers of its path; 0 when the path names an
// instance the device has no item for.
unsigned item_csid(const gw_param_def &d, const gw::store &s, const int *locate) {
  unsigned csid = d.csid;
  if (d.flags & F_PPP) {
    csid |= (gw::wan_type(s) == gw::WAN_TYPE_PPPOE ? 0x0004u : 0x0037u) << 16;
  }
  if (d.level >= 0) {
    int n = locate != nullptr ? locate[d.level] : 0;
    if (n < 1 || n > d.slots) return 0;
    csid += d.stride * static_cast<unsigned>(n - 1);
  }
  return csid;
}

// A value read: text or number.
struct value {
  std::string text;
  long long number = 0;
};

std::string ip_item(const gw::store &s, unsigned csid, const char *def) {
  auto v = s.get(csid);
  if (!v || v->size() != 4) return def != nullptr ? def : "0.0.0.0";
  return gw::ipv4_text(v->data());
}

int slot_of(const int *locate, int level) { return locate != nullptr ? locate[level] - 1 : -1; }

bool read_fn(const gw_param_def &d, const gw::store &s, const int *locate, value *out) {
  switch (d.fn) {
    case FN_UPTIME: {
      std::ifstream in("/proc/uptime");
      double up = 0;
      in >> up;
      out->number = static_cast<long long>(up);
      return true;
    }
    case FN_DEVICE_LOG: {
      std::ifstream in(gw::device_log_path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string all = ss.str();
      // The newest lines that fit the value.
      if (all.size() > VALUE_SIZE - 1) {
        all = all.substr(all.size() - (VALUE_SIZE - 1));
        size_t nl = all.find('\n');
        if (nl != std::string::npos) all = all.substr(nl + 1);
      }
      out->text = all;
      return true;
    }
    case FN_CONN_REQ_URL: {
      uint32_t port = s.number(gw::CSID_CONN_REQ_PORT).value_or(7547);
      unsigned wan = gw::ppp_active(s)
                         ? (0x80000200u | (gw::wan_type(s) == gw::WAN_TYPE_PPPOE ? 0x0004u : 0x0037u) << 16)
                         : gw::CSID_WAN_IP_ADDRESS;
      // The address the agent last reached the ACS from: the ACS is given a URL of the
      // family it talks to the gateway over.
      std::string addr = s.text(gw::CSID_ACS_LOCAL_ADDRESS).value_or("");
      in6_addr a6{};
      in_addr a4{};
      if (inet_pton(AF_INET6, addr.c_str(), &a6) == 1) {
        addr = "[" + addr + "]";
      } else if (inet_pton(AF_INET, addr.c_str(), &a4) != 1) {
        addr = ip_item(s, wan, "0.0.0.0");
        // Until the WAN side has an address the gateway is reached on its LAN address.
        if (addr == "0.0.0.0") addr = ip_item(s, gw::CSID_LAN_ADDRESS, "192.168.1.1");
      }
      out->text = "http://" + addr + ":" + std::to_string(port) + "/0";
      return true;
    }
    case FN_NOW: out->text = gw::now_text(); return true;
    case FN_TIME_STATUS: {
      int enable = gw::param_index("InternetGatewayDevice.Time.Enable");
      int on = 0;
      if (enable >= 0) gw::param_call(enable, 0, &on, nullptr, 0);
      out->text = on ? "Unsynchronized" : "Disabled";
      return true;
    }
    case FN_FORWARD_COUNT: out->number = gw::forward_count(s); return true;
    case FN_ROUTE_STATUS: {
      int slot = slot_of(locate, d.level);
      out->text = gw::route_enabled(s, slot) ? "Enabled" : "Disabled";
      return true;
    }
    case FN_WLAN_STATUS: out->text = s.number(0x190001).value_or(0) ? "Up" : "Disabled"; return true;
    case FN_HOST_COUNT: out->number = gw::host_count(s); return true;
    case FN_AUTO_CONFIG: out->number = gw::wan_type(s) == 272 ? 1 : 0; return true;
    case FN_PVC:
      out->text = "PVC:" + std::to_string(s.number(gw::CSID_PVC_VPI).value_or(0)) + "/" +
                  std::to_string(s.number(gw::CSID_PVC_VCI).value_or(0));
      return true;
    case FN_PM_COUNT_IP: out->number = gw::ppp_active(s) ? 0 : gw::port_mapping_count(s); return true;
    case FN_PM_COUNT_PPP: out->number = gw::ppp_active(s) ? gw::port_mapping_count(s) : 0; return true;
    case FN_PM_COUNT: out->number = gw::port_mapping_count(s); return true;
    case FN_PPP_TRANSPORT:
      out->text = gw::wan_type(s) == gw::WAN_TYPE_PPPOE ? "PPPoE" : "PPPoA";
      return true;
    case FN_NONE: break;
  }
  return false;
}

// A line of stun.conf read the way the STUN client reads it; the parameter's default until the
// agent has written the file.
bool read_stun(const gw_param_def &d, value *out) {
  std::vector<std::string> lines;
  std::string line = d.def != nullptr ? d.def : "";
  if (gw::read_stun_conf(&lines)) line = lines[d.aux - 1];
  if (is_text_type(d.type)) {
    out->text = line;
    return true;
  }
  long long v = strtoll(line.substr(0, 31).c_str(), nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  if (d.type == 'b') v = (v & 0xFFFF) == 1;  // the client runs only for exactly 1
  else if (d.type == 'u' && v < 0) v = 0;
  out->number = v;
  return true;
}

bool read_value(const gw_param_def &d, const int *locate, value *out) {
  if (d.kind == K_CONST) {
    out->text = d.def != nullptr ? d.def : "";
    out->number = atoll(out->text.c_str());
    return true;
  }
  if (d.flags & F_SECRET) {  // passwords and keys are never read back
    out->text.clear();
    return true;
  }
  if (d.kind == K_STUN) return read_stun(d, out);
  gw::store s;
  if (!s.ok()) return false;
  if (d.kind == K_FN) return read_fn(d, s, locate, out);
  unsigned csid = item_csid(d, s, locate);
  if (csid == 0) return false;
  const char *def = d.def;
  switch (d.enc) {
    case E_TEXT: out->text = s.text(csid).value_or(def != nullptr ? def : ""); return true;
    case E_NUM:
    case E_NOT: {
      auto n = s.number(csid);
      long long v = n ? (d.type == 'i' ? static_cast<int32_t>(*n) : static_cast<long long>(*n))
                      : atoll(def != nullptr ? def : "0");
      if (d.type == 'b' || d.enc == E_NOT) v = v != 0;
      if (d.enc == E_NOT) v = !v;
      out->number = v;
      return true;
    }
    case E_IP: out->text = ip_item(s, csid, def); return true;
    case E_MAC: {
      auto v = s.get(csid);
      out->text = v && v->size() == 6 ? mac_text(v->data()) : (def != nullptr ? def : "");
      return true;
    }
    case E_CODE: {
      // The platform's items read as 0 until something sets them.
      out->text = code_text(d.codes, s.number(csid).value_or(0));
      return true;
    }
    case E_DECTEXT: out->number = atoll(s.text(csid).value_or("0").c_str()); return true;
    case E_NUMTEXT: {
      uint32_t n = s.number(csid).value_or(0);
      out->text = n == 0 ? "Auto" : std::to_string(n);
      return true;
    }
    case E_PORT: out->number = atoll(s.text(csid).value_or("0").c_str()); return true;
    case E_B64: {
      auto v = s.get(csid);
      out->text = v ? base64(*v) : (def != nullptr ? def : "");
      return true;
    }
    case E_IPLIST: {
      std::string a = ip_item(s, csid, "0.0.0.0"), b = ip_item(s, csid + d.aux, "0.0.0.0");
      std::string list;
      for (const std::string &ip : {a, b}) {
        if (ip == "0.0.0.0") continue;
        if (!list.empty()) list += ",";
        list += ip;
      }
      out->text = list;
      return true;
    }
  }
  return false;
}

// URLs, user names, passwords and keys end up on lines of the agent's settings file and in
// requests: a control character in them is refused.
bool line_bound(const gw_param_def &d) {
  std::string_view name(d.path);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  for (std::string_view word : {"URL", "Username", "UserName", "Password", "Passphrase", "Key"})
    if (name.find(word) != std::string_view::npos) return true;
  return false;
}

bool has_control(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// Checks a written value against the parameter's type; the text form for text types.
int check_value(const gw_param_def &d, void *in, std::string *text, long long *number) {
  if (is_text_type(d.type)) {
    const char *t = static_cast<const char *>(in);
    size_t len = strnlen(t, VALUE_SIZE * 16);
    if (len > static_cast<size_t>(d.maxlen)) return -2;
    text->assign(t, len);
    if (line_bound(d) && has_control(*text)) return -2;
    if (d.type == 'd' && !valid_datetime(*text)) return -2;
    if (d.type == 'B') {
      std::vector<unsigned char> raw;
      if (!unbase64(*text, &raw)) return -2;
    }
    if (d.enums != nullptr && !list_has(d.enums, *text)) return -2;
    return 0;
  }
  int32_t raw;
  memcpy(&raw, in, sizeof raw);
  long long v = d.type == 'u' ? static_cast<long long>(static_cast<uint32_t>(raw)) : raw;
  if (d.type == 'b' && v != 0 && v != 1) return -2;
  if (d.lo != GW_NO_LIMIT && v < d.lo) return -2;
  if (d.hi != GW_NO_LIMIT && v > d.hi) return -2;
  *number = v;
  return 0;
}

int write_fn(const gw_param_def &d, gw::store &s, const std::string &text) {
  if (d.fn != FN_PVC) return -1;
  // "PVC:VPI/VCI"
  unsigned vpi = 0, vci = 0;
  char tail = 0;
  if (text.rfind("PVC:", 0) != 0 || sscanf(text.c_str() + 4, "%u/%u%c", &vpi, &vci, &tail) != 2 ||
      text.find_first_not_of("0123456789/", 4) != std::string::npos || vpi > 255 || vci < 32 ||
      vci > 65535) {
    return -2;
  }
  bool changed = s.number(gw::CSID_PVC_VPI).value_or(0) != vpi ||
                 s.number(gw::CSID_PVC_VCI).value_or(0) != vci;
  if (!s.put_number(gw::CSID_PVC_VPI, vpi) || !s.put_number(gw::CSID_PVC_VCI, vci)) return -1;
  return changed && (d.flags & F_REBOOT) ? 1 : 0;
}

int write_value(const gw_param_def &d, void *in, const int *locate) {
  if (d.rw == 0 || in == nullptr || d.kind == K_CONST) return -1;
  std::string text;
  long long number = 0;
  int rc = check_value(d, in, &text, &number);
  if (rc != 0) return rc;
  if ((d.flags & F_DIAG) && text != "Requested") return -2;  // the only value an ACS may set
  if (d.kind == K_STUN) {
    // The file holds 32-bit numbers; the client picks the setting up at its next start.
    if (is_text_type(d.type)) return gw::write_stun_line(static_cast<int>(d.aux), text);
    if (number > INT32_MAX || number < INT32_MIN) return -2;
    return gw::write_stun_line(static_cast<int>(d.aux), std::to_string(number));
  }
  gw::store s;
  if (!s.ok()) return -1;
  if (d.kind == K_FN) return write_fn(d, s, text);
  unsigned csid = item_csid(d, s, locate);
  if (csid == 0) return -1;
  auto before = s.get(csid);
  bool ok = false;
  switch (d.enc) {
    case E_TEXT: ok = s.put_text(csid, text, d.flags & F_TERM); break;
    case E_NUM: ok = s.put_number(csid, static_cast<uint32_t>(number)); break;
    case E_NOT: ok = s.put_number(csid, number ? 0 : 1); break;
    case E_IP: {
      unsigned char b[4];
      if (!gw::parse_ipv4(text, b)) return -2;
      ok = s.put(csid, b, 4);
      break;
    }
    case E_MAC: {
      unsigned char m[6];
      if (!parse_mac(text, m)) return -2;
      ok = s.put(csid, m, 6);
      break;
    }
    case E_CODE: {
      uint32_t code;
      if (!text_code(d.codes, text, &code)) return -2;
      ok = s.put_number(csid, code);
      break;
    }
    case E_NUMTEXT: {
      uint32_t n = 0;
      if (text != "Auto") {
        if (!all_digits(text) || text.size() > 9) return -2;
        n = static_cast<uint32_t>(atol(text.c_str()));
      }
      ok = s.put_number(csid, n);
      break;
    }
    case E_PORT: {
      if (number > 65535) return -2;
      std::string port = std::to_string(number);
      // The platform keeps one port per rule: the internal port must be the external one.
      std::string current = s.text(csid).value_or("");
      if ((d.flags & F_SAME_PORT) && !current.empty() && current != port) return -2;
      ok = s.put_text(csid, port, d.flags & F_TERM);
      break;
    }
    case E_B64: {
      std::vector<unsigned char> raw;
      if (!unbase64(text, &raw)) return -2;
      ok = s.put(csid, raw.data(), raw.size());
      break;
    }
    case E_IPLIST: {
      unsigned char a[4] = {}, b[4] = {};
      size_t comma = text.find(',');
      std::string first = text.substr(0, comma);
      std::string second = comma == std::string::npos ? "" : text.substr(comma + 1);
      if (second.find(',') != std::string::npos || !gw::parse_ipv4(first, a) ||
          !gw::parse_ipv4(second, b)) {
        return -2;
      }
      ok = s.put(csid, a, 4) && s.put(csid + d.aux, b, 4);
      break;
    }
    case E_DECTEXT: return -1;
  }
  if (!ok) return -1;
  if (d.flags & F_DHCP) s.put_number(gw::CSID_DHCP_CHANGED, 1);
  if (d.flags & F_ROUTE) s.put_number(gw::CSID_ROUTES_CHANGED, 1);
  bool changed = s.get(csid) != before;
  if ((d.flags & F_BOOTSTRAP) && changed) return 3;
  if ((d.flags & F_REBOOT) && changed) return 1;
  if (d.flags & F_DIAG) return 2;
  return 0;
}

}  // namespace

namespace gw {

int param_index(const char *pattern) {
  for (int i = 0; i < PARAM_COUNT; ++i) {
    if (strcmp(params[i].path, pattern) == 0) return i;
  }
  return -1;
}

int param_call(int index, int operation, void *v, const int *locate, size_t capacity) {
  if (index < 0 || index >= PARAM_COUNT || v == nullptr) return -1;
  const gw_param_def &d = params[index];
  if (operation == 1) return write_value(d, v, locate);
  if (operation != 0) return -1;
  value got;
  if (!read_value(d, locate, &got)) return -1;
  if (is_text_type(d.type)) {
    if (capacity == 0) return -1;
    char *out = static_cast<char *>(v);
    size_t n = got.text.size() < capacity - 1 ? got.text.size() : capacity - 1;
    memcpy(out, got.text.data(), n);
    out[n] = '\0';
  } else {
    int32_t n = static_cast<int32_t>(got.number);
    memcpy(v, &n, sizeof n);
  }
  return 0;
}

bool is_secret_item(unsigned csid) {
  for (const gw_param_def &d : params) {
    if (!(d.flags & F_SECRET) || d.kind != K_ITEM) continue;
    int count = d.level >= 0 ? d.slots : 1;
    for (int k = 0; k < count; ++k) {
      unsigned base = d.csid + d.stride * static_cast<unsigned>(k);
      if (d.flags & F_PPP) {
        if (csid == (base | 0x00040000u) || csid == (base | 0x00370000u)) return true;
      } else if (csid == base) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace gw

#define GW_FUNC(name, index)                                          \
  GW_EXPORT int name(int operation, void *value, int *locate) {       \
    return gw::param_call(index, operation, value, locate, VALUE_SIZE); \
  }
GW_PARAM_FUNCS

namespace {

int identity(const char *path, int operation, void *value, size_t capacity) {
  if (operation != 0) return -1;
  return gw::param_call(gw::param_index(path), 0, value, nullptr, capacity);
}

}  // namespace

// Device identity for the Inform, each into the agent's buffer of its own size.
GW_EXPORT int gw_manufacturer(int op, void *value, int *) {
  return identity("InternetGatewayDevice.DeviceInfo.Manufacturer", op, value, 65);
}
GW_EXPORT int gw_manufacturer_oui(int op, void *value, int *) {
  return identity("InternetGatewayDevice.DeviceInfo.ManufacturerOUI", op, value, 7);
}
GW_EXPORT int gw_product_class(int op, void *value, int *) {
  return identity("InternetGatewayDevice.DeviceInfo.ProductClass", op, value, 65);
}
GW_EXPORT int gw_serial_number(int op, void *value, int *) {
  return identity("InternetGatewayDevice.DeviceInfo.SerialNumber", op, value, 65);
}

// Stores the ParameterKey of the last accepted change (at most 32 characters).
GW_EXPORT int gw_parameter_key(int op, void *value, int *) {
  if (op != 1 || value == nullptr) return -1;
  const char *key = static_cast<const char *>(value);
  size_t len = strnlen(key, 33);
  if (len > 32) return -2;
  gw::store s;
  return s.put_text(gw::CSID_PARAMETER_KEY, std::string_view(key, len)) ? 0 : -1;
}

// The full name of the WAN address parameter the Inform reports: the active connection's.
GW_EXPORT int gw_wan_param_name(void *buffer) {
  if (buffer == nullptr) return -1;
  gw::store s;
  const char *name =
      gw::ppp_active(s)
          ? "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.ExternalIPAddress"
          : "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.ExternalIPAddress";
  snprintf(static_cast<char *>(buffer), 104, "%s", name);
  return 0;
}

// The same under Device.: the WAN IP interface's address, or the PPP link's.
GW_EXPORT int gw2_wan_param_name(void *buffer) {
  if (buffer == nullptr) return -1;
  gw::store s;
  const char *name = gw::ppp_active(s) ? "Device.PPP.Interface.1.IPCP.LocalIPAddress"
                                       : "Device.IP.Interface.2.IPv4Address.1.IPAddress";
  snprintf(static_cast<char *>(buffer), 104, "%s", name);
  return 0;
}

// Stand-ins for the parameters of the complete TR-098 model that the reference device does not
// implement: reads answer an empty or zero value of the type, writes are accepted and dropped.
namespace {
int full_stub(int op, void *value, bool text, const char *empty) {
  if (value == nullptr) return -1;
  if (op == 1) return 0;
  if (op != 0) return -1;
  if (text) snprintf(static_cast<char *>(value), VALUE_SIZE, "%s", empty);
  else memset(value, 0, sizeof(int32_t));
  return 0;
}
}  // namespace

GW_EXPORT int gw_full_s(int op, void *v, int *) { return full_stub(op, v, true, ""); }
GW_EXPORT int gw_full_B(int op, void *v, int *) { return full_stub(op, v, true, ""); }
GW_EXPORT int gw_full_d(int op, void *v, int *) {
  return full_stub(op, v, true, "0001-01-01T00:00:00Z");
}
GW_EXPORT int gw_full_u(int op, void *v, int *) { return full_stub(op, v, false, nullptr); }
GW_EXPORT int gw_full_i(int op, void *v, int *) { return full_stub(op, v, false, nullptr); }
GW_EXPORT int gw_full_b(int op, void *v, int *) { return full_stub(op, v, false, nullptr); }
GW_EXPORT int gw_full_list(int *instances, int *, int capacity) {
  if (instances == nullptr || capacity < 1) return -1;
  instances[0] = 1;
  return 0;
}
// Rows of the model's writable tables: an added row gets a number not given out before (every
// table lists row 1; the count is kept in the store, as the library may be loaded anew for each
// call); a deleted one is dropped like any stub write.
GW_EXPORT int gw_full_obj(int op, void *value, int *) {
  if (value == nullptr) return -1;
  if (op == 1) return 0;
  if (op != 0) return -1;
  gw::store s;
  uint32_t row = s.number(gw::CSID_FULL_NEXT_ROW).value_or(2);
  if (row < 2 || row > 0x7fffffff || !s.put_number(gw::CSID_FULL_NEXT_ROW, row + 1)) return -1;
  int number = static_cast<int>(row);
  memcpy(value, &number, sizeof number);
  return 0;
}
