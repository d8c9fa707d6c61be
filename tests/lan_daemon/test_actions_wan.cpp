// The WAN-side action handlers, called as the dispatcher calls them, on a store of their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "actions.h"
#include "gena.h"
#include "model.h"
#include "store.h"
#include "tables.h"

namespace {
using Args = std::vector<std::pair<std::string, std::string>>;

// The parsed reply of one handler call. status stays 0 when the reply does not begin with an
// HTTP/1.1 status line, and body stays empty when no blank line ends the headers, so either shows
// up as a failed comparison.
struct Answer {
  int status = 0;
  std::string body;
  bool has(const std::string &s) const { return body.find(s) != std::string::npos; }
  // Gives the text between the errorCode tags, or an empty string when the body has no such tag.
  // The tables below rely on this: an empty expected fault means the action was answered normally.
  std::string fault() const {
    size_t p = body.find("<errorCode>");
    if (p == std::string::npos) return "";
    // 11 is the length of the opening tag. With the tag at 0 and the code 715, the closing tag is
    // at 14, and 14 - 0 - 11 leaves the three digits.
    return body.substr(p + 11, body.find("</errorCode>") - p - 11);
  }
};

// Builds a request with one child element per argument, in the order given, so a test can leave
// out, reorder or spoil arguments freely. The default here is no escaping, but call() passes its
// own default of true, so the tests send escaped values.
std::string envelope(const std::string &action, const Args &args, bool escape = false) {
  std::string inner;
  for (const auto &a : args) {
    std::string v = a.second;
    if (escape) {
      std::string e;
      // Building a second string one character at a time escapes each character once; replacing in
      // place could meet the ampersand of an entity just written. "R&D <lab>" becomes "R&amp;D
      // &lt;lab>": a bare > is legal in XML text and is left alone.
      for (char c : v) e += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
      v = e;
    }
    inner += "<" + a.first + ">" + v + "</" + a.first + ">";
  }
  return "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:" + action + ">" + inner + "</u:" +
         action + "></s:Body></s:Envelope>";
}

// Searches the flat numbering that runs over all services and their slots, and returns -1 for a
// pair that is not in it. A caller splits the index again: dividing by SOAP_SLOTS gives the row,
// the remainder gives the column.
int slot_of(const std::string &service, const std::string &action) {
  for (int i = 0; i < SOAP_SERVICES * SOAP_SLOTS; ++i)
    if (service == service_name(i) && action == action_name(i)) return i;
  return -1;
}

// Runs the handler of service/action on one end of a socket pair and reads the other.
Answer call(const std::string &service, const std::string &action, const Args &args = {},
            bool escape = true) {
  // The handler is found by name through the same table the dispatcher uses, so a test also proves
  // that the action is registered under that service.
  int index = slot_of(service, action);
  EXPECT_GE(index, 0) << service << " " << action;
  Answer a;
  // EXPECT_GE records the failure but lets the function go on, so this return is what keeps a
  // negative index away from the handler table.
  if (index < 0) return a;
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string raw;
  // The reader must run while the handler writes. Nobody else drains the socket pair, so a reply
  // larger than the socket buffer would block the handler for good if reading began only after it
  // returned.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
  });
  IGD_soap_tab[index / SOAP_SLOTS][index % SOAP_SLOTS].handler(sv[0], envelope(action, args, escape),
                                                               index);
  // Closing the write end is what makes read() return 0 and ends the reader's loop, so it has to
  // come before the join. raw is shared with the reader without a lock and may be looked at only
  // after the join.
  close(sv[0]);
  reader.join();
  close(sv[1]);
  // The prefix is 9 characters long, so for "HTTP/1.1 200 OK" the conversion starts at the 2 and
  // stops at the following space.
  if (raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(raw.c_str() + 9);
  size_t p = raw.find("\r\n\r\n");
  if (p != std::string::npos) a.body = raw.substr(p + 4);
  return a;
}

void put_num(unsigned csid, int32_t v) { StoreHandle().put_number(csid, v); }
void put_ip(unsigned csid, const char *ip) {
  in_addr a{};
  inet_pton(AF_INET, ip, &a);
  StoreHandle().put_bytes(csid, &a.s_addr, 4);
}
void put_txt(unsigned csid, const std::string &s) { StoreHandle().put_text(csid, s); }
// The default is a number no test expects, so an item that was never written cannot pass for a
// stored 0 or 1.
int32_t num(unsigned csid, int32_t dflt = -12345) { return StoreHandle().number(csid, dflt); }
std::string txt(unsigned csid, int field = 200) { return StoreHandle().text(csid, field); }
// Treats any read result of zero or less as absent. The buffer is only there to satisfy the call;
// its content is not looked at.
bool absent(unsigned csid) {
  char b[8];
  StoreHandle st;
  return read_cfstore(st.handle(), csid, b, sizeof b, 0) <= 0;
}

// Gives each test a store, a model, tables and a set of subscriptions of its own. These live in
// process-wide state, so SetUp has to put all of it back to a known start whatever the test before
// it did.
class WanActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep the directories apart when several tests, or
    // several runs of the program, work at the same time.
    dir_ = std::filesystem::temp_directory_path() /
           ("kerv-wan-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Has to be set before the first StoreHandle or init_tables() call of the test. The last
    // argument makes setenv overwrite the path left by the preceding test, whose directory is
    // already gone.
    setenv("CFSTORE_PATH", (dir_ / "s.db").c_str(), 1);
    // No LAN address: the re-announcement after a connection-device change returns at once.
    std::snprintf(LAN_IF, sizeof LAN_IF, "nosuch0");
    // Loopback is an interface the kernel lists on any Linux host, so the traffic totals have real
    // counters to read.
    std::snprintf(WAN_IF, sizeof WAN_IF, "lo");
    {
      // The model is set up under its lock, and the inner block gives the lock back before the
      // tables and the event code are initialised, so none of those calls runs with it held.
      std::lock_guard<std::mutex> g(model_lock);
      init_model();
      new_upnp_uuid();
    }
    // Loads the tables from the store, which is a new one at this point, so each test begins with
    // no port mappings.
    init_tables();
    gena_reset();
    // A fatal failure in SetUp makes the test framework skip the test body, so no test waits for
    // events that nothing would deliver.
    ASSERT_TRUE(gena_start_delivery());
  }
  // Subscriptions are dropped before the store's directory goes, and before the next test makes
  // its own.
  void TearDown() override {
    gena_reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// The eight arguments of an AddPortMapping request that is valid apart from what the caller passes
// in. Ports and client are strings, so text that does not convert, such as "0x50" or "host.lan",
// can be sent as it stands.
Args mapping(const char *ext, const char *in, const char *client, const char *proto = "TCP",
             const char *desc = "web") {
  return {{"NewRemoteHost", ""},        {"NewExternalPort", ext},   {"NewProtocol", proto},
          {"NewInternalPort", in},      {"NewInternalClient", client},
          {"NewEnabled", "1"},          {"NewLeaseDuration", "0"},
          {"NewPortMappingDescription", desc}};
}
// The three arguments that identify a mapping, as the specific lookup and the delete take them.
// The remote host is empty here just as in mapping(), so both name the same entry.
Args key(const char *ext, const char *proto = "TCP") {
  return {{"NewRemoteHost", ""}, {"NewExternalPort", ext}, {"NewProtocol", proto}};
}
}  // namespace

