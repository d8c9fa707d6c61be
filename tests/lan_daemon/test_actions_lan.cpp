// The device and LAN-side action handlers, called as the dispatcher calls them, with the store
// in a scratch file and mii_mgr, ifconfig and reboot as recording stand-ins: the only tools on
// PATH, in a private mount namespace of this test process.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "actions.h"
#include "cfstore.h"
#include "lan_handlers.h"
#include "model.h"
#include "store.h"
#include "tables.h"

namespace fs = std::filesystem;

namespace {
using handler_fn = int (*)(int, const std::string &, int);

// Row numbers in IGD_soap_tab. slot_of indexes the table with them, so they must follow the order
// of the services there.
constexpr int SVC_L3 = 0, SVC_DEVCONF = 2, SVC_SEC = 3, SVC_MS = 4, SVC_HOST = 18, SVC_ETH = 19,
              SVC_WLAN = 20;

// The process id keeps parallel test runs apart. SetUpTestSuite mounts a tmpfs on this directory.
std::string tools_dir() { return "/tmp/kerv-lan-tools-" + std::to_string(getpid()); }

// A file that cannot be opened reads as an empty string. tool_calls relies on this: no log file
// means no calls.
std::string read_file(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_tool(const std::string &name, const std::string &script) {
  fs::path p = fs::path(tools_dir()) / name;
  std::ofstream(p) << "#!/bin/sh\n" << script;
  fs::permissions(p, fs::perms::owner_all);
}

// The index of action `name` of `service` in the dispatch table.
int slot_of(int service, const char *name) {
  // Scans up to the slot limit or the first entry with a null name. The result is one flat number,
  // service * SOAP_SLOTS + slot, which call() splits again by division and remainder. An unknown
  // name fails the test and yields 0.
  for (int s = 0; s < SOAP_SLOTS && IGD_soap_tab[service][s].name; ++s)
    if (std::string(IGD_soap_tab[service][s].name) == name) return service * SOAP_SLOTS + s;
  ADD_FAILURE() << name;
  return 0;
}

// An answer taken apart by call(). fault is filled from errorCode only when the status is 500, so
// 0 means that no fault was answered.
struct reply {
  int status = 0;
  int fault = 0;
  std::string body;
  // Returns the text between the first opening tag and the next closing tag of that name, with
  // entities left undecoded. An absent element gives a marker text and an empty one an empty
  // string, so tests can tell them apart. An opening tag with attributes does not match.
  std::string element(const std::string &name) const {
    size_t p = body.find("<" + name + ">");
    if (p == std::string::npos) return "<missing>";
    // The 2 counts the angle brackets: for NewSSID, p moves 9 characters on, to the first
    // character of the value.
    p += name.size() + 2;
    return body.substr(p, body.find("</" + name + ">", p) - p);
  }
};

// Gives each test a store with factory settings, rebuilt tables and an empty tool log. The mount
// and PATH are set up once for the suite, and SetUp redoes the rest. call() runs a handler over a
// socket pair and parses its answer, while ip, num and raw read what the handler left in the
// store.
class LanActions : public ::testing::Test {
 protected:
  // unshare and mount need CAP_SYS_ADMIN, so without it the suite fails here. unshare comes first
  // so that the later mounts act on the new namespace, which threads started by the tests inherit.
  static void SetUpTestSuite() {
    // Tool stand-ins only: a private mount namespace and a PATH that holds nothing else.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    // A new mount namespace keeps the propagation settings of the old one. Making the whole tree
    // private stops the tmpfs mount below from spreading to the host.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    fs::create_directories(tools_dir());
    ASSERT_EQ(mount("tmpfs", tools_dir().c_str(), "tmpfs", 0, "mode=0700"), 0);
    setenv("PATH", tools_dir().c_str(), 1);
  }
  // The unmount must come first, as a mount point cannot be removed. It takes the scripts and the
  // log with it and leaves an empty directory to delete.
  static void TearDownTestSuite() {
    umount(tools_dir().c_str());
    fs::remove(tools_dir());
  }

  // The order matters: the environment names this test's store and defaults first,
  // restore_factory_settings then fills the store, and restart builds the model and tables last.
  void SetUp() override {
    // Process id and test name together keep the stores of different tests and runs apart.
    dir_ = fs::temp_directory_path() /
           ("kerv-lan-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    setenv("CFSTORE_PATH", (dir_ / "s.db").c_str(), 1);
    setenv("KERVUPNP_DEFAULTS", KERV_DEFAULTS, 1);
    log_ = fs::path(tools_dir()) / "tools.log";
    // The log lies in the directory shared by the whole suite, so the calls of the previous test
    // must go before this one counts its own.
    fs::remove(log_);
    set_phy("3100");
    write_tool("reboot", "echo \"reboot $*\" >> " + log_.string() + "\n");
    // The four counters all differ, so a handler that mixes up sent and received, or bytes and
    // packets, is caught by WirelessCountersFromIfconfigOutput.
    write_tool("ifconfig",
               "echo \"ifconfig $*\" >> " + log_.string() +
                   "\necho 'ra0 Link encap:Ethernet'\n"
                   "echo '   RX packets:321 errors:0 dropped:0'\n"
                   "echo '   TX packets:654 errors:0 dropped:0'\n"
                   "echo '   RX bytes:1000 (1.0 KB)  TX bytes:2000 (2.0 KB)'\n");
    ASSERT_EQ(restore_factory_settings(KERV_DEFAULTS), 0);
    // LAN_IF is global and one test overwrites it, so it is set again for each test. The loopback
    // interface has counters that can be read without the gateway's hardware.
    std::snprintf(LAN_IF, sizeof LAN_IF, "lo");
    restart();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Rebuilds the state held in memory, after clearing the tables so that no rows of an earlier
  // test remain. Tests that write items directly to the store call this to make them show.
  // model_lock is held for the model and UUID only and is released before init_tables.
  void restart() {
    clear_tables();
    {
      std::lock_guard<std::mutex> g(model_lock);
      init_model();
      new_upnp_uuid();
    }
    init_tables();
  }
  // mii_mgr answers every "-g" with register value `value` and records every call.
  void set_phy(const std::string &value) {
    // Only a -g call prints a value. The closing exit 0 is needed because the failed comparison of
    // a -s call would otherwise become the script's exit status.
    write_tool("mii_mgr", "echo \"mii_mgr $*\" >> " + log_.string() +
                              "\n[ \"$1\" = -g ] && echo \"Get: phy[$3].reg[0] = " + value +
                              "\"\nexit 0\n");
  }
  std::vector<std::string> tool_calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  void clear_calls() const { fs::remove(log_); }

  // Values go in unescaped, so a test that wants entities writes them itself. The action element
  // has the same name in each request, because call() picks the handler through the table and not
  // from the body.
  static std::string envelope(const std::vector<std::pair<std::string, std::string>> &args) {
    std::string b = "<s:Envelope><s:Body><u:A xmlns:u=\"urn:x\">";
    for (const auto &a : args) b += "<" + a.first + ">" + a.second + "</" + a.first + ">";
    return b + "</u:A></s:Body></s:Envelope>";
  }
  // Calls the handler directly on one end of a socket pair and reads the other end once the
  // handler has returned. The whole answer must therefore fit into the socket's buffer. Tests that
  // need to look at the answer earlier run the handler in a thread of their own.
  reply call(int service, const char *action, const std::vector<std::pair<std::string, std::string>> &args = {}) {
    int index = slot_of(service, action);
    handler_fn h = IGD_soap_tab[index / SOAP_SLOTS][index % SOAP_SLOTS].handler;
    int sv[2];
    // EXPECT is used because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    h(sv[0], envelope(args), index);
    // With the handler's end closed, the read loop below ends with 0 after the last byte instead
    // of waiting for more.
    close(sv[0]);
    reply r;
    char buf[4096];
    for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) r.body.append(buf, static_cast<size_t>(n));
    close(sv[1]);
    // HTTP/1.1 and a blank take 9 characters, so the status code starts at offset 9.
    r.status = std::atoi(r.body.c_str() + 9);
    if (r.status == 500) r.fault = std::atoi(r.element("errorCode").c_str());
    return r;
  }
  // The whole store as "csid=hex" lines: compared before and after a fault.
  static std::string store_dump() {
    // Each value is appended as raw bytes with its stored length, so binary addresses and closing
    // NULs take part in the comparison too.
    StoreHandle st;
    std::string out;
    cfstore_foreach(
        st.handle(),
        [](unsigned csid, const void *v, int n, void *ctx) {
          // The callback is a plain function without captures, so the output string reaches it
          // through ctx.
          auto *o = static_cast<std::string *>(ctx);
          *o += std::to_string(csid) + "=" + std::string(static_cast<const char *>(v), static_cast<size_t>(n)) + "\n";
          return 0;
        },
        &out);
    return out;
  }
  // Formats an item stored as four bytes, first byte first: 192, 168, 1, 1 becomes 192.168.1.1. An
  // item that cannot be read gives a word that matches no address.
  static std::string ip(unsigned csid) {
    StoreHandle st;
    unsigned char b[4];
    if (!st.bytes(csid, b, 4)) return "absent";
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  }
  // The fallback -999 is a value no case expects, so a missing item fails its check instead of
  // passing as 0.
  static int32_t num(unsigned csid) {
    StoreHandle st;
    return st.number(csid, -999);
  }
  // Reads the item at its exact stored size, so a stored closing NUL counts. The wireless key
  // checks depend on this.
  static std::string raw(unsigned csid) {
    StoreHandle st;
    int n = cfstore_item_size(st.handle(), csid);
    if (n < 0) return "absent";
    std::string v(static_cast<size_t>(n), '\0');
    read_cfstore(st.handle(), csid, v.data(), n, 0);
    return v;
  }

  fs::path dir_;
  fs::path log_;
};

using Args = std::vector<std::pair<std::string, std::string>>;

// A Set answered with a fault leaves every item as it was; one answered with success is
// checked by the case.
struct set_case {
  int service;
  const char *action;
  Args args;
  int fault;  // 0: success
  // Runs after a success only, and may be null when the answer alone is enough.
  std::function<void()> check;
};

// The fixture's helpers are protected, so each test hands call and store_dump in as functions. The
// cases run in order on one store, and a later case sees what the earlier ones wrote.
void run_set_cases(LanActions *t, const std::vector<set_case> &cases,
                   const std::function<reply(int, const char *, const Args &)> &call,
                   const std::function<std::string()> &dump) {
  (void)t;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + (c.args.empty() ? "" : c.args.front().second));
    // Taken anew for each case, since every successful Set before it may have changed the store.
    std::string before = dump();
    reply r = call(c.service, c.action, c.args);
    if (c.fault) {
      EXPECT_EQ(r.status, 500);
      EXPECT_EQ(r.fault, c.fault);
      EXPECT_EQ(dump(), before);
    } else {
      // ASSERT leaves only this helper: the remaining cases are skipped, but the calling test goes
      // on with its own checks.
      ASSERT_EQ(r.status, 200) << r.body;
      // The empty answer is a well-formed element of its own.
      EXPECT_NE(r.body.find(std::string(c.action) + "Response xmlns:m="), std::string::npos);
      // A self-closed element followed by a closing tag would end the response twice.
      EXPECT_EQ(r.body.find("\"/></m:"), std::string::npos);
      if (c.check) c.check();
    }
  }
}
}  // namespace

