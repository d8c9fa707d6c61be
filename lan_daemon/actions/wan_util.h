// What the WAN-side handlers share: argument readers that refuse what does not convert, the
// code-to-text tables of the WAN and DSL items, responses in a namespace of the handler's
// choosing, and event delivery to every live subscriber.
#pragma once

#include <cstdint>
#include <string>

#include "actions.h"

class StoreHandle;

namespace wan {

// Store items of the WAN side.
constexpr unsigned WAN_TYPE = 0x10003;
constexpr unsigned WAN_MAC = 0x1000F;
constexpr unsigned CONN_STATUS = 0x80010007;
constexpr unsigned RIP_MODE = 0x130001;
constexpr unsigned IP_EXT_ADDR = 0x80010002, IP_MASK = 0x80010003, IP_DNS1 = 0x80010005,
                   IP_DNS2 = 0x80010006, IP_NAME = 0x8001000B, IP_UPTIME = 0x8001000C,
                   IP_CONNECT = 0x8001000E, IP_TRIGGER = 0x3500A, IP_NAT_OFF = 0x3500F;
constexpr unsigned LAN_ROUTER = 0x3000A;
constexpr unsigned DSL_VPI = 0x410102, DSL_VCI = 0x410103, DSL_ENCAP = 0x410104,
                   DSL_QOS = 0x410105, DSL_PCR = 0x410106, DSL_SCR = 0x410107,
                   DSL_MBS = 0x410108, DSL_LINK_STATUS = 0x80410011, DSL_NOISE_UP = 0x80410013,
                   DSL_NOISE_DOWN = 0x80410014, DSL_ATTEN_UP = 0x80410015,
                   DSL_ATTEN_DOWN = 0x80410016, DSL_RATE_UP = 0x80410017,
                   DSL_RATE_DOWN = 0x80410018, DSL_MODULATION = 0x8041001C,
                   DSL_TX_BLOCKS = 0x80410030, DSL_RX_BLOCKS = 0x80410031,
                   DSL_CONNECTED = 0x80410100;
constexpr int WAN_TYPE_PPPOE = 64;

// The PPP item group in use: PPPoE when the WAN type is 64, else PPPoA.
struct PppGroup {
  unsigned g;
  unsigned item(unsigned low) const { return (g << 16) | low; }
  unsigned status(unsigned low) const { return 0x80000000u | (g << 16) | low; }
  bool pppoe() const { return g == 0x0004; }
};
PppGroup ppp_group(const StoreHandle &st);

// Argument readers: false when the element is missing, does not fit `field` bytes with its
// terminator, or does not convert. Callers answer 402.
bool arg_text(const std::string &body, const char *tag, size_t field, std::string &out);
bool arg_number(const std::string &body, const char *tag, long long lo, long long hi,
                long long &out);
// A port, 1-65535.
bool arg_port(const std::string &body, const char *tag, std::string &out);
// An empty text (any host) or a dotted IPv4 address.
bool arg_host(const std::string &body, const char *tag, std::string &out);

// Faults end the action: the code is sent and 1 returned.
int fault(int sock, int code);

std::string dotted_item(const StoreHandle &st, unsigned csid);
std::string mac_item(const StoreHandle &st, unsigned csid);
// A decimal text item as a number; 0 when it is empty or not decimal.
long long decimal_item(const StoreHandle &st, unsigned csid, int field);

const char *conn_status_text(int32_t code);
const char *addressing_type_text(int32_t wan_type);
const char *ip_trigger_text(int32_t code);
const char *ppp_trigger_text(int32_t code);
const char *ppp_auth_text(int32_t code);
const char *rip_text(int32_t code);
const char *if_modulation_text(int32_t code);
const char *link_modulation_text(int32_t code);
const char *dsl_link_status_text(int32_t code);
const char *atm_qos_text(int32_t code);
const char *atm_encap_text(int32_t code);
// Link type of a WAN type; "Auto" for 272 only when `auto_text` (GetInfo), else "Unconfigured".
const char *link_type_text(int32_t wan_type, bool auto_text);

// One change event to every live subscriber of an event service.
void notify_subscribers(int event_service);

}  // namespace wan
