// WANCommonInterfaceConfig, WANDSLInterfaceConfig and WANEthernetLinkConfig actions.
#include <cinttypes>
#include <cstdio>

#include "http.h"
#include "model.h"
#include "store.h"
#include "tools.h"
#include "wan_handlers.h"
#include "wan_util.h"

using namespace wan;

namespace {
// Needed by the two functions here that write their envelope by hand, total and
// _GetCommonLinkProperties; the other handlers leave that to send_action_response.
constexpr const char *COMMON_URN = "urn:dslforum-org:service:WANCommonInterfaceConfig:1";

// Picks both the counter and the element names in total, so a new enumerator needs its own case
// there.
enum class Counter { BYTES_SENT, BYTES_RECEIVED, PACKETS_SENT, PACKETS_RECEIVED };

// One counter of the WAN interface, in the line layout control points of this gateway read.
int total(int sock, Counter which) {
  if_counters c;
  int r = read_if_counters(WAN_IF, c);
  if (r != 0) {
    // No line for the WAN interface is not the same as another interface's counters.
    if (r < 0) std::fprintf(stderr, "failed to open\n");
    // Both failures give the caller the same 501; only the unreadable file also leaves a line on
    // stderr.
    return fault(sock, 501);
  }
  const char *name = "";
  uint64_t v = 0;
  // The one name fills every element that varies: PACKETS_SENT produces
  // GetTotalPacketsSentResponse around NewTotalPacketsSent. Sent maps to tx and received to rx, as
  // seen from the gateway's WAN interface.
  switch (which) {
    case Counter::BYTES_SENT: name = "BytesSent"; v = c.tx_bytes; break;
    case Counter::BYTES_RECEIVED: name = "BytesReceived"; v = c.rx_bytes; break;
    case Counter::PACKETS_SENT: name = "PacketsSent"; v = c.tx_packets; break;
    case Counter::PACKETS_RECEIVED: name = "PacketsReceived"; v = c.rx_packets; break;
  }
  char buf[512];
  // Envelope head, tail and body share the 512 bytes of buf, so lengthening any of them means
  // checking that size again. PRIu64 matches uint64_t whatever the width of long.
  std::snprintf(buf, sizeof buf,
                "%s<u:GetTotal%sResponse xmlns:u=\"%s\">\n<NewTotal%s>%" PRIu64 "</NewTotal%s>\n"
                "</u:GetTotal%sResponse>%s",
                soap_env_head, name, COMMON_URN, name, v, name, name, soap_env_tail);
  soap_response(sock, 200, buf);
  return 0;
}
}  // namespace

int _GetCommonLinkProperties(int sock, const std::string &, int) {
  int32_t type = -1;
  {
    // The inner block ends the handle's life before the answer is built and sent, so a slow client
    // does not keep it alive.
    StoreHandle st;
    if (!st.ok()) {
      std::printf("open cfstore fail!\n");
      return fault(sock, 501);
    }
    int32_t v = 0;
    // Anything other than the full four bytes of v counts as a failed read and ends in a fault, so
    // type is set only from a complete value.
    if (read_cfstore(st.handle(), WAN_TYPE, &v, 4, 2) != 4) return fault(sock, 501);
    type = v;
  }
  const char *access = (type == 64 || type == 65) ? "DSL" : "Ethernet";
  std::string body = soap_env_head;
  body += std::string("<u:GetCommonLinkPropertiesResponse xmlns:u=\"") + COMMON_URN + "\">\n";
  body += std::string("<NewWANAccessType>") + access + "</NewWANAccessType>\n";
  // Both bit rates and the link state are constant texts, not measurements; only the access type
  // depends on the store.
  body += "<NewLayer1UpstreamMaxBitRate>512000</NewLayer1UpstreamMaxBitRate>\n";
  body += "<NewLayer1DownstreamMaxBitRate>512000</NewLayer1DownstreamMaxBitRate>\n";
  body += "<NewPhysicalLinkStatus>Up</NewPhysicalLinkStatus>\n";
  body += "</u:GetCommonLinkPropertiesResponse>";
  body += soap_env_tail;
  soap_response(sock, 200, body);
  return 0;
}