// Seeds store items with distinct values and checks that each getter puts them into the right
// element. An expected string is a fragment of the reply; where a case has several, the elements
// between them are left unchecked.
TEST_F(WanActions, GetAnswersFromStoreItems) {
  // Type 64 makes the PPP getters read the 0x40xxx and 0x8004xxxx items seeded below. Another type
  // would send them to a different group and they would not find these values.
  put_num(0x10003, 64);
  put_num(0x80010007, 2);
  // The two rates are stored as text, not as numbers, and come back unchanged from two services:
  // the PPP connection and the DSL interface.
  put_txt(0x80410017, "1024");
  put_txt(0x80410018, "8192");
  put_num(0x4000F, 0);
  put_num(0x80040100, 3600);
  put_txt(0x40100, "alice");
  put_num(0x40900, 1);
  put_num(0x40D00, 2);
  put_ip(0x80040200, "198.51.100.9");
  put_ip(0x80040500, "9.9.9.9");
  put_ip(0x80040600, "1.1.1.1");
  const unsigned char mac[6] = {0x02, 0x10, 0x18, 0xAB, 0x00, 0x02};
  // Six raw bytes that both connection services print as lower-case hex with colons, so 0xAB comes
  // out as ab and 0x00 keeps both digits.
  StoreHandle().put_bytes(0x1000F, mac, 6);
  // 1 is reported as RIPv1 by the PPP service. The IP service is expected to answer OFF although
  // the same item is set.
  put_num(0x130001, 1);
  put_ip(0x80010002, "203.0.113.7");
  put_ip(0x80010003, "255.255.255.0");
  put_ip(0x3000A, "192.168.1.1");
  put_ip(0x80010005, "8.8.8.8");
  put_ip(0x80010006, "8.8.4.4");
  // The IP service takes its name and uptime from these two items, while the PPP service answers
  // the fixed name Default and the uptime 3600 from its own group. Different values show that the
  // services do not read each other's items.
  put_txt(0x8001000B, "uplink");
  put_num(0x8001000C, 77);
  put_num(0x3500F, 1);
  put_num(0x3500A, 2);
  // 8 and 35 are put together as the destination address PVC:8/35.
  put_num(0x410102, 8);
  put_num(0x410103, 35);
  put_num(0x410104, 1);
  put_num(0x410105, 2);
  // The three cell figures differ from each other, so an item wired to the wrong element is
  // noticed: 100 is the peak rate, 20 the burst size and 50 the sustainable rate.
  put_num(0x410106, 100);
  put_num(0x410108, 20);
  put_num(0x410107, 50);
  put_num(0x80410011, 3);
  put_num(0x8041001C, 4);
  put_txt(0x80410013, "12");
  put_txt(0x80410016, "31");
  // 500 is expected as the transmitted and 600 as the received block count, in the statistics of
  // both the DSL interface and the DSL link.
  put_num(0x80410030, 500);
  put_num(0x80410031, 600);
  put_num(0x80410100, 1);

  // The link configuration service answers in the schemas-upnp-org namespace, while the other full
  // response elements in the table use dslforum-org. Clients match on the namespace, so the
  // difference is part of what is checked.
  const char *upnp_ns = "<m:GetInfoResponse xmlns:m=\"urn:schemas-upnp-org:service:WANDSLLinkConfig:1\">";
  // One action called without arguments, and the fragments its body must contain. SetEnable of the
  // DSL interface is listed among the getters because it too answers 200 without an argument and
  // returns NewEnable.
  struct Case {
    const char *service, *action;
    std::vector<std::string> expect;
  } cases[] = {
      {"WANPPPConnection", "GetInfo",
       {"<m:GetInfoResponse xmlns:m=\"urn:dslforum-org:service:WANPPPConnection:1\"><NewEnable>1"
        "</NewEnable><NewConnectionType>IP_Routed</NewConnectionType><NewPossibleConnectionTypes>"
        "Unconfigured:IP_Routed:IP_Bridged</NewPossibleConnectionTypes><NewConnectionStatus>"
        "Connected</NewConnectionStatus><NewName>Default</NewName><NewUptime>3600</NewUptime>"
        "<NewUpstreamMaxBitRate>1024</NewUpstreamMaxBitRate><NewDownstreamMaxBitRate>8192",
        "<NewConnectionTrigger>AlwaysON</NewConnectionTrigger><NewRSIPAvailable>0</NewRSIPAvailable>"
        "<NewNATEnabled>1</NewNATEnabled><NewUserName>alice</NewUserName>",
        "<NewPPPAuthenticationProtocol>CHAP</NewPPPAuthenticationProtocol><NewExternalIPAddress>"
        "198.51.100.9</NewExternalIPAddress><NewRemoteIPAddress>noinfo</NewRemoteIPAddress>"
        "<NewMACAddress>02:10:18:ab:00:02</NewMACAddress>",
        "<NewDNSServers>9.9.9.9:1.1.1.1</NewDNSServers><NewTransportType>PPPoE</NewTransportType>"
        "<NewPPPoEACName>none</NewPPPoEACName><NewPPPoEServiceName>Default</NewPPPoEServiceName>"
        "<NewRouteProtocolRx>RIPv1</NewRouteProtocolRx><NewPPPLCPEcho>0</NewPPPLCPEcho>"
        "<NewPPPLCPEchoRetry>0</NewPPPLCPEchoRetry></m:GetInfoResponse>"}},
      {"WANPPPConnection", "GetExternalIPAddress", {"<NewExternalIPAddress>198.51.100.9<"}},
      {"WANPPPConnection", "GetStatusInfo",
       {"<NewConnectionStatus>Connected</NewConnectionStatus><NewLastConnectionError>ERROR_NONE"
        "</NewLastConnectionError><NewUptime>3600</NewUptime>"}},
      {"WANPPPConnection", "GetUserName", {"<NewUserName>alice</NewUserName>"}},
      {"WANPPPConnection", "GetNATRSIPStatus", {"<NewNATEnabled>1</NewNATEnabled>"}},
      {"WANPPPConnection", "GetLinkLayerMaxBitRates",
       {"<NewUpstreamMaxBitRate>1000000000</NewUpstreamMaxBitRate>"}},
      {"WANIPConnection", "GetInfo",
       {"<NewEnable>1</NewEnable><NewConnectionType>ConnectionType</NewConnectionType>"
        "<NewPossibleConnectionTypes>PossibleConnectionTypes</NewPossibleConnectionTypes>"
        "<NewConnectionStatus>Connected</NewConnectionStatus><NewName>uplink</NewName><NewUptime>77"
        "</NewUptime><NewLastConnectionError>LastConnectionError</NewLastConnectionError>"
        "<NewRSIPAvailable>0</NewRSIPAvailable><NewNATEnabled>0</NewNATEnabled>"
        "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress><NewSubnetMask>255.255.255.0"
        "</NewSubnetMask><NewAddressingType>PPPOE</NewAddressingType><NewDefaultGateway>"
        "192.168.1.1</NewDefaultGateway><NewMACAddress>02:10:18:ab:00:02</NewMACAddress>"
        "<NewDNSEnabled>1</NewDNSEnabled><NewDNSOverrideAllowed>1</NewDNSOverrideAllowed>"
        "<NewDNSServers>8.8.8.8,8.8.4.4</NewDNSServers><NewConnectionTrigger>Manual"
        "</NewConnectionTrigger><NewRouteProtocolRx>OFF</NewRouteProtocolRx>"}},
      {"WANIPConnection", "GetStatusInfo",
       {"<NewConnectionStatus>Connected</NewConnectionStatus><NewLastConnectionError>Last_error"
        "</NewLastConnectionError><NewUptime>77</NewUptime>"}},
      {"WANIPConnection", "GetNATRSIPStatus",
       {"<NewRSIPAvailable>0</NewRSIPAvailable><NewNATEnabled>0</NewNATEnabled>"}},
      {"WANIPConnection", "GetConnectionTypeInfo",
       {"<NewConnectionType>ConnectionType</NewConnectionType>"}},
      {"WANDSLInterfaceConfig", "GetInfo",
       {"<NewEnable>1</NewEnable><NewStatus>connected</NewStatus><NewModulationType>ADSL2+"
        "</NewModulationType><NewLineEncoding></NewLineEncoding><NewLineNumber>1</NewLineNumber>"
        "<NewUpstreamCurrRate>1024</NewUpstreamCurrRate><NewDownstreamCurrRate>8192<",
        "<NewUpstreamNoiseMargin>12</NewUpstreamNoiseMargin><NewDownstreamNoiseMargin>0<",
        "<NewDownstreamAttenuation>31</NewDownstreamAttenuation>",
        "<NewQuarterHourStart>1</NewQuarterHourStart></m:GetInfoResponse>"}},
      {"WANDSLInterfaceConfig", "GetStatisticsTotal",
       {"<NewReceiveBlocks>600</NewReceiveBlocks><NewTransmitBlocks>500</NewTransmitBlocks>"
        "<NewCellDelin>1</NewCellDelin>", "<NewATUCCRCErrors>1</NewATUCCRCErrors></m:"}},
      {"WANDSLInterfaceConfig", "SetEnable", {"<NewEnable>1</NewEnable>"}},
      {"WANDSLLinkConfig", "GetInfo",
       {std::string(upnp_ns) + "<NewEnable>1</NewEnable><NewLinkType>PPPoE</NewLinkType>"
        "<NewLinkStatus>ONLINE</NewLinkStatus><NewAutoConfig>0</NewAutoConfig><NewModulationType>"
        "ADSL_2plus</NewModulationType><NewDestinationAddress>PVC:8/35</NewDestinationAddress>"
        "<NewATMEncapsulation>VCMUX</NewATMEncapsulation><NewFCSPreserved>0</NewFCSPreserved>"
        "<NewVCSearchList>Optional</NewVCSearchList><NewATMAAL>Optional</NewATMAAL><NewATMQoS>VBR"
        "</NewATMQoS><NewATMPeakCellRate>100</NewATMPeakCellRate><NewATMMaximumBurstSize>20"
        "</NewATMMaximumBurstSize><NewATMSustainableCellRate>50</NewATMSustainableCellRate>"}},
      {"WANDSLLinkConfig", "GetStatistics",
       {"<NewATMTransmittedBlocks>500</NewATMTransmittedBlocks><NewATMReceivedBlocks>600<",
        "<NewATMHECErrors>0</NewATMHECErrors>", "urn:schemas-upnp-org:service:WANDSLLinkConfig:1"}},
      {"WANDSLLinkConfig", "GetDestinationAddress", {"<NewDestinationAddress>PVC:8/35<"}},
      {"WANDSLLinkConfig", "GetDSLLinkInfo", {"<NewLinkType>PPPoE</NewLinkType>"}},
      {"WANDSLLinkConfig", "GetAutoConfig", {"<NewAutoConfig>0</NewAutoConfig>"}},
      {"WANEthernetLinkConfig", "GetEthernetLinkStatus",
       {"<NewEthernetLinkStatus>Up</NewEthernetLinkStatus>"}},
      {"WANCommonInterfaceConfig", "GetCommonLinkProperties",
       {"<u:GetCommonLinkPropertiesResponse xmlns:u=\"urn:dslforum-org:service:"
        "WANCommonInterfaceConfig:1\">\n<NewWANAccessType>DSL</NewWANAccessType>\n"
        "<NewLayer1UpstreamMaxBitRate>512000</NewLayer1UpstreamMaxBitRate>\n"
        "<NewLayer1DownstreamMaxBitRate>512000</NewLayer1DownstreamMaxBitRate>\n"
        "<NewPhysicalLinkStatus>Up</NewPhysicalLinkStatus>\n</u:GetCommonLinkPropertiesResponse>"
        "</s:Body>"}},
  };
  // No case writes to the store, so the order of the cases does not matter. The whole body is
  // printed on a mismatch, since a fragment alone does not show where the reply differs.
  for (const auto &c : cases) {
    Answer a = call(c.service, c.action);
    EXPECT_EQ(a.status, 200) << c.service << " " << c.action;
    for (const auto &e : c.expect) EXPECT_TRUE(a.has(e)) << c.action << "\n" << e << "\n" << a.body;
  }
}

