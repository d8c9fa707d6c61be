// WANPPPConnection actions (the port-mapping ones are in port_map.cpp). The PPP items come
// from the PPPoE group when the WAN type is PPPoE, else from the PPPoA group.
#include <atomic>
#include <cstring>
#include <vector>

#include "actions.h"
#include "store.h"
#include "wan_handlers.h"
#include "wan_util.h"

using namespace wan;

namespace {
// Kept in memory and not in the store, so each start of the daemon begins at 1 again. Atomic
// because a set and a read may run on different connection threads.
std::atomic<int> ppp_enable{1};

// Low halves of the configuration items; PppGroup::item puts the group above them. PPP_USER
// becomes 0x00040100 in the PPPoE group and 0x00370100 in the PPPoA one.
constexpr unsigned PPP_NAT_OFF = 0x000F, PPP_USER = 0x0100, PPP_PASSWORD = 0x0200,
                   PPP_SERVICE = 0x0600, PPP_TRIGGER = 0x0900, PPP_AUTH = 0x0D00;
// These go through PppGroup::status, which also sets the top bit. PPP_UPTIME and PPP_USER share
// the low half 0x0100, so item() and status() must not be swapped: 0x80040100 is the uptime,
// 0x00040100 the user name.
constexpr unsigned PPP_UPTIME = 0x0100, PPP_EXT_ADDR = 0x0200, PPP_DNS1 = 0x0500,
                   PPP_DNS2 = 0x0600, PPP_DISCONNECT = 0x0700;
constexpr int PPP_CRED_FIELD = 128;

// The store holds the switch as "NAT off", so it is turned round here: 0, which is also the
// fallback, answers "1".
const char *nat_enabled(const StoreHandle &st, const PppGroup &g) {
  return st.number(g.item(PPP_NAT_OFF), 0) ? "0" : "1";
}

// The credential items are fixed 128-byte fields, zero-filled past the text.
int put_field(const StoreHandle &st, unsigned csid, const std::string &v) {
  std::vector<char> field(PPP_CRED_FIELD, '\0');
  // At most 127 bytes are copied so that the last one stays zero. The setters refuse longer text
  // through arg_text first; a new caller passing 200 characters would store the first 127.
  std::memcpy(field.data(), v.data(), v.size() < field.size() ? v.size() : field.size() - 1);
  return st.put_bytes(csid, field.data(), PPP_CRED_FIELD);
}
}  // namespace

int wan_ppp_enable() { return ppp_enable.load(); }

// Changes the flag behind GetInfo and wan_ppp_enable and writes no store item. A missing value or
// one outside 0 to 1 gets 402 and leaves the flag as it was.
int _WANPPPConnectionSetEnable(int sock, const std::string &body, int index) {
  long long v = 0;
  if (!arg_number(body, "NewEnable", 0, 1, v)) return fault(sock, 402);
  ppp_enable = static_cast<int>(v);
  return send_empty_response(sock, index, EmptyForm::PAIR);
}

// The group is picked once and kept in g, so user name, uptime and addresses come from the same
// group even if the WAN type changes while the answer is built.
int _WANPPPConnectionGetInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  // 4 has no case of its own in conn_status_text, so the fallback reads as "Unconfigured".
  std::string status = conn_status_text(st.number(CONN_STATUS, 4));
  std::string up = st.text(DSL_RATE_UP, 20), down = st.text(DSL_RATE_DOWN, 20);
  PppGroup g = ppp_group(st);
  std::string nat = nat_enabled(st, g);
  std::string uptime = std::to_string(st.number(g.status(PPP_UPTIME), 0));
  std::string user = st.text(g.item(PPP_USER), PPP_CRED_FIELD);
  // An unknown trigger or authentication code becomes an empty value; the answer is still sent.
  std::string trigger = ppp_trigger_text(st.number(g.item(PPP_TRIGGER), 0));
  std::string auth = ppp_auth_text(st.number(g.item(PPP_AUTH), 0));
  std::string service = st.text(g.item(PPP_SERVICE), 32);
  if (service.empty()) service = "Default";
  std::string ext = dotted_item(st, g.status(PPP_EXT_ADDR));
  std::string dns = dotted_item(st, g.status(PPP_DNS1)) + ":" + dotted_item(st, g.status(PPP_DNS2));
  std::string mac = mac_item(st, WAN_MAC);
  std::string rip = rip_text(st.number(RIP_MODE, 0));
  OutArgs out = {
      {"NewEnable", std::to_string(ppp_enable.load())},
      {"NewConnectionType", "IP_Routed"},
      {"NewPossibleConnectionTypes", "Unconfigured:IP_Routed:IP_Bridged"},
      {"NewConnectionStatus", status},
      {"NewName", service},
      {"NewUptime", uptime},
      {"NewUpstreamMaxBitRate", up},
      {"NewDownstreamMaxBitRate", down},
      {"NewLastConnectionError", "ERROR_NONE"},
      {"NewAutoDisconnectedTime", "0"},
      {"NewIdleDisconnectedTime", "0"},
      {"NewWarnDisconnectedTime", "0"},
      {"NewConnectionTrigger", trigger},
      {"NewRSIPAvailable", "0"},
      {"NewNATEnabled", nat},
      {"NewUserName", user},
      {"NewPPPEncryptionProtocol", "noinfo(optional)"},
      {"NewPPPCompressionProtocol", "noinfo(optional)"},
      {"NewPPPAuthenticationProtocol", auth},
      {"NewExternalIPAddress", ext},
      {"NewRemoteIPAddress", "noinfo"},
      {"NewMACAddress", mac},
      {"NewMACAddressOverride", "0"},
      {"NewMaxMRUSize", "1540"},
      {"NewCurrentMRUSize", "1500"},
      {"NewDNSEnabled", "1"},
      {"NewDNSOverrideAllowed", "1"},
      {"NewDNSServers", dns},
      {"NewTransportType", g.pppoe() ? "PPPoE" : "PPPoA"},
      {"NewPPPoEACName", "none"},
      {"NewPPPoEServiceName", service},
      {"NewRouteProtocolRx", rip},
      {"NewPPPLCPEcho", "0"},
      {"NewPPPLCPEchoRetry", "0"},
  };
  return send_action_response(sock, index, out);
}