// Covers the limits of the LAN host settings. A domain name of 49 characters is stored and one of
// 50 is refused; addresses need four complete parts of at most 255 with nothing after them.
TEST_F(LanActions, HostConfigSets) {
  std::vector<set_case> cases = {
      {SVC_HOST, "SetDomainName", {{"NewDomainName", "home.lan"}}, 0,
       [] { EXPECT_EQ(raw(0x30005), "home.lan"); }},
      {SVC_HOST, "SetDomainName", {{"NewDomainName", std::string(49, 'd')}}, 0,
       [] { EXPECT_EQ(raw(0x30005), std::string(49, 'd')); }},
      {SVC_HOST, "SetDomainName", {{"NewDomainName", std::string(50, 'd')}}, 402, nullptr},
      {SVC_HOST, "SetDomainName", {{"NewOther", "x"}}, 402, nullptr},
      {SVC_HOST, "SetSubnetMask", {{"NewSubnetMask", "255.255.0.0"}}, 0,
       [] { EXPECT_EQ(ip(0x10005), "255.255.0.0"); }},
      {SVC_HOST, "SetSubnetMask", {{"NewSubnetMask", "255.255.255"}}, 402, nullptr},
      {SVC_HOST, "SetSubnetMask", {{"NewSubnetMask", "255.255.255.0x"}}, 402, nullptr},
      {SVC_HOST, "SetIPRouter", {{"NewIPRouters", "192.168.1.254"}}, 0,
       [] { EXPECT_EQ(ip(0x3000A), "192.168.1.254"); }},
      {SVC_HOST, "SetAddressRange", {{"NewMinAddress", "192.168.1.50"}, {"NewMaxAddress", "192.168.1.60"}}, 0,
       [] {
         EXPECT_EQ(ip(0x30003), "192.168.1.50");
         EXPECT_EQ(ip(0x30004), "192.168.1.60");
       }},
      {SVC_HOST, "SetAddressRange", {{"NewMinAddress", "192.168.1.50"}}, 402, nullptr},
      {SVC_HOST, "SetAddressRange", {{"NewMinAddress", "192.168.1.50"}, {"NewMaxAddress", "1.2.3.256"}}, 402, nullptr},
      {SVC_HOST, "SetDNSServer", {{"NewDNSServers", "10.0.0.1,10.0.0.2"}}, 0,
       [] {
         // Each address of the comma-separated list goes to an item of its own, in the order
         // given.
         EXPECT_EQ(ip(0x30006), "10.0.0.1");
         EXPECT_EQ(ip(0x30007), "10.0.0.2");
       }},
      {SVC_HOST, "SetDNSServer", {{"NewDNSServers", "10.0.0.9"}}, 0,
       [] {
         EXPECT_EQ(ip(0x30006), "10.0.0.9");
         EXPECT_EQ(ip(0x30007), "0.0.0.0");
       }},
      {SVC_HOST, "SetDNSServer", {{"NewDNSServers", "10.0.0.1,dns.example"}}, 402, nullptr},
      {SVC_HOST, "SetDHCPServerConfigurable", {{"NewDHCPServerConfigurable", "0"}}, 0,
       [] { EXPECT_EQ(num(0x30001), 0); }},
      {SVC_HOST, "SetDHCPServerConfigurable", {{"NewDHCPServerConfigurable", "7"}}, 402, nullptr},
      {SVC_HOST, "SetReservedAddress", {{"NewReservedAddresses", "192.168.1.120,192.168.1.121"}}, 0,
       [] {
         // The first reserved address lands in the item that SetAddressRange uses for the lower
         // end of the range.
         EXPECT_EQ(ip(0x30003), "192.168.1.120");
         EXPECT_EQ(num(0x80030002), 1);
       }},
      {SVC_HOST, "SetReservedAddress", {{"NewReservedAddresses", "nobody"}}, 402, nullptr},
  };
  run_set_cases(this, cases, [this](int s, const char *a, const Args &g) { return call(s, a, g); },
                store_dump);
}