// Walks through values of item 0x10003 and checks everything derived from it: link texts, access
// type, addressing type and which PPP group is read.
TEST_F(WanActions, WanTypeSelectsTextsAndPppGroup) {
  // The same item in two PPP groups with different addresses, so the address returned tells which
  // group the handler chose: 0x8004xxxx for type 64, 0x8037xxxx for the other types listed.
  put_ip(0x80040200, "198.51.100.4");
  put_ip(0x80370200, "198.51.100.37");
  // link and link_info are separate because GetInfo and GetDSLLinkInfo disagree for type 272: the
  // first says Auto, the second Unconfigured. Type 7 stands for a value without a link text of its
  // own and shows the fallback.
  struct Case {
    int32_t type;
    const char *link, *link_info, *auto_config, *status, *access, *addressing, *ext, *transport;
  } cases[] = {
      {64, "PPPoE", "PPPoE", "0", "OFFLINE", "DSL", "PPPOE", "198.51.100.4", "PPPoE"},
      {65, "Unconfigured", "Unconfigured", "0", "Unavailable", "DSL", "PPPOE_MULTI",
       "198.51.100.37", "PPPoA"},
      {80, "PPPoA", "PPPoA", "0", "OFFLINE", "Ethernet", "PPPOA", "198.51.100.37", "PPPoA"},
      {81, "IPoA", "IPoA", "0", "OFFLINE", "Ethernet", "IPOA_DHCP", "198.51.100.37", "PPPoA"},
      {272, "Auto", "Unconfigured", "1", "OFFLINE", "Ethernet", "AUTO", "198.51.100.37", "PPPoA"},
      {7, "Unconfigured", "Unconfigured", "0", "Unavailable", "Ethernet", "DHCP",
       "198.51.100.37", "PPPoA"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    // The handlers are expected to read the type on each call. Nothing is initialised again
    // between the cases, so a type cached at start-up would fail from the second case on.
    put_num(0x10003, c.type);
    Answer info = call("WANDSLLinkConfig", "GetInfo");
    EXPECT_TRUE(info.has(std::string("<NewLinkType>") + c.link + "<")) << info.body;
    EXPECT_TRUE(info.has(std::string("<NewLinkStatus>") + c.status + "<"));
    EXPECT_TRUE(info.has(std::string("<NewAutoConfig>") + c.auto_config + "<"));
    // Only the value between two angle brackets is compared here, so these checks do not depend on
    // the element's name.
    EXPECT_TRUE(call("WANDSLLinkConfig", "GetDSLLinkInfo").has(std::string(">") + c.link_info + "<"));
    EXPECT_TRUE(call("WANDSLLinkConfig", "GetAutoConfig").has(std::string(">") + c.auto_config + "<"));
    EXPECT_TRUE(call("WANCommonInterfaceConfig", "GetCommonLinkProperties")
                    .has(std::string(">") + c.access + "<"));
    EXPECT_TRUE(call("WANIPConnection", "GetInfo")
                    .has(std::string("<NewAddressingType>") + c.addressing + "<"));
    EXPECT_TRUE(call("WANPPPConnection", "GetExternalIPAddress").has(std::string(">") + c.ext + "<"));
    EXPECT_TRUE(call("WANPPPConnection", "GetInfo")
                    .has(std::string("<NewTransportType>") + c.transport + "<"));
  }
}

// Sends each setter once and then looks at the item it should have written, in the store itself
// and not through a getter, so a fault shared by setter and getter cannot hide.
TEST_F(WanActions, SettersWriteTheStore) {
  // wan_type is written before the call and decides which group a PPP setter uses:
  // ForceTermination writes 3 to 0x80040700 under type 64 but to 0x80370700 under type 80. When
  // text is null the item is compared as a number, otherwise as text.
  struct Case {
    int32_t wan_type;
    const char *service, *action;
    Args args;
    const char *empty_form;  // the expected ending of the response element
    unsigned csid;
    int32_t number;      // expected number, or
    const char *text;    // expected text
  } cases[] = {
      {0, "WANDSLLinkConfig", "SetDSLLinkType", {{"NewLinkType", "IPoA_dhcp"}},
       "\"urn:schemas-upnp-org:service:WANDSLLinkConfig:1\"></m:SetDSLLinkTypeResponse>", 0x10003,
       81, nullptr},
      {0, "WANDSLLinkConfig", "SetDSLLinkType", {{"NewLinkType", "IPoA_fixed"}}, "", 0x10003, 82,
       nullptr},
      {0, "WANDSLLinkConfig", "SetDSLLinkType", {{"NewLinkType", "PPPoA"}}, "", 0x10003, 80, nullptr},
      {0, "WANDSLLinkConfig", "SetDSLLinkType", {{"NewLinkType", "PPPoE"}}, "", 0x10003, 64, nullptr},
      {64, "WANPPPConnection", "ForceTermination", {},
       ":WANPPPConnection:1\"></m:ForceTerminationResponse>", 0x80040700, 3, nullptr},
      {80, "WANPPPConnection", "ForceTermination", {}, "", 0x80370700, 3, nullptr},
      {0, "WANPPPConnection", "RequestConnection", {},
       "\"></m:RequestConnectionResponse>", 0x8001000E, 1, nullptr},
      {64, "WANPPPConnection", "SetConnectionTrigger", {{"NewConnectionTrigger", "OnDemand"}}, "",
       0x40900, 0, nullptr},
      {64, "WANPPPConnection", "SetConnectionTrigger", {{"NewConnectionTrigger", "AlwaysON"}}, "",
       0x40900, 1, nullptr},
      {80, "WANPPPConnection", "SetConnectionTrigger", {{"NewConnectionTrigger", "whenever"}}, "",
       0x370900, 2, nullptr},
      {0, "WANPPPConnection", "SetRouteProtocolRx", {{"NewRouteProtocolRx", "RIPv2"}}, "",
       0x130001, 2, nullptr},
      {0, "WANPPPConnection", "SetRouteProtocolRx", {{"NewRouteProtocolRx", "Off"}}, "", 0x130001,
       0, nullptr},
      {64, "WANPPPConnection", "SetUserName", {{"NewUserName", "R&D <lab>"}},
       "\"></m:SetUserNameResponse>", 0x40100, 0, "R&D <lab>"},
      {80, "WANPPPConnection", "SetPassword", {{"NewPassword", "p&ss<word"}}, "", 0x370200, 0,
       "p&ss<word"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + (c.args.empty() ? "" : c.args[0].second));
    // Also clears the result of the case before. The link type setters write this very item, and
    // starting from 0 proves that 81, 82, 80 or 64 came from the call under test.
    put_num(0x10003, c.wan_type);
    Answer a = call(c.service, c.action, c.args);
    EXPECT_EQ(a.status, 200) << a.body;
    // An empty string means that the form of the reply is already covered by another case, and
    // only the status and the store are checked.
    if (*c.empty_form) {
      EXPECT_TRUE(a.has(c.empty_form)) << a.body;
    }
    // The texts are compared unescaped: call() sends entities, and the handler has to decode them
    // before it stores the value. An unknown trigger such as "whenever" is not refused but stored
    // as 2.
    if (c.text) {
      EXPECT_EQ(txt(c.csid), c.text);
    } else {
      EXPECT_EQ(num(c.csid), c.number);
    }
  }
  // The credential items are whole 128-byte fields.
  char field[200];
  StoreHandle st;
  // The name stored here has 9 characters, yet the read returns 128, so the remainder of the field
  // is written too. The buffer is larger than the field, so a longer item would be noticed as
  // well.
  EXPECT_EQ(read_cfstore(st.handle(), 0x40100, field, sizeof field, 0), 128);
  // What was set is read back, escaped again on the way out.
  put_num(0x10003, 64);
  // The last case left type 80, under which the name would be read from the other group; that is
  // why the type goes back to 64 first. The > was sent bare and still comes back as an entity.
  EXPECT_TRUE(call("WANPPPConnection", "GetUserName").has("<NewUserName>R&amp;D &lt;lab&gt;<"));
}

// Sends requests with absent, malformed or oversized arguments and checks both the fault code and
// that the store was left alone. 402 is expected for arguments, 719 for a link type that is given
// but not known.
TEST_F(WanActions, FaultsWriteNothing) {
  put_num(0x10003, 64);
  // Credentials are kept in 128-byte fields, and a text of exactly 128 characters would fill one
  // with no room for a terminator. It is refused, so 127 is the most that can be accepted.
  std::string long128(128, 'u');
  // A csid of 0 means there is no item to look at. Link types are matched exactly: "pppoe" fails
  // on case alone, and plain "IPoA" fails because only the forms with _dhcp and _fixed are taken.
  struct Case {
    const char *service, *action;
    Args args;
    const char *code;
    unsigned csid;  // stays absent
  } cases[] = {
      {"WANDSLLinkConfig", "SetDSLLinkType", {{"NewLinkType", "IPoA"}}, "719", 0x80000001},
      {"WANDSLLinkConfig", "SetDSLLinkType", {{"NewLinkType", "pppoe"}}, "719", 0x80000001},
      {"WANDSLLinkConfig", "SetDSLLinkType", {}, "402", 0x80000001},
      {"WANDSLLinkConfig", "SetEnable", {}, "402", 0},
      {"WANDSLLinkConfig", "SetEnable", {{"NewEnable", "yes"}}, "402", 0},
      {"WANPPPConnection", "SetRouteProtocolRx", {{"NewRouteProtocolRx", "RIPv3"}}, "402", 0x130001},
      {"WANPPPConnection", "SetRouteProtocolRx", {}, "402", 0x130001},
      {"WANPPPConnection", "SetUserName", {}, "402", 0x40100},
      {"WANPPPConnection", "SetUserName", {{"NewUserName", long128}}, "402", 0x40100},
      {"WANPPPConnection", "SetPassword", {{"NewPassword", long128 + "x"}}, "402", 0x40200},
      {"WANPPPConnection", "SetConnectionTrigger", {}, "402", 0x40900},
      {"WANPPPConnection", "SetEnable", {{"NewEnable", "0x1"}}, "402", 0},
      {"WANPPPConnection", "SetEnable", {{"NewEnable", "2"}}, "402", 0},
      {"WANIPConnection", "SetEnable", {{"NewEnable", ""}}, "402", 0},
      {"WANIPConnection", "SetEnable", {}, "402", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + (c.args.empty() ? "(none)" : c.args[0].second));
    Answer a = call(c.service, c.action, c.args);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.fault(), c.code) << a.body;
    // Nothing in this test writes these items, so finding one would mean that the handler stored
    // something before it finished checking its arguments.
    if (c.csid) {
      EXPECT_TRUE(absent(c.csid));
    }
  }
  // The type item was set at the start and cannot be tested for absence, so its value is compared
  // instead: no refused link type may have replaced the 64.
  EXPECT_EQ(num(0x10003), 64);
  // The enable flags have no item in the table. They are read through the getters, and must still
  // be 1 after "2", "0x1", an empty value and no value at all.
  EXPECT_TRUE(call("WANPPPConnection", "GetInfo").has("<NewEnable>1<"));
  EXPECT_TRUE(call("WANIPConnection", "GetInfo").has("<NewEnable>1<"));
}