int _WANPPPConnectionSetConnectionType(int sock, const std::string &, int index) {
  return send_empty_response(sock, index, EmptyForm::PAIR);
}

int _WANPPPConnectionGetConnectionTypeInfo(int sock, const std::string &, int index) {
  return send_action_response(sock, index,
                              {{"NewConnectionType", "IP_Routed"},
                               {"NewPossibleConnectionTypes", "Unconfigured:IP_Routed:IP_Bridged"}});
}

int _WANPPPConnectionRequestConnection(int sock, const std::string &, int index) {
  StoreHandle st;
  // Storing 1 is the whole request: the reply says that the write was accepted, not that the line
  // is up. A client learns that from NewConnectionStatus.
  if (st.put_number(IP_CONNECT, 1) != 0) return fault(sock, 501);
  return send_empty_response(sock, index, EmptyForm::PAIR);
}

int _WANPPPConnectionForceTermination(int sock, const std::string &, int index) {
  StoreHandle st;
  // The item lies in the group of the current WAN type, so the type is read afresh on each call.
  if (st.put_number(ppp_group(st).status(PPP_DISCONNECT), 3) != 0) return fault(sock, 501);
  return send_empty_response(sock, index, EmptyForm::PAIR);
}

int _WANPPPConnectionGetStatusInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  PppGroup g = ppp_group(st);
  return send_action_response(
      sock, index,
      {{"NewConnectionStatus", conn_status_text(st.number(CONN_STATUS, 4))},
       {"NewLastConnectionError", "ERROR_NONE"},
       {"NewUptime", std::to_string(st.number(g.status(PPP_UPTIME), 0))}});
}

int _GetLinkLayerMaxBitRates(int sock, const std::string &, int index) {
  return send_action_response(sock, index, {{"NewUpstreamMaxBitRate", "1000000000"},
                                            {"NewDownstreamMaxBitRate", "1000000000"}});
}

int _GetUserName(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(
      sock, index, {{"NewUserName", st.text(ppp_group(st).item(PPP_USER), PPP_CRED_FIELD)}});
}

// The argument is checked before the store is opened, so a refused request touches no item. 402
// stands for a bad argument, 501 for a failed store write.
int _SetUserName(int sock, const std::string &body, int index) {
  std::string v;
  if (!arg_text(body, "NewUserName", PPP_CRED_FIELD, v)) return fault(sock, 402);
  StoreHandle st;
  if (put_field(st, ppp_group(st).item(PPP_USER), v) != 0) return fault(sock, 501);
  return send_empty_response(sock, index, EmptyForm::PAIR);
}

// Same path as _SetUserName with another item. No handler here reads PPP_PASSWORD back, and
// GetInfo leaves it out.
int _SetPassword(int sock, const std::string &body, int index) {
  std::string v;
  if (!arg_text(body, "NewPassword", PPP_CRED_FIELD, v)) return fault(sock, 402);
  StoreHandle st;
  if (put_field(st, ppp_group(st).item(PPP_PASSWORD), v) != 0) return fault(sock, 501);
  return send_empty_response(sock, index, EmptyForm::PAIR);
}

// Uses the same nat_enabled as GetInfo, so both actions turn the stored flag round in the same
// way.
int _WANPPPConnectionGetNATRSIPStatus(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(
      sock, index, {{"NewRSIPAvailable", "0"}, {"NewNATEnabled", nat_enabled(st, ppp_group(st))}});
}

int _SetConnectionTrigger(int sock, const std::string &body, int index) {
  std::string v;
  if (!arg_text(body, "NewConnectionTrigger", 32, v)) return fault(sock, 402);
  // The names are compared whole and with case; other text, even an empty one, is stored as 2,
  // which ppp_trigger_text shows as "Manual".
  int32_t code = v == "OnDemand" ? 0 : v == "AlwaysON" ? 1 : 2;
  StoreHandle st;
  if (st.put_number(ppp_group(st).item(PPP_TRIGGER), code) != 0) return fault(sock, 501);
  return send_empty_response(sock, index, EmptyForm::PAIR);
}

int _WANPPPConnectionGetExternalIPAddress(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(
      sock, index, {{"NewExternalIPAddress", dotted_item(st, ppp_group(st).status(PPP_EXT_ADDR))}});
}

int _SetMaxMRUSize(int sock, const std::string &, int index) {
  return send_empty_response(sock, index, EmptyForm::PAIR);
}

int _SetRouteProtocolRx(int sock, const std::string &body, int index) {
  std::string v;
  if (!arg_text(body, "NewRouteProtocolRx", 16, v)) return fault(sock, 402);
  // Unlike the trigger, an unknown name is refused: -1 marks it and the next line answers 402
  // before the store is opened. The codes match those rip_text reads back.
  int32_t code = v == "Off" ? 0 : v == "RIPv1" ? 1 : v == "RIPv2" ? 2 : -1;
  if (code < 0) return fault(sock, 402);
  StoreHandle st;
  if (st.put_number(RIP_MODE, code) != 0) return fault(sock, 501);
  return send_empty_response(sock, index, EmptyForm::PAIR);
}