// Reads the factory settings back. The long search also fixes the order of the elements in the
// GetInfo answer, which single lookups by name would not notice.
TEST_F(LanActions, HostConfigGets) {
  reply r = call(SVC_HOST, "GetInfo");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<m:GetInfoResponse xmlns:m=\"urn:dslforum-org:service:LANHostConfigManagement:1\">"
                        "<NewDHCPServerConfigurable>1</NewDHCPServerConfigurable><NewDHCPRelay>1</NewDHCPRelay>"
                        "<NewSubnetMask>255.255.255.0</NewSubnetMask><NewDNSServers>192.168.1.1,0.0.0.0"
                        "</NewDNSServers><NewDomainName>home.lan</NewDomainName>"
                        "<NewMinAddress>192.168.1.100</NewMinAddress>"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(r.element("NewDHCPServerEnable"), "1");
  // Action names must be spelled exactly as in the dispatch table, odd ones included, or slot_of
  // fails the test. The last two rows expect a NewDeviceLog element, although the action names
  // suggest something else.
  struct {
    const char *action, *element, *value;
  } gets[] = {{"GetSubnetMask", "NewSubnetMask", "255.255.255.0"},
              {"GetIPRoutersList", "NewIPRouters", "192.168.1.1"},
              {"GetDomainName", "NewDomainName", "home.lan"},
              {"GetAddressRange", "NewMaxAddress", "192.168.1.199"},
              {"GetDNSServers", "NewDNSServers", "192.168.1.1,0.0.0.0"},
              {"GetDHCPRelay", "NewDHCPRelay", "0"},
              {"GetDHCPServerConfigurable", "NewDHCPServerConfigurable", "1"},
              {"GetIPInterfacetNumberOfEntries", "NewIPInterfaceNumberOfEntries", "1"},
              {"GetReservedAddresses", "NewDeviceLog", "DeviceLog"},
              {"SetDHCPServerEnable", "NewDeviceLog", "DeviceLog"}};
  for (const auto &g : gets) {
    reply x = call(SVC_HOST, g.action);
    EXPECT_EQ(x.element(g.element), g.value) << g.action;
  }
}

// Looks at the store as well as the answer. A handler that neither decoded nor encoded would
// return the same text it was sent, and only the stored value would show it.
TEST_F(LanActions, EntitiesDecodedOnTheWayInAndEncodedOnTheWayOut) {
  ASSERT_EQ(call(SVC_HOST, "SetDomainName", {{"NewDomainName", "R&amp;D&lt;lan&gt;"}}).status, 200);
  EXPECT_EQ(raw(0x30005), "R&D<lan>");
  EXPECT_EQ(call(SVC_HOST, "GetDomainName").element("NewDomainName"), "R&amp;D&lt;lan&gt;");
  ASSERT_EQ(call(SVC_WLAN, "SetConfig", {{"NewBasicEncryptionModes", "None"},
                                         {"NewBasicAuthenticationMode", "PSK"},
                                         {"NewMaxBitRate", "54"},
                                         {"NewChannel", "6"},
                                         {"NewSSID", "R&amp;D"},
                                         {"NewMACAddressControlEnabled", "0"}})
                .status,
            200);
  EXPECT_EQ(raw(0x190400), "R&D");
  EXPECT_EQ(call(SVC_WLAN, "GetInfo").element("NewSSID"), "R&amp;D");
}

