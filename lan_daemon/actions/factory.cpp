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
#include "config_text.h"
#include "lan_handlers.h"
#include "lan_util.h"

namespace {
// The agent's own state copies are not settings of the gateway.
bool agent_state_copy(unsigned csid) { return csid >= 0x300030 && csid <= 0x3001FF; }

// Callback for cfstore_foreach; ctx is the vector that receives the ids. Ids with the top bit set
// and the agent's copies are left out, so a reset does not erase them.
int collect_settings(unsigned csid, const void *, int, void *ctx) {
  if ((csid & 0x80000000u) == 0 && !agent_state_copy(csid))
    static_cast<std::vector<unsigned> *>(ctx)->push_back(csid);
  return 0;
}
}  // namespace

// A non-empty KERVUPNP_DEFAULTS wins. Otherwise the path is derived from the executable:
// /opt/x/sbin/KervUPnP gives /opt/x/share/cfstore/defaults. An empty result means failure, which
// restore_factory_settings rejects.
std::string factory_defaults_path() {
  const char *env = std::getenv("KERVUPNP_DEFAULTS");
  if (env && *env) return env;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the length it returned bounds the string.
  std::string p(exe, static_cast<size_t>(n));
  for (int up = 0; up < 2; ++up) {  // P/sbin/KervUPnP -> P
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    p.resize(slash);
  }
  return p + "/share/cfstore/defaults";
}

// The defaults are read and parsed in full before the store is opened, so a missing or malformed
// file returns -1 with no setting erased.
int restore_factory_settings(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) return -1;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<config_item> defaults;
  if (!parse_config_lines(text.str(), &defaults, nullptr)) return -1;
  StoreHandle st;
  if (!st.ok()) return -1;
  std::vector<unsigned> current;
  if (cfstore_foreach(st.handle(), collect_settings, &current) != 0) return -1;
  std::vector<cfstore_item> batch;
  static const char empty = 0;
  // Erasures are queued ahead of the defaults, so an id in both lists has its write after its
  // erase.
  for (unsigned csid : current) batch.push_back({csid, nullptr, 0, CFSTORE_MODE_ERASE});
  // The items point into `defaults`, which must outlive the batch write. An empty value gets a
  // pointer to a real byte with length 0, unlike the null pointer of an erasure.
  for (const auto &d : defaults)
    batch.push_back({d.csid, d.value.empty() ? static_cast<const void *>(&empty) : d.value.data(),
                     static_cast<int>(d.value.size()), 0});
  return cfstore_write_batch(st.handle(), batch.data(), static_cast<int>(batch.size())) == 0 ? 0
                                                                                             : -1;
}

// The answer goes out before the restart, which would cut the connection. A failed restore answers
// 501 and does not restart.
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

// A missing password or one with a line break is refused with 402 before anything is queued for
// the store.
int _SetConfigPassword(int sock, const std::string &body, int index) {
  std::string pw;
  if (!lan_arg(body, "NewPassword", pw, TEXT_FIELD) || has_line_break(pw))
    return lan_fault(sock, 402);
  StoreBatch b;
  b.text(0x300007, pw);
  return answer_set(sock, index, b.commit());
}