// Switches one service off and checks the other, then the reverse, so a single flag shared by both
// services would be found at the second check.
TEST_F(WanActions, EnableFlagsAreKeptPerService) {
  EXPECT_EQ(call("WANIPConnection", "SetEnable", {{"NewEnable", "0"}}).status, 200);
  EXPECT_TRUE(call("WANIPConnection", "GetInfo").has("<NewEnable>0<"));
  EXPECT_TRUE(call("WANPPPConnection", "GetInfo").has("<NewEnable>1<"));
  EXPECT_EQ(call("WANPPPConnection", "SetEnable", {{"NewEnable", "0"}}).status, 200);
  EXPECT_TRUE(call("WANPPPConnection", "GetInfo").has("<NewEnable>0<"));
  // Both flags go back to 1, the value that other tests expect from GetInfo.
  call("WANIPConnection", "SetEnable", {{"NewEnable", "1"}});
  call("WANPPPConnection", "SetEnable", {{"NewEnable", "1"}});
}

// Checks the exact XML of replies that carry no values. Two actions of the IP service close their
// response element in place; the others write an opening and a closing tag. Both mean the same to
// a parser, but the text must stay as it is.
TEST_F(WanActions, AnswerOnlyActionsAndTheirForms) {
  struct Case {
    const char *service, *action, *ending;
  } cases[] = {
      {"WANIPConnection", "ForceTermination", ":WANIPConnection:1\"/></s:Body>"},
      {"WANIPConnection", "RequestConnection", ":WANIPConnection:1\"/></s:Body>"},
      {"WANIPConnection", "SetConnectionType", "\"></m:SetConnectionTypeResponse></s:Body>"},
      {"WANPPPConnection", "SetConnectionType", "\"></m:SetConnectionTypeResponse></s:Body>"},
      {"WANPPPConnection", "SetMaxMRUSize", "\"></m:SetMaxMRUSizeResponse></s:Body>"},
      {"WANDSLLinkConfig", "SetEnable",
       "WANDSLLinkConfig:1\"></m:SetEnableResponse></s:Body>"},
  };
  for (const auto &c : cases) {
    // NewEnable is needed by SetEnable alone. The other actions get it as an argument they have no
    // use for and must still answer 200.
    Answer a = call(c.service, c.action, {{"NewEnable", "1"}});
    EXPECT_EQ(a.status, 200) << c.action;
    EXPECT_TRUE(a.has(c.ending)) << c.action << "\n" << a.body;
    // Guards against a mix of the two forms, where an element closed in place is followed by a
    // closing tag, which would not be well-formed.
    EXPECT_FALSE(a.has("\"/></m:")) << a.body;
  }
}