TEST_F(LanActions, DeleteDnsServerClearsOnlyNamedAddresses) {
  struct {
    const char *stored1, *stored2, *named;
    int fault;
    const char *after1, *after2;
  } cases[] = {
      {"10.0.0.1", "10.0.0.2", "10.0.0.2", 0, "10.0.0.1", "0.0.0.0"},
      {"10.0.0.1", "10.0.0.2", "10.0.0.1", 0, "0.0.0.0", "10.0.0.2"},
      {"10.0.0.1", "10.0.0.2", "10.0.0.2,10.0.0.1", 0, "0.0.0.0", "0.0.0.0"},
      {"10.0.0.1", "10.0.0.2", "10.9.9.9", 702, "10.0.0.1", "10.0.0.2"},
      {"10.0.0.1", "10.0.0.2", "10.0.0.1,bad", 402, "10.0.0.1", "10.0.0.2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.named);
    // Fills both items again, as the case before may have cleared them.
    ASSERT_EQ(call(SVC_HOST, "SetDNSServer", {{"NewDNSServers", std::string(c.stored1) + "," + c.stored2}}).status, 200);
    reply r = call(SVC_HOST, "DeleteDNSServer", {{"NewDNSServers", c.named}});
    // A success leaves fault at 0, so one comparison covers both outcomes.
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(ip(0x30006), c.after1);
    EXPECT_EQ(ip(0x30007), c.after2);
  }
}

// There is one LAN interface, so index 0 is valid and 1 gives 713. A Set has to name the
// interface's own address, otherwise it gives 702, while a lookup of an unknown address gives 714.
TEST_F(LanActions, IpInterface) {
  reply r = call(SVC_HOST, "SetIPInterface", {{"NewIPAddress", "192.168.1.1"},
                                              {"NewSubnetMask", "255.255.255.0"},
                                              {"NewIPAddressingType", "Static"},
                                              {"NewEnable", "1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Static addressing also puts 0 into the item that SetDHCPServerConfigurable writes.
  EXPECT_EQ(num(0x30001), 0);
  reply s = call(SVC_HOST, "GetIPInterfaceSpecificEntry",
                 {{"NewIPAddress", "192.168.1.1"}, {"NewSubnetMask", "255.255.255.0"}});
  EXPECT_EQ(s.element("NewIPAddressingType"), "Static");
  reply g = call(SVC_HOST, "GetIPInterfaceGenericEntry", {{"NewIPInterfaceIndex", "0"}});
  EXPECT_EQ(g.element("NewIPAddress"), "192.168.1.1");
  EXPECT_EQ(g.element("NewIPInterfaceNumberOfEntries"), "1");
  struct {
    const char *action;
    Args args;
    int fault;
  } faults[] = {
      {"SetIPInterface", {{"NewIPAddress", "192.168.1.2"}, {"NewSubnetMask", "255.255.255.0"},
                          {"NewIPAddressingType", "DHCP"}, {"NewEnable", "1"}}, 702},
      {"SetIPInterface", {{"NewIPAddress", "192.168.1.1"}, {"NewSubnetMask", "255.255.255.0"},
                          {"NewIPAddressingType", "Magic"}, {"NewEnable", "1"}}, 402},
      {"SetIPInterface", {{"NewIPAddress", "192.168.1.1"}, {"NewSubnetMask", "255.255.255.0"}}, 402},
      {"GetIPInterfaceSpecificEntry", {{"NewIPAddress", "192.168.1.9"}, {"NewSubnetMask", "255.255.255.0"}}, 714},
      {"GetIPInterfaceGenericEntry", {{"NewIPInterfaceIndex", "1"}}, 713},
      {"GetIPInterfaceGenericEntry", {{"NewIPInterfaceIndex", "one"}}, 402},
  };
  for (const auto &f : faults) {
    std::string before = store_dump();
    EXPECT_EQ(call(SVC_HOST, f.action, f.args).fault, f.fault) << f.action;
    EXPECT_EQ(store_dump(), before);
  }
}

// Takes one route through add, lookup, enable, the fault cases and delete. Destination, source and
// their two masks form the key; the remaining arguments are needed only for adding.
TEST_F(LanActions, ForwardingTable) {
  Args key = {{"NewDestIPAddress", "10.1.0.0"}, {"NewDestSubnetMask", "255.255.0.0"},
              {"NewSourceIPAddress", "0.0.0.0"}, {"NewSourceSubnetMask", "0.0.0.0"}};
  Args add = key;
  add.insert(add.end(), {{"NewType", "Network"}, {"NewGatewayIPAddress", "192.168.1.2"},
                         {"NewInterface", "lan0"}, {"NewForwardingMetric", "3"}});
  ASSERT_EQ(call(SVC_L3, "AddForwardingEntry", add).status, 200);
  EXPECT_EQ(call(SVC_L3, "GetForwardNumberOfEntries").element("NewForwardNumberOfEntries"), "1");
  reply s = call(SVC_L3, "GetSpecificForwardingEntry", key);
  EXPECT_EQ(s.element("NewGatewayIPAddress"), "192.168.1.2");
  // Neither NewEnable nor an MTU was passed: a new route starts disabled and reports 1500.
  EXPECT_EQ(s.element("NewEnable"), "0");
  EXPECT_EQ(s.element("NewStatus"), "Disabled");
  EXPECT_EQ(s.element("NewMTU"), "1500");
  Args en = key;
  en.push_back({"NewEnable", "1"});
  ASSERT_EQ(call(SVC_L3, "SetForwardingEntryEnable", en).status, 200);
  reply g = call(SVC_L3, "GetGenericForwardingEntry", {{"NewForwardingIndex", "0"}});
  EXPECT_EQ(g.element("NewStatus"), "Enabled");
  EXPECT_EQ(g.element("NewDestIPAddress"), "10.1.0.0");
  EXPECT_EQ(g.element("NewForwardingMetric"), "3");
  EXPECT_EQ(num(0x131000), 1);  // the route's enable item

  Args other = {{"NewDestIPAddress", "10.2.0.0"}, {"NewDestSubnetMask", "255.255.0.0"},
                {"NewSourceIPAddress", "0.0.0.0"}, {"NewSourceSubnetMask", "0.0.0.0"}};
  // The variants below rely on argument positions: element 0 is the destination address and the
  // last element of add is the metric.
  Args bad_ip = add;
  bad_ip[0].second = "10.1.0";
  Args bad_metric = add;
  bad_metric.back().second = "3x";
  Args other_en = other;
  other_en.push_back({"NewEnable", "1"});
  Args bad_en = key;
  bad_en.push_back({"NewEnable", "yes"});
  struct {
    const char *action;
    Args args;
    int fault;
  } faults[] = {{"AddForwardingEntry", add, 701},
                {"AddForwardingEntry", bad_ip, 402},
                {"AddForwardingEntry", bad_metric, 402},
                {"AddForwardingEntry", key, 402},
                {"DeleteForwardingEntry", other, 702},
                {"GetSpecificForwardingEntry", other, 714},
                {"GetGenericForwardingEntry", {{"NewForwardingIndex", "1"}}, 713},
                {"GetGenericForwardingEntry", {{"NewForwardingIndex", "-1"}}, 402},
                {"SetForwardingEntryEnable", other_en, 702},
                {"SetForwardingEntryEnable", bad_en, 402}};
  for (const auto &f : faults) {
    std::string before = store_dump();
    EXPECT_EQ(call(SVC_L3, f.action, f.args).fault, f.fault) << f.action;
    EXPECT_EQ(store_dump(), before) << f.action;
  }
  reply d = call(SVC_L3, "DeleteForwardingEntry", key);
  EXPECT_EQ(d.status, 200);
  EXPECT_NE(d.body.find("<m:DeleteForwardingEntryResponse xmlns:m=\"urn:dslforum-org:service:"
                        "Layer3Forwarding:1\"/></s:Body>"),
            std::string::npos)
      << d.body;
  EXPECT_EQ(ip(0x132000), "0.0.0.0");
  EXPECT_EQ(call(SVC_L3, "DeleteForwardingEntry", key).fault, 702);
}

// Chooses the default connection by its advertised name, first a PPP connection and then the IP
// one. Each accepted choice changes the store and asks for one reboot; a refused one does neither.
TEST_F(LanActions, DefaultConnectionService) {
  {
    // A DSL connection on a second connection device, PPPoE over PVC 8/35.
    StoreHandle st;
    st.put_number(0x940002, 1);
    st.put_text_z(0x940100, "PVC:8/35", 30);
    st.put_text_z(0x940200, "PPPoE", 20);
    st.put_text_z(0x940300, "IP_Routed", 20);
    st.put_text_z(0x940400, "dsl", 32);
  }
  // The items above were written past the handlers, so the new connection is advertised only after
  // the model has been rebuilt from the store.
  restart();
  std::vector<AdvEntry> adv = adv_snapshot();
  std::string ppp_key, ip_udn;
  int ppp_entry = -1;
  // The loop has no break, so the last PPP entry wins. Its position in the snapshot is also the
  // number expected in 0x940003 later.
  for (size_t i = 0; i < adv.size(); ++i) {
    if (adv[i].servtype.find("WANPPPConnection") != std::string::npos) {
      // This key joins service type and UDN with a comma. The last Set of this test shows that a
      // service type alone is accepted as well.
      ppp_key = adv[i].servtype + "," + adv[i].udn;
      ppp_entry = static_cast<int>(i);
    }
  }
  ASSERT_GE(ppp_entry, 0);

  // Faults: nothing written, no restart.
  struct {
    Args args;
    int fault;
  } faults[] = {{{{"NewDefaultConnectionService", "urn:dslforum-org:service:DeviceInfo:1"}}, 723},
                {{{"NewDefaultConnectionService", "urn:nobody:service:Nothing:1"}}, 723},
                {{}, 402}};
  // A name that is no connection service gives 723, whether it is a known service or an invented
  // one. A missing argument gives 402.
  for (const auto &f : faults) {
    std::string before = store_dump();
    EXPECT_EQ(call(SVC_L3, "SetDefaultConnectionService", f.args).fault, f.fault);
    EXPECT_EQ(store_dump(), before);
  }
  EXPECT_TRUE(tool_calls().empty());

  reply r = call(SVC_L3, "SetDefaultConnectionService", {{"NewDefaultConnectionService", ppp_key}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(num(0x940003), ppp_entry);
  // 8 and 35 are the two numbers of the text PVC:8/35 stored above, now written as separate items.
  EXPECT_EQ(num(0x410102), 8);
  EXPECT_EQ(num(0x410103), 35);
  // These two items change together: 64 and 0 for the PPP connection, then 0 and 1 after the
  // switch to the IP connection.
  EXPECT_EQ(num(0x10003), 64);
  EXPECT_EQ(num(0x10023), 0);
  EXPECT_EQ(tool_calls(), std::vector<std::string>{"reboot "});
  reply g = call(SVC_L3, "GetDefaultConnectionService");
  // The Get answers with UDN and device type joined by a colon, which is not the form the Set was
  // given.
  EXPECT_EQ(g.element("NewDefaultConnectionService"),
            adv[static_cast<size_t>(ppp_entry)].udn + ":" + adv[static_cast<size_t>(ppp_entry)].devtype);

  // Removes the first reboot from the log, so the single call counted at the end belongs to the
  // second Set.
  clear_calls();
  ASSERT_EQ(call(SVC_L3, "SetDefaultConnectionService",
                 {{"NewDefaultConnectionService", "urn:dslforum-org:service:WANIPConnection:1"}})
                .status,
            200);
  EXPECT_EQ(num(0x10003), 0);
  EXPECT_EQ(num(0x10023), 1);
  EXPECT_EQ(tool_calls().size(), 1u);
}

// Checks lengths, number formats and control characters of the management server settings.
// Carriage returns and line feeds are refused, also when a line feed arrives as a character
// entity, so the check has to see the decoded text.
TEST_F(LanActions, ManagementServer) {
  reply info = call(SVC_MS, "ManagementServerGetInfo");
  ASSERT_EQ(info.status, 200);
  // The ManagementServer envelope has no blank before the namespace URI.
  EXPECT_NE(info.body.find("xmlns:s=\"http://schemas"), std::string::npos);
  EXPECT_EQ(info.element("NewPeriodicInformTime"), "00010101T00:00:00");
  EXPECT_EQ(info.element("NewParameterHash"), "hash");
  EXPECT_EQ(info.element("NewUpgradesManaged"), "1");

  // The prefix is 23 characters long, so 233 fillers make exactly 256, the longest URL accepted
  // here. The next case adds one character and must give 402.
  std::string long_url = "http://acs.example.net/" + std::string(256 - 23, 'u');
  std::vector<set_case> cases = {
      {SVC_MS, "SetManagementServerURL", {{"NewURL", long_url}}, 0,
       [] { EXPECT_EQ(raw(0x300005).size(), 256u); }},
      {SVC_MS, "SetManagementServerURL", {{"NewURL", long_url + "x"}}, 402, nullptr},
      {SVC_MS, "SetManagementServerURL", {{"NewURL", "http://a/\r\nUsername=evil"}}, 402, nullptr},
      {SVC_MS, "SetManagementServerURL", {{"NewURL", "http://a/&#10;x"}}, 402, nullptr},
      {SVC_MS, "SetPeriodicInform", {{"NewPeriodicInformEnable", "1"}, {"NewPeriodicInformInterval", "300"}}, 0,
       [] {
         EXPECT_EQ(num(0x300020), 1);
         EXPECT_EQ(num(0x300021), 300);
       }},
      {SVC_MS, "SetPeriodicInform", {{"NewPeriodicInformEnable", "1"}, {"NewPeriodicInformInterval", "0"}}, 402, nullptr},
      {SVC_MS, "SetPeriodicInform", {{"NewPeriodicInformEnable", "2"}, {"NewPeriodicInformInterval", "60"}}, 402, nullptr},
      {SVC_MS, "SetPeriodicInform", {{"NewPeriodicInformEnable", "1"}, {"NewPeriodicInformInterval", "0x10"}}, 402, nullptr},
      {SVC_MS, "SetPeriodicInform", {{"NewPeriodicInformEnable", "1"}}, 402, nullptr},
      {SVC_MS, "SetConnectionRequestAuthentication",
       {{"NewConnectionRequestUsername", "cpe"}, {"NewConnectionRequestPassword", "p&amp;w"}}, 0,
       [] {
         EXPECT_EQ(raw(0x300012), "cpe");
         EXPECT_EQ(raw(0x300013), "p&w");
       }},
      {SVC_MS, "SetConnectionRequestAuthentication",
       {{"NewConnectionRequestUsername", "cpe\n"}, {"NewConnectionRequestPassword", "x"}}, 402, nullptr},
      {SVC_MS, "SetManagementServerPassword", {{"NewPassword", "acs-pw"}}, 0,
       [] { EXPECT_EQ(raw(0x300007), "acs-pw"); }},
      {SVC_MS, "SetManagementServerPassword", {{"NewPassword", std::string(50, 'p')}}, 402, nullptr},
      {SVC_SEC, "SetConfigPassword", {{"NewPassword", "cfg-pw"}}, 0,
       [] { EXPECT_EQ(raw(0x300007), "cfg-pw"); }},
      {SVC_SEC, "SetConfigPassword", {{"NewPassword", "a\rb"}}, 402, nullptr},
      {SVC_MS, "SetUpgradeManagement", {}, 0, nullptr},
  };
  run_set_cases(this, cases, [this](int s, const char *a, const Args &g) { return call(s, a, g); },
                store_dump);
  // Read whole: a 256-character URL comes back complete.
  EXPECT_EQ(call(SVC_MS, "ManagementServerGetInfo").element("NewURL"), long_url);
  // Still 300: the later Sets with 0, 60 and 0x10 were all refused, the one with 60 because of its
  // enable value 2.
  EXPECT_EQ(call(SVC_MS, "ManagementServerGetInfo").element("NewPeriodicInformInterval"), "300");
}

TEST_F(LanActions, FailedStoreWriteIsAnsweredWith501) {
  // /dev/null is not a directory, so no file below it can be opened, whatever rights the test has.
  // A directory without write permission would not stop root. SetUp points the variable to a
  // usable store again for the next test.
  setenv("CFSTORE_PATH", "/dev/null/no.db", 1);
  struct {
    int service;
    const char *action;
    Args args;
  } cases[] = {{SVC_HOST, "SetDomainName", {{"NewDomainName", "x.lan"}}},
               {SVC_MS, "SetPeriodicInform", {{"NewPeriodicInformEnable", "1"}, {"NewPeriodicInformInterval", "60"}}},
               {SVC_WLAN, "SetEnable", {{"NewEnable", "1"}}},
               {SVC_DEVCONF, "FactoryReset", {}}};
  for (const auto &c : cases) EXPECT_EQ(call(c.service, c.action, c.args).fault, 501) << c.action;
  // FactoryReset is among the cases: a reset that could not be stored must not restart the
  // gateway.
  EXPECT_TRUE(tool_calls().empty());
}

// Rows are held in memory beside the store. A handler that changed its row before a failed write
// would go on answering with a value that was never stored, and the lookups at the end would show
// it.
TEST_F(LanActions, RowTableChangesTheStoreRefusesAre501AndLeaveTheRow) {
  Args key = {{"NewDestIPAddress", "10.1.0.0"}, {"NewDestSubnetMask", "255.255.0.0"},
              {"NewSourceIPAddress", "0.0.0.0"}, {"NewSourceSubnetMask", "0.0.0.0"}};
  Args add = key;
  add.insert(add.end(), {{"NewType", "Network"}, {"NewGatewayIPAddress", "192.168.1.2"},
                         {"NewInterface", "lan0"}, {"NewForwardingMetric", "3"}});
  ASSERT_EQ(call(SVC_L3, "AddForwardingEntry", add).status, 200);
  // A destination not yet in the table, so that the refusal comes from the store as 501 and not
  // from the duplicate check as 701.
  Args other = add;
  other[0].second = "10.2.0.0";
  Args en = key;
  en.push_back({"NewEnable", "1"});
  Args lan = {{"NewIPAddress", "192.168.1.1"}, {"NewSubnetMask", "255.255.255.0"}};
  // The present type is read first so that the refused Set below can ask for the other one and so
  // needs a real change.
  std::string type = call(SVC_HOST, "GetIPInterfaceSpecificEntry", lan).element("NewIPAddressingType");
  const char *saved = getenv("CFSTORE_PATH");
  // Copied before the variable changes, because the pointer from getenv may not stay valid after
  // setenv.
  std::string path = saved ? saved : "";
  setenv("CFSTORE_PATH", "/dev/null/no.db", 1);
  struct {
    int service;
    const char *action;
    Args args;
  } cases[] = {{SVC_L3, "AddForwardingEntry", other},
               {SVC_L3, "DeleteForwardingEntry", key},
               {SVC_L3, "SetForwardingEntryEnable", en},
               {SVC_HOST, "SetIPInterface", {{"NewIPAddress", "192.168.1.1"},
                                             {"NewSubnetMask", "255.255.255.0"},
                                             {"NewIPAddressingType", type == "DHCP" ? "Static" : "DHCP"},
                                             {"NewEnable", "1"}}}};
  for (const auto &c : cases) EXPECT_EQ(call(c.service, c.action, c.args).fault, 501) << c.action;
  setenv("CFSTORE_PATH", path.c_str(), 1);
  // The tables are as the store has them: one route, still disabled; the LAN type unchanged.
  EXPECT_EQ(call(SVC_L3, "GetForwardNumberOfEntries").element("NewForwardNumberOfEntries"), "1");
  EXPECT_EQ(call(SVC_L3, "GetSpecificForwardingEntry", key).element("NewEnable"), "0");
  EXPECT_EQ(call(SVC_HOST, "GetIPInterfaceSpecificEntry", lan).element("NewIPAddressingType"), type);
}

// A reset restores changed settings and removes an item the defaults do not contain. It keeps
// 0x80123456, which is the removed item's number with the top bit set.
TEST_F(LanActions, FactoryResetAndReboot) {
  ASSERT_EQ(call(SVC_HOST, "SetDomainName", {{"NewDomainName", "changed.lan"}}).status, 200);
  {
    StoreHandle st;
    st.put_text(0x123456, "a setting the factory does not know");
    st.put_text(0x80123456, "a status item");
  }
  reply r = call(SVC_DEVCONF, "FactoryReset");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"></m:FactoryResetResponse>"), std::string::npos);
  EXPECT_EQ(raw(0x30005), "home.lan");
  EXPECT_EQ(raw(0x123456), "absent");
  EXPECT_EQ(raw(0x80123456), "a status item");
  EXPECT_EQ(tool_calls(), std::vector<std::string>{"reboot "});

  // Without the factory settings nothing changes and the gateway stays up.
  clear_calls();
  call(SVC_HOST, "SetDomainName", {{"NewDomainName", "kept.lan"}});
  // The defaults have to be found readable before the store is cleared, otherwise kept.lan would
  // be lost here.
  setenv("KERVUPNP_DEFAULTS", (dir_ / "missing").c_str(), 1);
  EXPECT_EQ(call(SVC_DEVCONF, "FactoryReset").fault, 501);
  EXPECT_EQ(raw(0x30005), "kept.lan");
  EXPECT_TRUE(tool_calls().empty());

  reply b = call(SVC_DEVCONF, "Reboot");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(tool_calls(), std::vector<std::string>{"reboot "});
}

TEST_F(LanActions, EthernetPhyThroughMiiMgr) {
  // What is written depends on the value read before. Setting 100 with 0100 in the register writes
  // 0x3100 once; with 2000 it writes 0x3100 and then 0x2000.
  struct {
    const char *reg;  // what "mii_mgr -g" prints after "="
    const char *action;
    Args args;
    std::vector<std::string> writes;  // the "-s" calls for port 0 (ports 4 and 3 follow alike)
  } cases[] = {
      {"0100", "SetMaxBitRate", {{"NewMaxBitRate", "100"}}, {"0x3100"}},
      {"2000", "SetMaxBitRate", {{"NewMaxBitRate", "100"}}, {"0x3100", "0x2000"}},
      {"2000", "SetMaxBitRate", {{"NewMaxBitRate", "10"}}, {"0x0100", "0x0000"}},
      {"3100", "SetMaxBitRate", {{"NewMaxBitRate", "10"}}, {"0x0100"}},
      {"2000", "SetMaxBitRate", {{"NewMaxBitRate", "Auto"}}, {"0x3100"}},
      {"2000", "SetDuplexMode", {{"NewDuplexMode", "0"}}, {"0x3100"}},
      {"0000", "SetDuplexMode", {{"NewDuplexMode", "2"}}, {"0x0100"}},
      {"2000", "SetDuplexMode", {{"NewDuplexMode", "2"}}, {"0x3100"}},
      {"0100", "SetDuplexMode", {{"NewDuplexMode", "1"}}, {"0x0000"}},
      {"2100", "SetDuplexMode", {{"NewDuplexMode", "1"}}, {"0x2000"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.args[0].second + " reg " + c.reg);
    set_phy(c.reg);
    clear_calls();
    ASSERT_EQ(call(SVC_ETH, c.action, c.args).status, 200);
    std::vector<std::string> sets;
    std::vector<int> ports;
    for (const auto &l : tool_calls()) {
      if (l.rfind("mii_mgr -s -p ", 0) != 0) continue;
      // The prefix is 14 characters long, so l[14] is the port, which has to be a single digit.
      int port = l[14] - '0';
      // Repeated writes to one port count once, so cases with two writes per port still give 0, 4,
      // 3.
      if (ports.empty() || ports.back() != port) ports.push_back(port);
      // The value to write is the last argument, so it starts after the last blank.
      if (port == 0) sets.push_back(l.substr(l.rfind(' ') + 1));
      EXPECT_NE(l.find(" -r 0 -v 0x"), std::string::npos) << l;
    }
    EXPECT_EQ(sets, c.writes);
    EXPECT_EQ(ports, (std::vector<int>{0, 4, 3}));
  }
  // In both rows with 0x1000 set the answers are Auto. In the others 0x2000 means 100 instead of
  // 10, and 0x0100 means Full instead of Half: 2100 reads as 100 and Full, 0000 as 10 and Half.
  struct {
    const char *reg, *rate, *duplex;
  } info[] = {{"3100", "Auto", "Auto"}, {"1100", "Auto", "Auto"}, {"2100", "100", "Full"},
              {"2000", "100", "Half"}, {"0100", "10", "Full"},   {"0000", "10", "Half"}};
  for (const auto &i : info) {
    set_phy(i.reg);
    reply r = call(SVC_ETH, "LANEthernetInterfaceConfigGetInfo");
    EXPECT_EQ(r.element("NewMaxBitRate"), i.rate) << i.reg;
    EXPECT_EQ(r.element("NewDuplexMode"), i.duplex) << i.reg;
    // The parts of the address are printed without leading zeros.
    EXPECT_EQ(r.element("NewMACAddress"), "2:10:18:0:0:1");
  }
  EXPECT_EQ(call(SVC_ETH, "SetMaxBitRate", {{"NewMaxBitRate", "fast"}}).fault, 402);
  // SetDuplexMode takes the digits 0, 1 and 2. The word Full is refused, although the Get answers
  // with it.
  EXPECT_EQ(call(SVC_ETH, "SetDuplexMode", {{"NewDuplexMode", "Full"}}).fault, 402);
  EXPECT_EQ(call(SVC_ETH, "SetEnable", {{"NewEnable", "1"}}).status, 200);
  ASSERT_EQ(call(SVC_ETH, "SetMACAddressControlEnabled", {{"NewMACAddressControlEnabled", "1"}}).status, 200);
  EXPECT_EQ(num(0xD0001), 1);
}

TEST_F(LanActions, EthernetCountersOfTheLanInterface) {
  reply r = call(SVC_ETH, "GetStatistics");
  ASSERT_EQ(r.status, 200);
  // The loopback counters change from run to run, so only the presence of the element is checked.
  EXPECT_NE(r.element("NewBytesReceived"), "<missing>");
  std::snprintf(LAN_IF, sizeof LAN_IF, "nosuch0");
  EXPECT_EQ(call(SVC_ETH, "GetStatistics").fault, 501);
}

// The Gets after the case list read what its last successful Sets left behind, so reordering the
// cases changes the expected answers.
TEST_F(LanActions, WirelessSets) {
  Args config = {{"NewBasicEncryptionModes", "TKIPAES Encryption"},
                 {"NewBasicAuthenticationMode", "2PSK Authentication"},
                 {"NewMaxBitRate", "54"},
                 {"NewChannel", "11"},
                 {"NewSSID", "Gateway"},
                 {"NewMACAddressControlEnabled", "1"}};
  // Copies the valid request and replaces one value, so each variant differs from it in a single
  // argument: 0 is the encryption mode, 1 the authentication mode, 3 the channel and 4 the SSID.
  auto with = [&](size_t i, const std::string &v) {
    Args a = config;
    a[i].second = v;
    return a;
  };
  std::vector<set_case> cases = {
      {SVC_WLAN, "SetConfig", config, 0,
       [] {
         // The mode texts are stored as numbers. Across these cases 0x191400 holds 1 for WEP, 2
         // for TKIP, 3 for AES and 4 for TKIPAES, and 0x191300 holds 5 for 2PSK and 8 for WPA2.
         EXPECT_EQ(num(0x191400), 4);
         EXPECT_EQ(num(0x191300), 5);
         EXPECT_EQ(num(0x190200), 11);
         EXPECT_EQ(num(0x190500), 54);
         EXPECT_EQ(raw(0x190400), "Gateway");
       }},
      {SVC_WLAN, "SetConfig", with(0, "TKIP Encryption"), 0, [] { EXPECT_EQ(num(0x191400), 2); }},
      {SVC_WLAN, "SetConfig", with(1, "WPA2 Authentication"), 0, [] { EXPECT_EQ(num(0x191300), 8); }},
      {SVC_WLAN, "SetConfig", with(0, "Rot13 Encryption"), 402, nullptr},
      {SVC_WLAN, "SetConfig", with(1, "Open"), 402, nullptr},
      {SVC_WLAN, "SetConfig", with(3, "300"), 402, nullptr},
      {SVC_WLAN, "SetConfig", with(4, std::string(33, 's')), 402, nullptr},
      {SVC_WLAN, "SetConfig", Args(config.begin(), config.end() - 1), 402, nullptr},
      {SVC_WLAN, "SetEnable", {{"NewEnable", "0"}}, 0, [] { EXPECT_EQ(num(0x190001), 0); }},
      {SVC_WLAN, "SetEnable", {{"NewEnable", "2"}}, 402, nullptr},
      {SVC_WLAN, "SetDefaultWEPKeyIndex", {{"NewDefaultWEPKeyIndex", "3"}}, 0,
       [] { EXPECT_EQ(num(0x191600), 3); }},
      {SVC_WLAN, "SetDefaultWEPKeyIndex", {{"NewDefaultWEPKeyIndex", "9"}}, 402, nullptr},
      {SVC_WLAN, "SetBasBeaconSecurityProperties",
       {{"NewBasicEncryptionModes", "WEP Encryption"}, {"NewBasicAuthenticationMode", "x"}}, 0,
       [] {
         // With WEP the authentication text x is accepted, and 2 is stored for it.
         EXPECT_EQ(num(0x191400), 1);
         EXPECT_EQ(num(0x191300), 2);
       }},
      {SVC_WLAN, "SetBasBeaconSecurityProperties",
       {{"NewBasicEncryptionModes", "AES Encryption"}, {"NewBasicAuthenticationMode", "x"}}, 402, nullptr},
      {SVC_WLAN, "SetWPABeaconSecurityProperties",
       {{"NewWPAEncryptionModes", "AES Encryption"}, {"NewWPAAuthenticationMode", "WPA2 Authentication"}}, 0,
       [] {
         EXPECT_EQ(num(0x191400), 3);
         EXPECT_EQ(num(0x191300), 8);
       }},
      {SVC_WLAN, "SetWPABeaconSecurityProperties",
       {{"NewWPAEncryptionModes", "AES"}, {"NewWPAAuthenticationMode", "WPA2 Authentication"}}, 402, nullptr},
      {SVC_WLAN, "SetSecurityKeys",
       {{"NewWEPKey0", "k0"}, {"NewWEPKey1", "k1"}, {"NewWEPKey2", ""}, {"NewWEPKey3", "k&amp;3"},
        {"NewPreSharedKey", "psk-secret"}, {"NewKeyPassphrase", "phrase"}}, 0,
       [] {
         // The keys are stored with their closing NUL, so k0 takes three bytes. The domain name
         // and the SSID are stored without one.
         EXPECT_EQ(raw(0x191800), std::string("k0", 3));
         // The WEP keys lie 0x200 apart, which puts key 3 at 0x191800 + 0x600 = 0x191E00.
         EXPECT_EQ(raw(0x191800 + 3 * 0x200), std::string("k&3", 4));
         EXPECT_EQ(raw(0x191F00), std::string("psk-secret", 11));
       }},
      {SVC_WLAN, "SetSecurityKeys",
       {{"NewWEPKey0", std::string(128, 'k')}, {"NewWEPKey1", ""}, {"NewWEPKey2", ""}, {"NewWEPKey3", ""},
        {"NewPreSharedKey", ""}, {"NewKeyPassphrase", ""}}, 402, nullptr},
  };
  run_set_cases(this, cases, [this](int s, const char *a, const Args &g) { return call(s, a, g); },
                store_dump);
  reply keys = call(SVC_WLAN, "GetSecurityKeys");
  EXPECT_EQ(keys.element("NewWEPKey3"), "k&amp;3");
  EXPECT_EQ(keys.element("NewPreSharedKey"), "psk-secret");
  // The Set above passed a passphrase, but the Get does not give it back.
  EXPECT_EQ(keys.element("NewKeyPassphrase"), "none");
  reply wpa = call(SVC_WLAN, "GetWPABeaconSecurityProperties");
  EXPECT_EQ(wpa.element("NewWPAEncryptionModes"), "AES Encryption");  // the last Set
  EXPECT_EQ(wpa.element("NewWPAAuthenticationMode"), "WPA2 Authentication");
  reply bas = call(SVC_WLAN, "GetBasBeaconSecurityProperties");
  // The store now holds AES with WPA2, for which the Basic view answers Others and None.
  EXPECT_EQ(bas.element("NewBasicEncryptionModes"), "Others");
  EXPECT_EQ(bas.element("NewBasicAuthenticationMode"), "None");
  reply info = call(SVC_WLAN, "GetInfo");
  // Follows from the SetEnable case with 0; the case with 2 was refused and left it so.
  EXPECT_EQ(info.element("NewStatus"), "Disabled");
  EXPECT_EQ(info.element("NewBeaconType"), "BasicandWPA");
  EXPECT_EQ(info.element("NewChannel"), "11");
  EXPECT_EQ(call(SVC_WLAN, "GetDefaultWEPKeyIndex").element("NewDefaultWEPKeyIndex"), "3");
}

TEST_F(LanActions, WirelessCountersFromIfconfigOutput) {
  reply r = call(SVC_WLAN, "GetStatistics");
  EXPECT_EQ(r.element("NewTotalBytesSent"), "2000");
  EXPECT_EQ(r.element("NewTotalBytesReceived"), "1000");
  EXPECT_EQ(r.element("NewTotalPacketsSent"), "654");
  EXPECT_EQ(r.element("NewTotalPacketsReceived"), "321");
  EXPECT_EQ(tool_calls(), std::vector<std::string>{"ifconfig ra0"});
  // A failing ifconfig is no fault here: the answer stays 200 with empty counters, whereas the
  // Ethernet GetStatistics gives 501 for an unknown interface.
  write_tool("ifconfig", "exit 1\n");
  reply e = call(SVC_WLAN, "GetStatistics");
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.element("NewTotalBytesSent"), "");
}

TEST_F(LanActions, ParallelSetsLeaveConsistentPairs) {
  // Each request writes both items of a pair with the same value: the pair never mixes two
  // requests.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        std::string a = "10.0." + std::to_string(t) + "." + std::to_string(i + 1);
        reply r = call(SVC_HOST, "SetAddressRange", {{"NewMinAddress", a}, {"NewMaxAddress", a}});
        EXPECT_EQ(r.status, 200);
        reply d = call(SVC_HOST, "SetDomainName", {{"NewDomainName", "t" + std::to_string(t) + ".lan"}});
        EXPECT_EQ(d.status, 200);
        // One snapshot of the store: both ends of the range come from the same request.
        StoreHandle st;
        std::pair<std::string, std::string> range;
        // ip() opens the store anew for each item, so two calls could fall on either side of
        // another thread's Set. One pass over the store avoids that.
        cfstore_foreach(
            st.handle(),
            [](unsigned csid, const void *v, int n, void *ctx) {
              auto *p = static_cast<std::pair<std::string, std::string> *>(ctx);
              std::string val(static_cast<const char *>(v), static_cast<size_t>(n));
              if (csid == 0x30003) p->first = val;
              if (csid == 0x30004) p->second = val;
              return 0;
            },
            &range);
        EXPECT_EQ(range.first, range.second);
      }
    });
  for (auto &t : threads) t.join();
  // No thread writes any more after the join, so two separate reads are enough here.
  EXPECT_EQ(ip(0x30003), ip(0x30004));
  std::string domain = raw(0x30005);
  // Which thread wrote last is open, so each of the four names is right, but only as a whole.
  EXPECT_TRUE(domain == "t0.lan" || domain == "t1.lan" || domain == "t2.lan" || domain == "t3.lan")
      << domain;
}

TEST_F(LanActions, AnswerGoesOutBeforeTheRestart) {
  // The reboot stand-in holds until the test has received the answer: an answer sent only
  // after the restart never arrives while it waits.
  fs::path gate = fs::path(tools_dir()) / "gate";
  // The wait ends after 500 rounds of 10 ms, about 5 seconds, so a gate that never appears cannot
  // hang the test.
  write_tool("reboot", "echo \"reboot $*\" >> " + log_.string() + "\ni=0\nwhile [ ! -e " +
                           gate.string() + " ] && [ $i -lt 500 ]; do /bin/sleep 0.01; i=$((i+1)); done\n");
  struct {
    int service;
    const char *action;
    Args args;
  } cases[] = {{SVC_DEVCONF, "Reboot", {}},
               {SVC_DEVCONF, "FactoryReset", {}},
               {SVC_L3, "SetDefaultConnectionService",
                {{"NewDefaultConnectionService", "urn:dslforum-org:service:WANIPConnection:1"}}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action);
    fs::remove(gate);
    clear_calls();
    int index = slot_of(c.service, c.action);
    handler_fn h = IGD_soap_tab[index / SOAP_SLOTS][index % SOAP_SLOTS].handler;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string body = envelope(c.args);
    // call() reads only after the handler has returned, so the handler gets a thread here and the
    // test can watch the socket meanwhile.
    std::thread t([&] {
      h(sv[0], body, index);
      close(sv[0]);
    });
    pollfd p{sv[1], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 4000), 1);
    char buf[16] = {};
    if (p.revents & POLLIN) {
      // 12 characters cover the version, a blank and the three digits of the status code.
      ssize_t n = read(sv[1], buf, 12);
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "HTTP/1.1 200");
    }
    std::ofstream(gate.string()).close();
    t.join();
    close(sv[1]);
    EXPECT_EQ(tool_calls(), std::vector<std::string>{"reboot "});
  }
}
