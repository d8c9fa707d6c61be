/*
 * Turns the text of SOAP arguments into checked values, and raw store items into the words the WAN
 * and DSL answers use. A handler reads its arguments through arg_text or a stricter reader built
 * on it, and ends through fault when one is refused. PPP handlers then address the store through
 * the group that ppp_group derives from the WAN type. The code-to-text functions keep no state and
 * return string literals, so callers may hold on to the pointers.
 */
#include "wan_util.h"

#include <cstdio>

#include "gena.h"
#include "http.h"
#include "model.h"
#include "store.h"
#include "tools.h"

namespace wan {

// Only 64 gives group 0x0004; the fallback 0 gives 0x0037. Nothing is cached, so a changed WAN
// type counts from the next call.
PppGroup ppp_group(const StoreHandle &st) {
  return PppGroup{st.number(WAN_TYPE, 0) == WAN_TYPE_PPPOE ? 0x0004u : 0x0037u};
}

bool arg_text(const std::string &body, const char *tag, size_t field, std::string &out) {
  return getElementbyTag(body, tag, out, field) >= 0;
}

bool arg_number(const std::string &body, const char *tag, long long lo, long long hi,
                long long &out) {
  std::string v;
  return arg_text(body, tag, 16, v) && parse_decimal(v, lo, hi, out);
}

bool arg_port(const std::string &body, const char *tag, std::string &out) {
  long long v = 0;
  if (!arg_number(body, tag, 1, 65535, v)) return false;
  // Printed again from the number, so callers get plain digits and not the text of the request. On
  // failure out is left alone.
  out = std::to_string(v);
  return true;
}

bool arg_host(const std::string &body, const char *tag, std::string &out) {
  if (!arg_text(body, tag, 24, out)) return false;
  // Empty text is accepted before checkIP sees it. out is already filled when an address is
  // refused, so use it only after true.
  return out.empty() || checkIP(out) == 0;
}

// Returning 1 lets a handler send the fault and leave in one statement: return fault(sock, 402).
int fault(int sock, int code) {
  soap_error(sock, code);
  return 1;
}

std::string dotted_item(const StoreHandle &st, unsigned csid) {
  unsigned char b[4];
  st.bytes(csid, b, 4);
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

std::string mac_item(const StoreHandle &st, unsigned csid) {
  unsigned char m[6];
  st.bytes(csid, m, 6);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return buf;
}

long long decimal_item(const StoreHandle &st, unsigned csid, int field) {
  long long v = 0;
  std::string t = st.text(csid, field);
  // Numbers beyond 2^62 either way also give 0.
  return parse_decimal(t, -(1LL << 62), 1LL << 62, v) ? v : 0;
}

const char *conn_status_text(int32_t code) {
  switch (code) {
    case 0: return "Disconnected";
    case 1: return "Connecting";
    case 2: return "Connected";
    case 3: return "Disconnecting";
    case 5: return "Wait";
    case 6: return "Authentication Failed";
    default: return "Unconfigured";
  }
}

const char *addressing_type_text(int32_t t) {
  switch (t) {
    case 1: return "NULL";
    case 16: return "3G";
    case 17: return "IBURST";
    case 18: return "WIBRO";
    case 19: return "WISP";
    case 21: return "FLASHOFDM";
    case 22: return "S3G";
    case 32: return "FIXED";
    case 64: return "PPPOE";
    case 65: return "PPPOE_MULTI";
    case 80: return "PPPOA";
    case 81: return "IPOA_DHCP";
    case 82: return "IPOA_FIXED";
    case 96: return "PPTP";
    case 112: return "DHCPD";
    case 128: return "L2TP";
    case 144: return "DIALUP";
    case 272: return "AUTO";
    default: return "DHCP";
  }
}

const char *ip_trigger_text(int32_t code) {
  return code == 1 ? "AlwaysOn" : code == 2 ? "Manual" : "OnDemand";
}

// Writes "AlwaysON" where ip_trigger_text has "AlwaysOn". _SetConnectionTrigger compares with the
// spelling used here, so the two must change together.
const char *ppp_trigger_text(int32_t code) {
  switch (code) {
    case 0: return "OnDemand";
    case 1: return "AlwaysON";
    case 2: return "Manual";
    default: std::printf("trigger type error \n"); return "";
  }
}

// Codes are compared whole, not bit by bit: 3 is not PAP plus CHAP but an unknown code, logged and
// answered with an empty text.
const char *ppp_auth_text(int32_t code) {
  switch (code) {
    case 0: return "Auto";
    case 1: return "PAP";
    case 2: return "CHAP";
    case 4: return "MSCHAP";
    case 8: return "MSCHAPv2";
    case 16: return "EAP";
    default: std::printf("Get authentication info error \n"); return "";
  }
}

const char *rip_text(int32_t code) { return code == 0 ? "Off" : code == 1 ? "RIPv1" : "RIPv2"; }

const char *if_modulation_text(int32_t code) {
  switch (code) {
    case 1: return "G.lite";
    case 2: return "G.dmt";
    case 3: return "ADSL2";
    case 4: return "ADSL2+";
    case 5: return "Multimode";
    default: return "T1.413";
  }
}

// An unknown code is logged and gives an empty text, while if_modulation_text answers "T1.413" for
// it.
const char *link_modulation_text(int32_t code) {
  switch (code) {
    case 0: return "ADSL_ANSI_T1.413";
    case 1: return "ADSL_G.lite";
    case 2: return "ADSL_G.dmt.bis";
    case 3: return "ADSL2";
    case 4: return "ADSL_2plus";
    case 5: return "MULTI";
    default: std::printf("Modulation Type error\n"); return "";
  }
}

const char *dsl_link_status_text(int32_t code) {
  switch (code) {
    case 0: return "OFFLINE";
    case 1: return "Wait for Init";
    case 2: return "Init";
    case 3: return "ONLINE";
    default: std::printf("Status error \n"); return "error";
  }
}

const char *atm_qos_text(int32_t code) {
  switch (code) {
    case 0: return "UBR";
    case 1: return "CBR";
    case 2: return "VBR";
    case 3: return "GFR";
    default: std::printf("QoSType Error \n"); return "Error";
  }
}

const char *atm_encap_text(int32_t code) {
  switch (code) {
    case 0: return "LLC";
    case 1: return "VCMUX";
    default: std::printf("ATM_EN error \n"); return "ERROR";
  }
}

const char *link_type_text(int32_t t, bool auto_text) {
  switch (t) {
    case 64: return "PPPoE";
    case 80: return "PPPoA";
    case 81:
    case 82: return "IPoA";
    case 272: return auto_text ? "Auto" : "Unconfigured";
    default: return "Unconfigured";
  }
}

// The loop goes on to the next slot whatever send_event did for this one.
void notify_subscribers(int event_service) {
  // send_event skips free slots and drops expired ones, so a subscriber that left or lapsed
  // gets nothing.
  for (int slot = 0; slot < GENA_SLOTS; ++slot) send_event(event_service, slot, false);
}

}  // namespace wan