// The counters of loopback change all the time, so the numbers cannot be compared. The test checks
// the text around each number and that nothing but digits stands in between.
TEST_F(WanActions, TotalsOfTheWanInterfaceOnly) {
  std::vector<std::string> names = {"BytesSent", "BytesReceived", "PacketsSent",
                                    "PacketsReceived"};
  for (const auto &n : names) {
    Answer a = call("WANCommonInterfaceConfig", "GetTotal" + n);
    EXPECT_EQ(a.status, 200);
    std::string head = "<u:GetTotal" + n + "Response xmlns:u=\"urn:dslforum-org:service:"
                       "WANCommonInterfaceConfig:1\">\n<NewTotal" + n + ">";
    // Fatal on purpose: the position computed next would make no sense if the opening text had not
    // been found.
    ASSERT_TRUE(a.has(head)) << a.body;
    size_t p = a.body.find(head) + head.size();
    size_t e = a.body.find("</NewTotal" + n + ">\n</u:GetTotal" + n + "Response></s:Body>", p);
    ASSERT_NE(e, std::string::npos) << a.body;
    // The first character that is not a digit must be the start of the closing tag. A sign, a
    // space or a unit would be found earlier and give a smaller position.
    EXPECT_EQ(a.body.find_first_not_of("0123456789", p), e);
  }
  // An interface the kernel does not list: no other interface's counters.
  for (const char *ifname : {"nosuch0", "l"}) {
    // "l" is the beginning of "lo", so it catches a lookup that compares only a prefix of the
    // interface name. SetUp puts the name back for the next test.
    std::snprintf(WAN_IF, sizeof WAN_IF, "%s", ifname);
    for (const auto &n : names)
      EXPECT_EQ(call("WANCommonInterfaceConfig", "GetTotal" + n).fault(), "501") << ifname;
  }
}

// Runs one sequence of requests against a table that both connection services use. A mapping added
// through the PPP service is counted, read and deleted through the IP service, so neither may keep
// a list of its own.
TEST_F(WanActions, PortMappingsSharedByBothServices) {
  // The steps depend on each other and must stay in order: the refusals need the 8080 mapping in
  // place, and the final delete needs it gone. The codes differ by cause: 402 for an argument that
  // does not convert, 713 for an index past the end, 714 for a key that matches nothing, 715 for a
  // rule that is refused.
  struct Step {
    const char *service, *action;
    Args args;
    const char *fault;  // "" answered
    const char *expect;
  } steps[] = {
      {"WANPPPConnection", "AddPortMapping", mapping("8080", "8080", "192.168.1.5"), "",
       "\"></m:AddPortMappingResponse>"},
      {"WANIPConnection", "GetPortMappingNumberOfEntries", {}, "",
       "<NewPortMappingNumberOfEntries>1<"},
      {"WANIPConnection", "GetGenericPortMappingEntry", {{"NewPortMappingIndex", "0"}}, "",
       "<NewRemoteHost></NewRemoteHost><NewExternalPort>8080</NewExternalPort><NewProtocol>TCP"
       "</NewProtocol><NewInternalPort>8080</NewInternalPort><NewInternalClient>192.168.1.5"
       "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>web"
       "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>"},
      {"WANPPPConnection", "GetSpecificPortMappingEntry", key("8080"), "",
       "<NewInternalPort>8080</NewInternalPort><NewInternalClient>192.168.1.5<"},
      // Refused by the rule list: unequal ports with a client, a duplicate key.
      {"WANIPConnection", "AddPortMapping", mapping("8081", "80", "192.168.1.5"), "715", ""},
      {"WANIPConnection", "AddPortMapping", mapping("8080", "8080", "192.168.1.6"), "715", ""},
      // Arguments that do not convert.
      {"WANIPConnection", "AddPortMapping", mapping("0", "0", "192.168.1.5"), "402", ""},
      {"WANIPConnection", "AddPortMapping", mapping("65536", "65536", "192.168.1.5"), "402", ""},
      {"WANIPConnection", "AddPortMapping", mapping("0x50", "0x50", "192.168.1.5"), "402", ""},
      {"WANIPConnection", "AddPortMapping", mapping("81", "81", "192.168.1"), "402", ""},
      {"WANIPConnection", "AddPortMapping", mapping("81", "81", "192.168.1.5 "), "402", ""},
      {"WANIPConnection", "AddPortMapping", mapping("81", "81", "host.lan"), "402", ""},
      {"WANIPConnection", "AddPortMapping",
       {{"NewRemoteHost", "10.1"}, {"NewExternalPort", "81"}, {"NewProtocol", "TCP"},
        {"NewInternalPort", "81"}, {"NewInternalClient", "192.168.1.5"}, {"NewEnabled", "1"},
        {"NewLeaseDuration", "0"}, {"NewPortMappingDescription", "x"}},
       "402", ""},
      {"WANIPConnection", "AddPortMapping",
       {{"NewRemoteHost", ""}, {"NewExternalPort", "81"}, {"NewProtocol", "TCP"},
        {"NewInternalPort", "81"}, {"NewInternalClient", "192.168.1.5"}, {"NewEnabled", "1"}},
       "402", ""},
      {"WANIPConnection", "AddPortMapping",
       {{"NewRemoteHost", ""}, {"NewExternalPort", "81"}, {"NewProtocol", "TCP"},
        {"NewInternalPort", "81"}, {"NewInternalClient", "192.168.1.5"}, {"NewEnabled", "1"},
        {"NewLeaseDuration", "-1"}, {"NewPortMappingDescription", "x"}},
       "402", ""},
      {"WANIPConnection", "AddPortMapping",
       {{"NewRemoteHost", ""}, {"NewExternalPort", "81"}, {"NewProtocol", "TCP"},
        {"NewInternalPort", "81"}, {"NewInternalClient", "192.168.1.5"}, {"NewEnabled", "1"},
        {"NewLeaseDuration", "0"}, {"NewPortMappingDescription", std::string(56, 'd')}},
       "402", ""},
      {"WANIPConnection", "GetGenericPortMappingEntry", {{"NewPortMappingIndex", "1"}}, "713", ""},
      {"WANIPConnection", "GetGenericPortMappingEntry", {{"NewPortMappingIndex", "-1"}}, "402", ""},
      {"WANIPConnection", "GetGenericPortMappingEntry", {{"NewPortMappingIndex", "one"}}, "402", ""},
      {"WANIPConnection", "GetGenericPortMappingEntry", {}, "402", ""},
      {"WANIPConnection", "GetSpecificPortMappingEntry", key("8080", "UDP"), "714", ""},
      {"WANIPConnection", "GetSpecificPortMappingEntry", key("99999"), "402", ""},
      {"WANIPConnection", "DeletePortMapping", key("9999"), "714", ""},
      {"WANIPConnection", "DeletePortMapping", {{"NewExternalPort", "8080"}}, "402", ""},
      {"WANIPConnection", "GetPortMappingNumberOfEntries", {}, "",
       "<NewPortMappingNumberOfEntries>1<"},
      {"WANIPConnection", "DeletePortMapping", key("8080"), "",
       "\"></m:DeletePortMappingResponse>"},
      {"WANPPPConnection", "GetPortMappingNumberOfEntries", {}, "",
       "<NewPortMappingNumberOfEntries>0<"},
      {"WANPPPConnection", "DeletePortMapping", key("8080"), "714", ""},
  };
  int i = 0;
  for (const auto &s : steps) {
    // The counter is raised while the label is built, so inside the rest of the body it is one
    // ahead of the step shown in the trace.
    SCOPED_TRACE(std::to_string(i++) + " " + s.service + " " + s.action);
    Answer a = call(s.service, s.action, s.args);
    EXPECT_EQ(a.fault(), s.fault) << a.body;
    // An empty string here means that only the fault code of the step is compared.
    if (*s.expect) {
      EXPECT_TRUE(a.has(s.expect)) << a.body;
    }
    // True after the first step only, because the counter has already been raised from 0 to 1.
    if (i == 1) {
      // The rule reached the store's virtual-server list.
      EXPECT_EQ(txt(0xC3000, 21), "8080");
    }
  }
  // The faults left no other rule behind, and the delete cleared the first.
  StoreHandle st;
  // Reads the four bytes of each of the 20 slots and joins them with OR, which gives 0 only if all
  // four are 0. One rule left in any slot would make the result non-zero.
  for (unsigned slot = 0; slot < 20; ++slot) {
    unsigned char c[4];
    st.bytes(0xC2000 + slot, c, 4);
    EXPECT_EQ(c[0] | c[1] | c[2] | c[3], 0) << slot;
  }
}