// Like its three siblings, ignores the request body and index and reads the counters afresh on
// each call, so two totals asked for one after the other come from different moments.
int _GetTotalBytesSent(int sock, const std::string &, int) {
  return total(sock, Counter::BYTES_SENT);
}
int _GetTotalBytesReceived(int sock, const std::string &, int) {
  return total(sock, Counter::BYTES_RECEIVED);
}
int _GetTotalPacketsSent(int sock, const std::string &, int) {
  return total(sock, Counter::PACKETS_SENT);
}
int _GetTotalPacketsReceived(int sock, const std::string &, int) {
  return total(sock, Counter::PACKETS_RECEIVED);
}

// The body is not examined and nothing is stored: the answer carries NewEnable 1 whatever was
// asked for.
int _WANDSLInterfaceConfigSetEnable(int sock, const std::string &, int index) {
  return send_action_response(sock, index, {{"NewEnable", "1"}});
}

int _WANDSLInterfaceConfigGetInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  // Captures st by reference, so it must not outlive this function; it is used only while the list
  // below is being built.
  auto num = [&](unsigned csid) { return std::to_string(decimal_item(st, csid, 50)); };
  // Status, modulation, current rates, noise margins and attenuations come from the store through
  // the one handle. The remaining entries are constants that keep the full set of elements in the
  // answer, so a 1 among them is not a reading.
  OutArgs out = {
      {"NewEnable", "1"},
      {"NewStatus", st.number(DSL_CONNECTED, 0) == 1 ? "connected" : "disconnect"},
      {"NewModulationType", if_modulation_text(st.number(DSL_MODULATION, 0))},
      {"NewLineEncoding", ""},
      {"NewLineNumber", "1"},
      {"NewUpstreamCurrRate", num(DSL_RATE_UP)},
      {"NewDownstreamCurrRate", num(DSL_RATE_DOWN)},
      {"NewUpstreamMaxRate", "1"},
      {"NewDownstreamMaxRate", "1"},
      {"NewUpstreamNoiseMargin", num(DSL_NOISE_UP)},
      {"NewDownstreamNoiseMargin", num(DSL_NOISE_DOWN)},
      {"NewUpstreamAttenuation", num(DSL_ATTEN_UP)},
      {"NewDownstreamAttenuation", num(DSL_ATTEN_DOWN)},
      {"NewUpstreamPower", "1"},
      {"NewDownstreamPower", "1"},
      {"NewDataPath", ""},
      {"NewInterleavedDepth", "1"},
      {"NewATURVendor", ""},
      {"NewATURCountry", "1"},
      {"NewATURANSIStd", "1"},
      {"NewATURANSIRev", "1"},
      {"NewATUCVendor", ""},
      {"NewATUCCountry", "1"},
      {"NewATUCANSIStd", "1"},
      {"NewATUCANSIRev", "1"},
      {"NewTotalStart", "1"},
      {"NewShowtimeStart", "1"},
      {"NewLastShowtimeStart", "1"},
      {"NewCurrentDayStart", "1"},
      {"NewQuarterHourStart", "1"},
  };
  return send_action_response(sock, index, out);
}

int _GetStatisticsTotal(int sock, const std::string &, int index) {
  StoreHandle st;
  // The same two store items are reported by _WANDSLLinkConfigGetStatistics under its ATM names,
  // so the two services agree on them. The thirteen counters added by the loop are the constant 1.
  OutArgs out = {{"NewReceiveBlocks", std::to_string(st.number(DSL_RX_BLOCKS, 0))},
                 {"NewTransmitBlocks", std::to_string(st.number(DSL_TX_BLOCKS, 0))}};
  for (const char *n : {"NewCellDelin", "NewLinkRetrain", "NewInitErrors", "NewInitTimeouts",
                        "NewLossOfFraming", "NewErroredSecs", "NewSeverelyErroredSecs",
                        "NewFECErrors", "NewATUCFECErrors", "NewHECErrors", "NewATUCHECErrors",
                        "NewCRCErrors", "NewATUCCRCErrors"})
    out.emplace_back(n, "1");
  return send_action_response(sock, index, out);
}

// Answers with a constant; neither the interface nor the store is consulted.
int _GetEthernetLinkStatus(int sock, const std::string &, int index) {
  return send_action_response(sock, index, {{"NewEthernetLinkStatus", "Up"}});
}
