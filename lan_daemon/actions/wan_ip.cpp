// WANIPConnection actions (the port-mapping ones are in port_map.cpp).
#include <atomic>
#include <cstdio>

#include "actions.h"
#include "handlers.h"
#include "store.h"
#include "wan_handlers.h"
#include "wan_util.h"

using namespace wan;

namespace {
// Kept in memory only: the connection comes back enabled after a restart.
std::atomic<int> Enable{1};

// The stored item says that NAT is off while the answer says that it is on, so the sense is turned
// round here: a stored 0 gives "1", and any other number gives "0".
const char *nat_enabled(const StoreHandle &st, unsigned nat_off_item) {
  return st.number(nat_off_item, 0) ? "0" : "1";
}
}  // namespace

// Gives code outside this file a way to read the flag, which is private to it; changes go through
// _WANIPConnectionSetEnable.
int wan_ip_enable() { return Enable.load(); }

// The longest result has 15 characters, so with its terminator it needs 16 of the 20 bytes.
std::string dotted(const unsigned char b[4]) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

int _WANIPConnectionGetExternalIPAddress(int sock, const std::string &, int index) {
  unsigned char ip[4] = {};
  {
    StoreHandle st;
    st.bytes(IP_EXT_ADDR, ip, 4);
  }
  return send_action_response(sock, index, {{"NewExternalIPAddress", dotted(ip)}});
}

int _WANIPConnectionSetEnable(int sock, const std::string &body, int index) {
  long long v = 0;
  if (!arg_number(body, "NewEnable", 0, 1, v)) return fault(sock, 402);
  // Atomic because handlers run on several threads. The assignment comes before the answer, so a
  // client that asks for the info after its reply sees the new value, unless another request
  // changed it in between.
  Enable = static_cast<int>(v);
  return send_empty_response(sock, index, EmptyForm::PAIR);
}

int _WANIPConnectionGetInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  // Mixes three sources: the in-memory flag, store items read through one handle, and constant
  // texts. The two DNS items are joined with a comma regardless of their content, so the element
  // has two parts even when a server is not set.
  OutArgs out = {
      {"NewEnable", std::to_string(Enable.load())},
      {"NewConnectionType", "ConnectionType"},
      {"NewPossibleConnectionTypes", "PossibleConnectionTypes"},
      {"NewConnectionStatus", conn_status_text(st.number(CONN_STATUS, 4))},
      {"NewName", st.text(IP_NAME, 32)},
      {"NewUptime", std::to_string(st.number(IP_UPTIME, 0))},
      {"NewLastConnectionError", "LastConnectionError"},
      {"NewRSIPAvailable", "0"},
      {"NewNATEnabled", nat_enabled(st, IP_NAT_OFF)},
      {"NewExternalIPAddress", dotted_item(st, IP_EXT_ADDR)},
      {"NewSubnetMask", dotted_item(st, IP_MASK)},
      {"NewAddressingType", addressing_type_text(st.number(WAN_TYPE, 0))},
      {"NewDefaultGateway", dotted_item(st, LAN_ROUTER)},
      {"NewMACAddress", mac_item(st, WAN_MAC)},
      {"NewDNSEnabled", "1"},
      {"NewDNSOverrideAllowed", "1"},
      {"NewDNSServers", dotted_item(st, IP_DNS1) + "," + dotted_item(st, IP_DNS2)},
      {"NewConnectionTrigger", ip_trigger_text(st.number(IP_TRIGGER, 0))},
      {"NewRouteProtocolRx", "OFF"},
  };
  return send_action_response(sock, index, out);
}

// Acknowledges the request without reading the body, so no type is refused and nothing is stored.
int _WANIPConnectionSetConnectionType(int sock, const std::string &, int index) {
  return send_empty_response(sock, index, EmptyForm::PAIR);
}

int _WANIPConnectionGetConnectionTypeInfo(int sock, const std::string &, int index) {
  return send_action_response(sock, index, {{"NewConnectionType", "ConnectionType"},
                                            {"NewPossibleConnectionTypes",
                                             "PossibleConnectionTypes"}});
}

int _WANIPConnectionForceTermination(int sock, const std::string &, int index) {
  return send_empty_response(sock, index, EmptyForm::SELF_CLOSED);
}

int _WANIPConnectionRequestConnection(int sock, const std::string &, int index) {
  send_empty_response(sock, index, EmptyForm::SELF_CLOSED);
  // The answer goes first: a subscriber may be the caller itself.
  notify_subscribers(2);
  return 0;
}

int _WANIPConnectionGetStatusInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  // Status and uptime use the same items and fallback values as _WANIPConnectionGetInfo; change
  // them together, or the two actions could disagree about one connection.
  return send_action_response(sock, index,
                              {{"NewConnectionStatus", conn_status_text(st.number(CONN_STATUS, 4))},
                               {"NewLastConnectionError", "Last_error"},
                               {"NewUptime", std::to_string(st.number(IP_UPTIME, 0))}});
}

// RSIP is a constant 0, and the NAT flag goes through the same helper as in the full info answer,
// so the inversion is kept in one place.
int _WANIPConnectionGetNATRSIPStatus(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(
      sock, index, {{"NewRSIPAvailable", "0"}, {"NewNATEnabled", nat_enabled(st, IP_NAT_OFF)}});
}