TEST_F(WanActions, ParallelAddAndDeleteOnOneTable) {
  constexpr int kThreads = 4, kRounds = 8;
  // Counts failures from all threads and is judged once, after the join. It is atomic because the
  // threads add to it without a lock.
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  // The thread number is captured by value. By reference, a thread could see a later value of the
  // loop variable and use another thread's port.
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t, &bad] {
      std::string port = std::to_string(7000 + t), client = "192.168.1." + std::to_string(10 + t);
      for (int r = 0; r < kRounds; ++r) {
        // Even rounds go through the IP service and odd ones through the PPP service, so the
        // threads keep meeting in the shared table from both sides.
        const char *svc = r % 2 ? "WANPPPConnection" : "WANIPConnection";
        if (call(svc, "AddPortMapping", mapping(port.c_str(), port.c_str(), client.c_str()))
                .status != 200)
          ++bad;
        if (call(svc, "DeletePortMapping", key(port.c_str())).status != 200) ++bad;
      }
      // One mapping each stays.
      if (call("WANIPConnection", "AddPortMapping",
               mapping(port.c_str(), port.c_str(), client.c_str()))
              .status != 200)
        ++bad;
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  // The 4 is the thread count: each thread ends with one add that it does not delete.
  EXPECT_TRUE(call("WANPPPConnection", "GetPortMappingNumberOfEntries")
                  .has("<NewPortMappingNumberOfEntries>4<"));
  // After a restart the table is what the store holds.
  init_tables();
  // Counting again after the reload shows that the store and the table in memory agree. An update
  // lost only on its way to the store would pass the first count and fail here.
  EXPECT_TRUE(call("WANIPConnection", "GetPortMappingNumberOfEntries")
                  .has("<NewPortMappingNumberOfEntries>4<"));
}

TEST_F(WanActions, ConnectionDevicesAndServices) {
  // With no services yet, even index 0 is past the end, which gives 713 and not an argument fault.
  EXPECT_EQ(call("WANDSLConnectionManagement", "GetGenericConnectionServiceEntry",
                 {{"NewConnectionServiceIndex", "0"}})
                .fault(),
            "713");
  EXPECT_TRUE(call("WANDSLConnectionManagement", "GetWANConnectionServiceNumberOfEntries")
                  .has("<NewWANConnectionServiceNumberOfEntries>0<"));
  Answer add = call("WANDSLConnectionManagement", "AddConnectionDeviceAndService",
                    {{"NewDestinationAddress", "PVC:8/35"},
                     {"NewLinkType", "PPPoA"},
                     {"NewConnectionType", "IP_Routed"},
                     {"NewName", "R&D line"}});
  // The keys used by the remainder of the test are cut out of this reply, so going on without it
  // would be pointless.
  ASSERT_EQ(add.status, 200) << add.body;
  EXPECT_TRUE(add.has("<NewWANConnectionDevice>urn:dslforum-org:device:WANConnectionDevice:2,uuid:"))
      << add.body;
  EXPECT_TRUE(add.has("<NewWANConnectionService>urn:dslforum-org:service:WANPPPConnection:2,uuid:"))
      << add.body;
  // 25 is the length of the opening tag, and the next line cuts at the following <. What is left,
  // the service type, a comma and the uuid, is the key that later requests must send back
  // unchanged. The device key is taken in the same way with a tag of 24.
  std::string service = add.body.substr(add.body.find("<NewWANConnectionService>") + 25);
  service.resize(service.find('<'));
  std::string device = add.body.substr(add.body.find("<NewWANConnectionDevice>") + 24);
  device.resize(device.find('<'));

  Answer gen = call("WANDSLConnectionManagement", "GetGenericConnectionServiceEntry",
                    {{"NewConnectionServiceIndex", "0"}});
  // Finds the service by index and then by key. Both replies must carry the device key from the
  // first answer, and the name with its ampersand escaped again.
  EXPECT_TRUE(gen.has("<NewWANConnecitonService>" + service + "</NewWANConnecitonService>"
                      "<NewWANConnecitonDevice>" + device + "</NewWANConnecitonDevice>"
                      "<NewName>R&amp;D line</NewName>"))
      << gen.body;
  Answer by_key = call("WANDSLConnectionManagement", "GetSpecificConnectionServiceEntry",
                     {{"NewWANConnectionService", service}});
  EXPECT_TRUE(by_key.has("<NewWANConnectionDevice>" + device + "</NewWANConnectionDevice><NewName>"
                       "R&amp;D line</NewName>"))
      << by_key.body;
  // In the store the name is plain text. The escaping belongs to the replies only.
  EXPECT_EQ(txt(0x940400, 32), "R&D line");
  EXPECT_EQ(num(0x940002), 1);

  // A refused combination keeps the device it made, with its link configuration.
  Answer refused = call("WANDSLConnectionManagement", "AddConnectionDeviceAndService",
                        {{"NewDestinationAddress", "PVC:0/33"},
                         {"NewLinkType", "IPoA"},
                         {"NewConnectionType", "IP_Bridged"},
                         {"NewName", "bridge"}});
  // The link type and connection type do not go together, so the request is refused. The device
  // description below must nevertheless show a third device with its link configuration.
  EXPECT_EQ(refused.fault(), "701");
  std::string desc = CDS_Get_DESC();
  EXPECT_NE(desc.find("urn:dslforum-org:device:WANConnectionDevice:3"), std::string::npos);
  EXPECT_NE(desc.find("urn:dslforum-org:service:WANDSLLinkConfig:3"), std::string::npos);
  // Still 1, as after the first add: the refused request left this item as it was.
  EXPECT_EQ(num(0x940002), 1);

  // A second service on the first new device; refusals and lookups of unknown keys.
  struct Case {
    const char *action;
    Args args;
    const char *fault;
  } cases[] = {
      {"AddConnectionService",
       {{"NewWANConnectionDevice", device}, {"NewConnectionType", "IP_Routed"}, {"NewName", "two"}},
       ""},
      {"AddConnectionService",
       {{"NewWANConnectionDevice", "urn:dslforum-org:device:WANConnectionDevice:9,uuid:x"},
        {"NewConnectionType", "IP_Routed"},
        {"NewName", "none"}},
       "701"},
      {"AddConnectionService", {{"NewWANConnectionDevice", device}, {"NewName", "x"}}, "402"},
      {"AddConnectionDeviceAndService",
       {{"NewDestinationAddress", "PVC:1/1"}, {"NewLinkType", "PPPoA"}, {"NewConnectionType", "IP_Routed"}},
       "402"},
      {"AddConnectionDeviceAndService",
       {{"NewDestinationAddress", "PVC:1/1"},
        {"NewLinkType", "PPPoA"},
        {"NewConnectionType", "IP_Routed"},
        {"NewName", "a\nb"}},
       "402"},
      {"GetSpecificConnectionServiceEntry", {{"NewWANConnectionService", "nothing"}}, "714"},
      {"GetGenericConnectionServiceEntry", {{"NewConnectionServiceIndex", "9"}}, "713"},
      {"GetGenericConnectionServiceEntry", {{"NewConnectionServiceIndex", "x"}}, "402"},
      {"DeleteConnectionService", {{"NewWANConnectionService", "nothing"}}, "714"},
      {"DeleteConnectionService", {{"NewWANConnectionService", service}}, ""},
      {"DeleteConnectionService", {{"NewWANConnectionService", service}}, "714"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action);
    Answer a = call("WANDSLConnectionManagement", c.action, c.args);
    EXPECT_EQ(a.fault(), c.fault) << a.body;
  }
  // Two services were added and one was deleted; the refused requests must not be counted.
  EXPECT_TRUE(call("WANDSLConnectionManagement", "GetWANConnectionServiceNumberOfEntries")
                  .has("<NewWANConnectionServiceNumberOfEntries>1<"));
  EXPECT_EQ(num(0x940002), 1);
  // This item held "R&D line" before. Now it holds "two", so the remaining service has moved into
  // the place of the deleted one and the stored list has no gap.
  EXPECT_EQ(txt(0x940400, 32), "two");
}

