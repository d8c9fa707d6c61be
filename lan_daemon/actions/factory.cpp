// DeviceConfig's restart actions and LANConfigSecurity. A factory reset restores the same
// settings file, the same way, as the device library does for the ACS.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "actions.h"
#include "cfstore.h"
#include "lan_handlers.h"
#include "lan_util.h"

namespace {
struct setting {
  unsigned csid;
  std::string value;
};

bool parse_u32(std::string_view s, uint32_t &out) {
  unsigned base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    if (d >= base) return false;
    v = v * base + d;
    if (v > UINT32_MAX) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value bytes of one "CSID TYPE VALUE" line (types text, u32, ip, mac, hex).
bool encode(std::string_view type, std::string_view v, std::string &out) {
  out.clear();
  if (type == "text") {
    out.assign(v);
    return true;
  }
  if (type == "u32") {
    uint32_t n;
    if (!parse_u32(v, n)) return false;
    out.assign(reinterpret_cast<const char *>(&n), 4);
    return true;
  }
  if (type == "ip") {
    unsigned char b[4];
    std::string s(v);
    int p[4];
    char tail;
    if (std::sscanf(s.c_str(), "%3d.%3d.%3d.%3d%c", &p[0], &p[1], &p[2], &p[3], &tail) != 4)
      return false;
    for (int i = 0; i < 4; ++i) {
      if (p[i] < 0 || p[i] > 255) return false;
      b[i] = static_cast<unsigned char>(p[i]);
    }
    out.assign(reinterpret_cast<const char *>(b), 4);
    return true;
  }
  if (type == "mac" || type == "hex") {
    for (size_t i = 0; i < v.size();) {
      if (type == "mac" && i > 0) {
        if (v[i] != ':' && v[i] != '-') return false;
        ++i;
      }
      if (i + 2 > v.size()) return false;
      int hi = hexval(v[i]), lo = hexval(v[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
    return type == "hex" || out.size() == 6;
  }
  return false;
}

bool parse_settings(const std::string &text, std::vector<setting> &out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string_view line(text);
    line = line.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    size_t end = line.find_first_of(" \t");
    size_t ts = end == std::string_view::npos ? end : line.find_first_not_of(" \t", end);
    if (ts == std::string_view::npos) return false;
    size_t te = line.find_first_of(" \t", ts);
    std::string_view type = line.substr(ts, te == std::string_view::npos ? te : te - ts);
    std::string_view value = te == std::string_view::npos ? std::string_view() : line.substr(te + 1);
    setting s{};
    uint32_t csid = 0;
    if (!parse_u32(line.substr(0, end), csid) || !encode(type, value, s.value)) return false;
    s.csid = csid;
    out.push_back(std::move(s));
  }
  return true;
}

// The agent's own state copies are not settings of the gateway.
bool agent_state_copy(unsigned csid) { return csid >= 0x300030 && csid <= 0x3001FF; }

int collect_settings(unsigned csid, const void *, int, void *ctx) {
  if ((csid & 0x80000000u) == 0 && !agent_state_copy(csid))
    static_cast<std::vector<unsigned> *>(ctx)->push_back(csid);
  return 0;
}
}  // namespace

std::string factory_defaults_path() {
  const char *env = std::getenv("KERVUPNP_DEFAULTS");
  if (env && *env) return env;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string p(exe, static_cast<size_t>(n));
  for (int up = 0; up < 2; ++up) {  // P/sbin/KervUPnP -> P
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    p.resize(slash);
  }
  return p + "/share/cfstore/defaults";
}

int restore_factory_settings(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) return -1;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<setting> defaults;
  if (!parse_settings(text.str(), defaults)) return -1;
  StoreHandle st;
  if (!st.ok()) return -1;
  std::vector<unsigned> current;
  if (cfstore_foreach(st.handle(), collect_settings, &current) != 0) return -1;
  std::vector<cfstore_item> batch;
  static const char empty = 0;
  for (unsigned csid : current) batch.push_back({csid, nullptr, 0, CFSTORE_MODE_ERASE});
  for (const auto &d : defaults)
    batch.push_back({d.csid, d.value.empty() ? &empty : d.value.data(),
                     static_cast<int>(d.value.size()), 0});
  return cfstore_write_batch(st.handle(), batch.data(), static_cast<int>(batch.size())) == 0 ? 0
                                                                                             : -1;
}

int _FactoryReset(int sock, const std::string &, int index) {
  if (restore_factory_settings(factory_defaults_path()) != 0) {
    std::fprintf(stderr, "factory reset failed\n");
    return lan_fault(sock, 501);
  }
  send_empty_response(sock, index, EmptyForm::PAIR);
  run_reboot();
  return 0;
}

int _Reboot(int sock, const std::string &, int index) {
  send_empty_response(sock, index, EmptyForm::PAIR);
  run_reboot();
  return 0;
}

int _SetConfigPassword(int sock, const std::string &body, int index) {
  std::string pw;
  if (!lan_arg(body, "NewPassword", pw, TEXT_FIELD) || has_line_break(pw))
    return lan_fault(sock, 402);
  StoreBatch b;
  b.text(0x300007, pw);
  return answer_set(sock, index, b.commit());
}
