// WANDSLLinkConfig actions. This service answers in the upnp-org namespace, as the gateway's
// control points expect it.
#include <cstdio>
#include <cstring>

#include "store.h"
#include "wan_handlers.h"
#include "wan_util.h"

using namespace wan;

namespace {
// Each successful answer in this group has to pass this as the last argument. Leaving it out still
// compiles, because the parameter has a default that other services rely on, but the answer would
// not carry this namespace.
constexpr const char *LINK_URN = "urn:schemas-upnp-org:service:WANDSLLinkConfig:1";
// This value is not among the codes _SetDSLLinkType can store, so once that action succeeds
// NewAutoConfig is reported as 0.
constexpr int32_t WAN_TYPE_AUTO = 272;

// A VPI of 8 and a VCI of 35 give "PVC:8/35". Two 32-bit numbers of up to 11 characters each, the
// fixed text and the terminator need 28 bytes, so 32 are enough.
std::string destination(const StoreHandle &st) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "PVC:%d/%d", st.number(DSL_VPI, 0), st.number(DSL_VCI, 0));
  return buf;
}
}  // namespace

int _WANDSLLinkConfigSetEnable(int sock, const std::string &body, int index) {
  long long v = 0;
  // Read and checked, not stored: the link cannot be turned off from the LAN.
  if (!arg_number(body, "NewEnable", 0, 1, v)) return fault(sock, 402);
  return send_empty_response(sock, index, EmptyForm::PAIR, LINK_URN);
}

int _WANDSLLinkConfigGetInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  // Read once, so that link type, link status and auto-config in one answer all describe the same
  // stored value.
  int32_t type = st.number(WAN_TYPE, 0);
  const char *link = link_type_text(type, true);
  // Compares the text, not the pointer, so it depends on the exact spelling link_type_text
  // returns. For an unconfigured link the stored DSL status is not consulted at all.
  std::string status = std::strcmp(link, "Unconfigured") == 0
                           ? "Unavailable"
                           : dsl_link_status_text(st.number(DSL_LINK_STATUS, 0));
  OutArgs out = {
      {"NewEnable", "1"},
      {"NewLinkType", link},
      {"NewLinkStatus", status},
      {"NewAutoConfig", type == WAN_TYPE_AUTO ? "1" : "0"},
      {"NewModulationType", link_modulation_text(st.number(DSL_MODULATION, 0))},
      {"NewDestinationAddress", destination(st)},
      {"NewATMEncapsulation", atm_encap_text(st.number(DSL_ENCAP, 0))},
      {"NewFCSPreserved", "0"},
      {"NewVCSearchList", "Optional"},
      {"NewATMAAL", "Optional"},
      {"NewATMQoS", atm_qos_text(st.number(DSL_QOS, 0))},
      {"NewATMPeakCellRate", std::to_string(st.number(DSL_PCR, 0))},
      {"NewATMMaximumBurstSize", std::to_string(st.number(DSL_MBS, 0))},
      {"NewATMSustainableCellRate", std::to_string(st.number(DSL_SCR, 0))},
  };
  return send_action_response(sock, index, out, LINK_URN);
}

// Three refusals are kept apart: 402 when the argument cannot be taken, 719 when it names no known
// type, 501 when the store does not accept the code. The empty answer is sent only after the write
// has succeeded.
int _SetDSLLinkType(int sock, const std::string &body, int index) {
  std::string v;
  if (!arg_text(body, "NewLinkType", 24, v)) return fault(sock, 402);
  static const struct {
    const char *text;
    int32_t code;
  } types[] = {{"PPPoE", 64}, {"PPPoA", 80}, {"IPoA_fixed", 82}, {"IPoA_dhcp", 81}};
  int32_t code = -1;
  // The match is exact and case-sensitive: PPPoA stores 80, while pppoa leaves code at -1 and is
  // refused. That marker works because the codes in the table are positive.
  for (const auto &t : types)
    if (v == t.text) code = t.code;
  if (code < 0) return fault(sock, 719);
  StoreHandle st;
  if (st.put_number(WAN_TYPE, code) != 0) return fault(sock, 501);
  return send_empty_response(sock, index, EmptyForm::PAIR, LINK_URN);
}

int _GetDSLLinkInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(
      sock, index, {{"NewLinkType", link_type_text(st.number(WAN_TYPE, 0), false)}}, LINK_URN);
}

int _GetAutoConfig(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(
      sock, index, {{"NewAutoConfig", st.number(WAN_TYPE, 0) == WAN_TYPE_AUTO ? "1" : "0"}},
      LINK_URN);
}

// Shares destination with _WANDSLLinkConfigGetInfo, so both actions show the address in the same
// form.
int _GetDestinationAddress(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(sock, index, {{"NewDestinationAddress", destination(st)}},
                              LINK_URN);
}

// Only the two block counts are read from the store; the three error counts are constant zeros.
int _WANDSLLinkConfigGetStatistics(int sock, const std::string &, int index) {
  StoreHandle st;
  OutArgs out = {{"NewATMTransmittedBlocks", std::to_string(st.number(DSL_TX_BLOCKS, 0))},
                 {"NewATMReceivedBlocks", std::to_string(st.number(DSL_RX_BLOCKS, 0))},
                 {"NewAAL5CRCErrors", "0"},
                 {"NewATMCRCErrors", "0"},
                 {"NewATMHECErrors", "0"}};
  return send_action_response(sock, index, out, LINK_URN);
}