namespace {
// A GENA subscriber on loopback that counts the NOTIFY requests it receives.
class Subscriber {
 public:
  Subscriber() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one and tests running at the same time
    // cannot collide. getsockname() then tells which port it was, for use in the callback URL.
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    // The thread is started in the constructor's body, when all members exist. The mutex and the
    // list are declared after the thread, so starting it from an initialiser would let it use them
    // too early.
    t_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        // Reached when the destructor shuts the listening socket down; it is the only way out of
        // the loop.
        if (c < 0) return;
        char buf[4096];
        std::string got;
        ssize_t n;
        while ((n = read(c, buf, sizeof buf)) > 0) {
          got.append(buf, static_cast<size_t>(n));
          // A request may arrive in several reads, so the text is gathered until the closing tag
          // of the event body. Stopping there avoids waiting for the sender to close its side.
          if (got.find("</e:propertyset>") != std::string::npos) break;
        }
        {
          std::lock_guard<std::mutex> g(m_);
          // The lock covers only the list, not the reading, so count() and last() never wait for a
          // slow sender. Anything that is not a NOTIFY is left out.
          if (got.rfind("NOTIFY", 0) == 0) got_.push_back(got);
        }
        close(c);
      }
    });
  }
  ~Subscriber() {
    // On Linux, closing a listening socket does not wake a thread blocked in accept(), while
    // shutdown() does. Without it the join could wait for good. Joining here also makes sure the
    // thread is done before the members it uses are destroyed.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    t_.join();
  }
  // Hands the request text straight to the event code and returns the SID, or an empty string when
  // the subscription is refused. With a null last argument the tests count no initial event: the
  // first NOTIFY they expect is the one for a change.
  std::string subscribe(const char *path) {
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    std::string req = std::string("SUBSCRIBE ") + path + " HTTP/1.1\r\nHOST: x\r\nCALLBACK: "
                      "<http://127.0.0.1:" + std::to_string(port_) + "/ev>\r\nNT: upnp:event\r\n\r\n";
    std::string a = gena_answer(req, 0, lo, nullptr);
    size_t p = a.find("SID: ");
    return p == std::string::npos ? "" : a.substr(p + 5, a.find("\r\n", p) - p - 5);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m_);
    return got_.size();
  }
  // Returns a copy made under the lock, since the thread may add to the list, and so move its
  // strings, at any moment.
  std::string last() {
    std::lock_guard<std::mutex> g(m_);
    return got_.empty() ? "" : got_.back();
  }
  // The SEQ values of the NOTIFY requests received, in arrival order.
  std::vector<int> seqs() {
    std::lock_guard<std::mutex> g(m_);
    std::vector<int> out;
    for (const auto &n : got_) {
      size_t p = n.find("\r\nSEQ: ");
      // The text searched for is 7 characters long, counting the line break and the space. A
      // request without the header gives -1, which cannot match an expected sequence.
      out.push_back(p == std::string::npos ? -1 : std::atoi(n.c_str() + p + 7));
    }
    return out;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
  std::thread t_;
  std::mutex m_;
  std::vector<std::string> got_;
};

// Takes 1 as the second argument where the subscribe calls pass 0. The reply is not looked at: the
// test that uses this checks instead that no event arrives afterwards.
void unsubscribe(const char *path, const std::string &sid) {
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  gena_answer(std::string("UNSUBSCRIBE ") + path + " HTTP/1.1\r\nSID: " + sid + "\r\n\r\n", 1, lo,
              nullptr);
}

bool wait_count(Subscriber &s, size_t n) {
  // Looks every 10 ms and gives up after 200 tries, about two seconds. The final comparison is for
  // equality, so more events than expected fail as well as too few.
  for (int i = 0; i < 200 && s.count() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return s.count() == n;
}
}  // namespace

