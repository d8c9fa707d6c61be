// LANEthernetInterfaceConfig: link settings through PHY register 0 of the LAN switch ports,
// counters of the LAN interface.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "actions.h"
#include "handlers.h"
#include "lan_handlers.h"
#include "lan_util.h"
#include "model.h"
#include "tools.h"

namespace {
constexpr unsigned LAN_MAC = 0x8000F341, MAC_CONTROL = 0xD0001;
// The LAN switch ports, always handled in this order.
constexpr int LAN_PORTS[3] = {0, 4, 3};

// The register text holds hexadecimal digits but is read as decimal, so 0x3100 appears here as
// 3100 and comparisons with 1000, 2000 or 3000 test its leading digit.
struct phy_state {
  long value = 0;       // register 0 as the tool prints it, read as decimal
  bool autoneg = false;
  bool hundred = false;  // the text three characters after "=" is "100"
};

// Reads register 0 of `port`; false when the tool gives no value.
bool read_port(int port, phy_state &s) {
  std::string out;
  int rc = run_tool({"mii_mgr", "-g", "-p", std::to_string(port), "-r", "0"}, &out, 100);
  size_t eq = out.find('=');
  if (rc != 0 || eq == std::string::npos) {
    std::printf("open file error \n");
    return false;
  }
  std::string after = out.substr(eq + 1);
  // The comparison for `hundred` runs to the end of the text, so a trailing newline would defeat
  // it.
  while (!after.empty() && (after.back() == '\n' || after.back() == '\r' || after.back() == ' '))
    after.pop_back();
  s.value = std::strtol(after.c_str(), nullptr, 10);
  // A leading digit of 1, or of 3 and up, means autonegotiation: 1100 and 3100 qualify, 2100 and
  // 100 do not.
  s.autoneg = s.value >= 3000 || (s.value >= 1000 && s.value < 2000);
  // Position 2 allows for a blank after "=": " 2100" matches, " 2000" does not.
  s.hundred = after.size() >= 3 && after.compare(2, std::string::npos, "100") == 0;
  return true;
}

// `value` is the bare hexadecimal digits; the prefix is added here.
bool write_port(int port, const char *value) {
  return run_tool({"mii_mgr", "-s", "-p", std::to_string(port), "-r", "0", "-v",
                   std::string("0x") + value}) == 0;
}
}  // namespace

// Sets the rate of one port, returning 0 on success and 1 when a write fails. Any text other than
// "100" or "10" writes 3100, the autonegotiating value.
int SetMBR(int port, const std::string &rate) {
  phy_state s;
  // Read before the first write, which replaces the old state.
  bool known = read_port(port, s);
  // Only a port that was neither autonegotiating nor marked `hundred` gets a second write, such as
  // 2000 after 3100. An unreadable port does not count as fixed and gets the first write alone.
  bool fixed = known && !s.autoneg && !s.hundred;
  if (rate == "100") {
    if (!write_port(port, "3100")) return 1;
    if (fixed && !write_port(port, "2000")) return 1;
  } else if (rate == "10") {
    if (!write_port(port, "0100")) return 1;
    if (fixed && !write_port(port, "0000")) return 1;
  } else if (!write_port(port, "3100")) {
    return 1;
  }
  return 0;
}

int SetDuplex(int port, int mode) {
  // Mode 0 does not depend on the old state, so the port is not read.
  if (mode == 0) return write_port(port, "3100") ? 0 : 1;
  phy_state s;
  if (!read_port(port, s)) return 1;
  // A value below 1000 is a 10 Mbit port, and the speed carries over: mode 1 turns 100 into 0000
  // and 2100 into 2000.
  const char *v = mode == 2 ? (s.value < 1000 ? "0100" : "3100") : (s.value < 1000 ? "0000" : "2000");
  return write_port(port, v) ? 0 : 1;
}

// Returns 0 for autonegotiation, else 10 or 100; 1 reports a failed read.
int GetMBR(int port) {
  phy_state s;
  if (!read_port(port, s)) return 1;
  if (s.autoneg) return 0;
  return s.value >= 1000 ? 100 : 10;
}