namespace {
// A callback host that never takes a connection: a listener whose accept queue is full, so
// the kernel drops every further SYN (as a host behind a DROP rule would).
class BlackHole {
 public:
  explicit BlackHole(const std::string &ip) : ip_(ip) {
    inet_pton(AF_INET, ip.c_str(), &addr_);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = addr_;
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // With a backlog of 0 Linux still queues one finished connection. The connection made below
    // takes that place and is never accepted, so later attempts get no answer at all, not even a
    // refusal.
    listen(fd_, 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    // This one succeeds, because the kernel completes it without accept(). The socket has to stay
    // open as long as the object lives, or the queue might have room again.
    connect(filler_, reinterpret_cast<sockaddr *>(&a), sizeof a);
  }
  ~BlackHole() {
    close(filler_);
    close(fd_);
  }
  // Subscribes from this host to `path`; the SID, or empty.
  std::string subscribe(const char *path) {
    std::string req = std::string("SUBSCRIBE ") + path + " HTTP/1.1\r\nHOST: x\r\nCALLBACK: "
                      "<http://" + ip_ + ":" + std::to_string(port_) +
                      "/ev>\r\nNT: upnp:event\r\n\r\n";
    // The host's own address is passed as the source, so subscriptions of different objects count
    // as coming from different hosts.
    std::string a = gena_answer(req, 0, addr_, nullptr);
    size_t p = a.find("SID: ");
    return p == std::string::npos ? "" : a.substr(p + 5, a.find("\r\n", p) - p - 5);
  }
  // A request with a SID and no callback renews a subscription. The full reply is returned because
  // the tests use it as a probe: 200 while the subscription exists, 412 once it is gone.
  std::string renew(const char *path, const std::string &sid) {
    return gena_answer(std::string("SUBSCRIBE ") + path + " HTTP/1.1\r\nSID: " + sid + "\r\n\r\n",
                       0, addr_, nullptr);
  }

 private:
  std::string ip_;
  in_addr addr_{};
  int fd_ = -1, filler_ = -1;
  uint16_t port_ = 0;
};
}  // namespace

// 96 subscribers whose callbacks swallow SYNs used to hold the action's thread for 2 s each.
TEST_F(WanActions, SilentSubscribersHoldNoAction) {
  std::vector<std::unique_ptr<BlackHole>> holes;
  for (int h = 0; h < 12; ++h) {
    holes.push_back(std::make_unique<BlackHole>("127.0.0." + std::to_string(2 + h)));
    for (int i = 0; i < GENA_PER_SOURCE; ++i)
      ASSERT_FALSE(holes.back()->subscribe("/WANIPConnection").empty()) << h << " " << i;
  }
  Subscriber live;
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  // Subscribes by hand, not through subscribe(), because the initial event is wanted here and
  // needs a PendingEvent to be handed over.
  PendingEvent pe;
  std::string ans = gena_answer("SUBSCRIBE /WANIPConnection HTTP/1.1\r\nCALLBACK: <http://127.0.0.1:" +
                                    std::to_string(live.port()) + "/ev>\r\nNT: upnp:event\r\n\r\n",
                                0, lo, &pe);
  ASSERT_NE(ans.find("200 OK"), std::string::npos) << ans;
  // Lets the initial event go out now that the answer is complete, so it can take sequence number
  // 0 ahead of the changes below.
  gena_release(pe);
  // Started after all subscriptions are in place, so only the three actions are timed.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(call("WANIPConnection", "AddPortMapping",
                   mapping(std::to_string(6000 + i).c_str(), std::to_string(6000 + i).c_str(),
                           "192.168.1.7"))
                  .status,
              200);
  // A generous bound: before, these three answers took over three minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The live subscriber gets its initial event and the three changes, in order.
  EXPECT_TRUE(wait_count(live, 4));
  // 0 is the initial event and 1 to 3 are the added mappings. Equal lists mean that none was lost,
  // repeated or overtaken while deliveries to the silent hosts were stuck.
  EXPECT_EQ(live.seqs(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(WanActions, SubscriberFallingBehindIsDropped) {
  BlackHole hole("127.0.0.2");
  std::string sid = hole.subscribe("/WANIPConnection");
  ASSERT_FALSE(sid.empty());
  // Shows first that renewing works for this subscription, so the 412 below can only come from the
  // events sent in between.
  EXPECT_NE(hole.renew("/WANIPConnection", sid).find("200 OK"), std::string::npos);
  // One on its way, GENA_QUEUE_MAX waiting, one more: the subscription is cancelled.
  for (int i = 0; i < GENA_QUEUE_MAX + 2; ++i) send_event(3, 0, false);
  // There is no wait before this check, so the subscription has to be gone by the time the last
  // send_event() returns.
  EXPECT_NE(hole.renew("/WANIPConnection", sid).find("412 Precondition Failed"), std::string::npos);
}

// Three subscribers, one of which leaves again before the change. In the first case the mapping is
// added through the PPP service while the subscribers listen on the IP service, because the table
// belongs to both.
TEST_F(WanActions, EventsReachEveryLiveSubscriberOnly) {
  Subscriber a, b, gone;
  struct Case {
    const char *path, *service, *action;
    Args args;
  } cases[] = {
      {"/WANIPConnection", "WANPPPConnection", "AddPortMapping",
       mapping("5000", "5000", "192.168.1.7")},
      {"/WANCommonInterfaceConfig", "WANIPConnection", "RequestConnection", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action);
    // Drops the subscriptions of the case before. The subscribers themselves live on and keep what
    // they received, so the counts are taken here and only the increase is checked.
    gena_reset();
    size_t na = a.count(), nb = b.count(), ng = gone.count();
    std::string sg = gone.subscribe(c.path);
    std::string sa = a.subscribe(c.path);
    std::string sb = b.subscribe(c.path);
    // The length check also catches a refused subscription, for which the SID is empty, before its
    // absence could show up as an event that never comes.
    ASSERT_EQ(sa.size(), GENA_SID_LEN) << sa;
    unsubscribe(c.path, sg);
    EXPECT_EQ(call(c.service, c.action, c.args).status, 200);
    EXPECT_TRUE(wait_count(a, na + 1));
    EXPECT_TRUE(wait_count(b, nb + 1));
    // Each subscriber must find its own SID in the request, which a notification built once and
    // sent to all would not satisfy.
    EXPECT_NE(a.last().find("SID: " + sa + "\r\n"), std::string::npos) << a.last();
    EXPECT_NE(b.last().find("SID: " + sb + "\r\n"), std::string::npos) << b.last();
    // Looked at only after both others have their event, so a delivery to the departed subscriber
    // has had time to arrive.
    EXPECT_EQ(gone.count(), ng);
  }
  // A refused mapping raises no event.
  size_t na = a.count();
  EXPECT_EQ(call("WANIPConnection", "AddPortMapping", mapping("5001", "80", "192.168.1.7")).fault(),
            "715");
  // That nothing comes cannot be waited for with wait_count(), which would return at once, so a
  // fixed pause gives an unwanted event the chance to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a.count(), na);
}

namespace {
// While it lives, no file may grow past a few bytes: the store's journal cannot be written, so
// every store write fails while reads still work.
class StoreWritesFail {
 public:
  StoreWritesFail() {
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write fails with an error instead, so this must come before the limit is
    // lowered.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    // Only the soft limit is lowered. The hard limit keeps its old value, and that is what allows
    // the destructor to raise the soft one again without privileges.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~StoreWritesFail() {
    // Undone in reverse order: while the small limit is in force the signal must stay ignored, or
    // a write at that moment would end the process.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};
}  // namespace

// Calls each action whose result has to be stored while the store refuses writes. The client must
// get 501, and neither the store nor the table in memory may keep a trace of the attempt.
TEST_F(WanActions, FailedStoreWriteIsNoSuccess) {
  // Done while writes still work: the type picks the group to look at later, and the mapping gives
  // the delete case something real to fail on.
  put_num(0x10003, 64);
  ASSERT_EQ(call("WANIPConnection", "AddPortMapping", mapping("8080", "8080", "192.168.1.5")).status,
            200);
  struct Case {
    const char *service, *action;
    Args args;
  } cases[] = {
      {"WANDSLLinkConfig", "SetDSLLinkType", {{"NewLinkType", "PPPoA"}}},
      {"WANPPPConnection", "SetUserName", {{"NewUserName", "bob"}}},
      {"WANPPPConnection", "SetPassword", {{"NewPassword", "pw"}}},
      {"WANPPPConnection", "SetConnectionTrigger", {{"NewConnectionTrigger", "Manual"}}},
      {"WANPPPConnection", "SetRouteProtocolRx", {{"NewRouteProtocolRx", "RIPv1"}}},
      {"WANPPPConnection", "RequestConnection", {}},
      {"WANPPPConnection", "ForceTermination", {}},
      {"WANIPConnection", "AddPortMapping", mapping("9090", "9090", "192.168.1.6")},
      {"WANPPPConnection", "DeletePortMapping", key("8080")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action);
    Answer a;
    {
      // The limit holds for the whole process and all its files, including a log the test output
      // may go to. The block therefore covers the call alone, and the result is checked once the
      // limit is lifted.
      StoreWritesFail guard;
      a = call(c.service, c.action, c.args);
    }
    EXPECT_EQ(a.fault(), "501") << a.body;
  }
  // Nothing changed: the store and the table are as before.
  EXPECT_EQ(num(0x10003), 64);
  // The items these setters would have written under type 64, for example 0x40100 for the user
  // name and 0x80040700 for ForceTermination.
  for (unsigned csid : {0x40100u, 0x40200u, 0x40900u, 0x130001u, 0x8001000Eu, 0x80040700u})
    EXPECT_TRUE(absent(csid)) << std::hex << csid;
  // 1 covers two failures at once: the mapping for 9090 must not have been kept in memory, and the
  // one for 8080 must not have been removed.
  EXPECT_TRUE(call("WANIPConnection", "GetPortMappingNumberOfEntries")
                  .has("<NewPortMappingNumberOfEntries>1<"));
  EXPECT_TRUE(call("WANIPConnection", "GetSpecificPortMappingEntry", key("8080"))
                  .has("<NewInternalClient>192.168.1.5<"));
  // The store agrees with the table: the port of the first mapping is still in its slot, and the
  // slot after it was not begun.
  EXPECT_EQ(txt(0xC3000, 21), "8080");
  EXPECT_TRUE(absent(0xC3001));
}