int GetDuplex(int port) {
  phy_state s;
  if (!read_port(port, s)) return 1;
  if (s.autoneg) return 0;
  // Only the exact values 0 and 2000 are half duplex (1); others such as 100 or 2100 are full (2).
  return s.value == 0 || s.value == 2000 ? 1 : 2;
}

int _LANEthernetInterfaceConfigSetEnable(int sock, const std::string &body, int index) {
  std::string v;
  int32_t flag = 0;
  if (!lan_arg(body, "NewEnable", v, NUM_FIELD) || !parse_flag(v, flag)) return lan_fault(sock, 402);
  return send_empty_response(sock, index, EmptyForm::SELF_CLOSED);
}

int _SetMaxBitRate(int sock, const std::string &body, int index) {
  std::string v;
  long long n = 0;
  // "Auto" skips the number test. A number other than 10 or 100 is accepted too, and SetMBR then
  // treats it like "Auto".
  if (!lan_arg(body, "NewMaxBitRate", v, NUM_FIELD) ||
      (v != "Auto" && !parse_decimal(v, 0, 100000, n)))
    return lan_fault(sock, 402);
  bool ok = true;
  // The call stands before "&& ok", so the remaining ports are still set after one fails; the
  // failure is kept in `ok`.
  for (int port : LAN_PORTS) ok = SetMBR(port, v) == 0 && ok;
  return answer_set(sock, index, ok);
}

int _SetDuplexMode(int sock, const std::string &body, int index) {
  std::string v;
  long long mode = 0;
  if (!lan_arg(body, "NewDuplexMode", v, NUM_FIELD) || !parse_decimal(v, 0, 2, mode))
    return lan_fault(sock, 402);
  bool ok = true;
  // Again every port is tried, whatever the earlier ones returned.
  for (int port : LAN_PORTS) ok = SetDuplex(port, static_cast<int>(mode)) == 0 && ok;
  return answer_set(sock, index, ok);
}

int _LANEthernetInterfaceConfigGetInfo(int sock, const std::string &, int index) {
  unsigned char mac[6];
  int32_t control;
  {
    StoreHandle st;
    st.bytes(LAN_MAC, mac, 6);
    control = st.number(MAC_CONTROL, 0);
  }
  char macs[32];
  // Bytes are printed without leading zeros, 0x05 as "5". The longest text is 17 characters, which
  // fits the buffer.
  std::snprintf(macs, sizeof macs, "%X:%X:%X:%X:%X:%X", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  // Port 0 speaks for all three, as the setters give each port the same setting.
  int mbr = GetMBR(0);
  int duplex = GetDuplex(0);
  return send_action_response(
      sock, index,
      {{"NewEnable", "1"},
       {"NewStatus", "Up"},
       {"NewMACAddress", macs},
       {"NewMACAddressControlEnabled", std::to_string(control)},
       {"NewMaxBitRate", mbr == 0 ? "Auto" : mbr == 10 ? "10" : "100"},
       {"NewDuplexMode", duplex == 0 ? "Auto" : duplex == 1 ? "Half" : "Full"}});
}

// Any non-zero result answers 501; only a negative one is also logged.
int _LANEthernetInterfaceConfigGetStatistics(int sock, const std::string &, int index) {
  if_counters c;
  int rc = read_if_counters(LAN_IF, c);
  if (rc < 0) std::fprintf(stderr, "failed to open\n");
  if (rc != 0) return lan_fault(sock, 501);
  return send_action_response(sock, index,
                              {{"NewBytesSend", std::to_string(c.tx_bytes)},
                               {"NewBytesReceived", std::to_string(c.rx_bytes)},
                               {"NewPacketsSend", std::to_string(c.tx_packets)},
                               {"NewPacketsReceived", std::to_string(c.rx_packets)}});
}

int _SetMACAddressControlEnabled(int sock, const std::string &body, int index) {
  std::string v;
  int32_t flag = 0;
  if (!lan_arg(body, "NewMACAddressControlEnabled", v, NUM_FIELD) || !parse_flag(v, flag))
    return lan_fault(sock, 402);
  StoreBatch b;
  // Stored as the parsed flag, which _LANEthernetInterfaceConfigGetInfo reads back with 0 as its
  // default.
  b.number(MAC_CONTROL, flag);
  return answer_set(sock, index, b.commit());
}
