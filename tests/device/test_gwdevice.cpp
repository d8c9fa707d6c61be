// The reference gateway device, driven the way the agent drives it: its param.xml loaded into
// the tree and every value read and written through call_dev_func.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TRF_param.h"
#include "agent_conf.h"
#include "cfstore.h"
#include "conf_paths.h"
#include "event_loop.h"
#include "dev_func.h"
#include "init.h"
#include "logger.h"
#include "test_util.h"

// Loads a reference device model into the agent's tree and works the device through the function
// names the tree holds, checking the effects in the raw store items. A test finds a node with
// param_search and passes its function name and instance numbers to call_dev_func, while item and
// put reach the same store directly, as another program would. DeviceTest prepares the store, tree
// and factory settings for each test, and Tr181Test runs the same set-up on the other data model.
// The paths, log settings and tree are process globals, so tests cannot share a process in
// parallel.
extern char **environ;

namespace {

const std::string kIGD = "InternetGatewayDevice.";
// The IP and PPP connections are two views of one WAN link. Store item 0x10003 decides which is
// active: in these tests 0 gives the IP connection, 64 PPPoE and 80 PPPoA.
const std::string kIP = kIGD + "WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.";
const std::string kPPP = kIGD + "WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.";
const std::string kMS = kIGD + "ManagementServer.";
// stun.conf as the agent writes it at its first start.
const std::string kStunDefaults = "\n10\n1\n\n3478\n\n\n10\n10\n0\n3\n2\n30\n50001\n";

// Bitwise CRC-32 in its reflected form, starting from all ones and complemented at the end. The
// subtraction turns the low bit into a mask of all ones or all zeros, so the polynomial is applied
// only when that bit is set. "123456789" gives 0xCBF43926.
uint32_t crc32(const std::string &s) {
  uint32_t crc = 0xFFFFFFFFu;
  // Taken as unsigned, since a negative char would be sign-extended and disturb the upper bits of
  // crc.
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_le32(std::string &s, uint32_t v) {
  // Low byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An image in the device's format: magic, class, version, payload length, CRC-32, payload.
std::string make_image(uint32_t cls, const std::string &version, const std::string &payload) {
  std::string img = "GWDEVIMG";
  put_le32(img, cls);
  std::string ver = version;
  // The field has a fixed width: shorter text is padded with zeros and longer text is cut. The
  // payload therefore starts at 8 + 4 + 32 + 4 + 4 = 52.
  ver.resize(32, '\0');
  img += ver;
  put_le32(img, static_cast<uint32_t>(payload.size()));
  // The checksum covers the payload only, so a change in the header does not show in it.
  put_le32(img, crc32(payload));
  return img + payload;
}

// Gives each test a gateway with factory settings in its own directory and store. The helpers
// return marker values on failure, such as "<fail>", -99999 and -100, which lie outside the
// results the tests expect, so a broken call shows in the comparison.
class DeviceTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir and so declared after it; members are destroyed in reverse, which takes the
  // store down while its directory still exists.
  ScopedStore store{dir};

  // SetUp loads whatever this returns, so a derived fixture changes the data model without
  // repeating the set-up.
  virtual const char *model() const { return GWDEVICE_PARAM_XML; }
  void SetUp() override {
    // A value left in the environment would make the factory reset below read other settings.
    unsetenv("GWDEVICE_DEFAULTS");
    // The agent names its configuration directory, where its stun.conf is.
    setenv("CALDRIX_CONF_DIR", dir.dir().c_str(), 1);
    write_file(dir.file("stun.conf"), kStunDefaults);
    snprintf(param_conf_path, sizeof param_conf_path, "%s", model());
    snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
    snprintf(log_file_path, sizeof log_file_path, "%s", dir.file("cpe.log").c_str());
    def_level = 4;
    log_out_mode = 1;
    ASSERT_EQ(init_logger(), 0);
    // Loaded before the reset because the model names the library in which the device's functions
    // are looked up.
    ASSERT_EQ(init_object_tree(), 0) << log();
    // A gateway fresh from the factory.
    ASSERT_EQ(dev_func(dev_factoryreset_func), 0);
  }
  void TearDown() override {
    unsetenv("CALDRIX_CONF_DIR");
    reset_object_tree();
    exit_logger();
    log_out_mode = 0;
  }
  std::string log() { return read_file(dir.file("cpe.log")); }

  // Adds a failure but cannot stop the test, since gtest's fatal checks need a void function.
  // Callers must still handle null.
  tr_param *param(const std::string &path) {
    tr_param *p = param_search(path.c_str()).param;
    EXPECT_NE(p, nullptr) << path;
    return p;
  }
  // Operation 0 reads. A parameter has no instance numbers of its own, so its parent object's are
  // passed. "<fail>" keeps a failed read apart from an empty value, which hidden parameters return
  // on success.
  std::string text(const std::string &path) {
    tr_param *p = param(path);
    char buf[DEV_TEXT_SIZE] = {};
    if (p == nullptr || call_dev_func(p->dev_func, 0, buf, p->parent->locate) != 0) return "<fail>";
    return buf;
  }
  long long number(const std::string &path) {
    tr_param *p = param(path);
    int v = 0;
    if (p == nullptr || call_dev_func(p->dev_func, 0, &v, p->parent->locate) != 0) return -99999;
    // The device hands over 32 bits for both signed and unsigned types. Only type u is widened
    // without a sign, so a signed -1 stays -1 while the same bits as u read 4294967295.
    return p->type == 'u' ? static_cast<long long>(static_cast<uint32_t>(v)) : v;
  }
  int set(const std::string &path, const std::string &value) {
    tr_param *p = param(path);
    if (p == nullptr) return -100;
    // These three types travel as text; the others are passed as the address of an int. The value
    // is not const in the call because reads use the same argument for output.
    if (p->type == 's' || p->type == 'd' || p->type == 'B') {
      return call_dev_func(p->dev_func, 1, const_cast<char *>(value.c_str()), p->parent->locate);
    }
    // Parsed wide and then narrowed, so an unsigned value beyond the int range keeps its bits:
    // "4294967295" reaches the device as -1.
    int v = static_cast<int>(std::stoll(value));
    return call_dev_func(p->dev_func, 1, &v, p->parent->locate);
  }
  // Opens and closes the store for each read, so it sees what is stored at that moment. No value
  // means the read failed, which is different from an item of length zero.
  std::optional<std::string> item(unsigned csid) {
    int h = open_cfstore(0, 0);
    std::string buf(4096, '\0');
    int n = read_cfstore(h, csid, buf.data(), static_cast<int>(buf.size()), 0);
    close_cfstore(h);
    if (n < 0) return std::nullopt;
    buf.resize(n);
    return buf;
  }
  uint32_t item_number(unsigned csid) {
    auto v = item(csid);
    uint32_t n = 0;
    // The number is copied in host byte order, as put_number stores it. A missing item or one of
    // another length gives 0, so a 0 from here does not prove that the item exists.
    if (v && v->size() == 4) memcpy(&n, v->data(), 4);
    return n;
  }
  void put(unsigned csid, const std::string &v) {
    int h = open_cfstore(0, 0);
    write_cfstore(h, csid, v.data(), static_cast<int>(v.size()), 0);
    close_cfstore(h);
  }
  void put_number(unsigned csid, uint32_t n) { put(csid, std::string(reinterpret_cast<char *>(&n), 4)); }
  // Asks the device and not the tree, so rows show up here before the tree knows them. Zeros in
  // the array are unused places and are dropped.
  std::vector<int> instances(const std::string &table) {
    tr_obj *t = param_search(table.c_str()).obj;
    EXPECT_NE(t, nullptr) << table;
    // The array has exactly as many places as the model allows rows, and the same limit is passed
    // along, as the device must not write beyond it.
    std::vector<int> numbers(t->max, 0);
    EXPECT_EQ(dev_object_func(t->obj_instance_func, numbers.data(), t->locate, t->max), 0);
    std::vector<int> present;
    for (int n : numbers) {
      if (n != 0) present.push_back(n);
    }
    return present;
  }
  int table_op(const std::string &path, int op, int *number) {
    tr_node n = param_search(path.c_str());
    if (n.obj == nullptr) return -100;
    // An add is given the table's path and a delete the row's. The function belongs to the table
    // in both cases, so a delete takes it from the parent but passes the row's own numbers.
    tr_obj *table = op == 0 ? n.obj : n.obj->parent;
    return call_dev_func(table->obj_dev_func, op, number, n.obj->locate);
  }
};

TEST_F(DeviceTest, ReferenceModelHoldsWhatTheInformNeeds) {
  EXPECT_STREQ(root.name, "InternetGatewayDevice");
  EXPECT_EQ(read_file(dir.file("attri.conf")), std::string(4, '\0'));
  EXPECT_EQ(item(0x300031), std::string(4, '\0'));
  char wan[104] = {};
  // The device answers with the full path of the parameter that holds the WAN address. That path
  // joins the list below and must resolve in the tree like the fixed ones.
  ASSERT_EQ(dev_pointer_func(wan_dev_func, wan), 0);
  for (const std::string &name :
       {kIGD + "DeviceInfo.SpecVersion", kIGD + "DeviceInfo.HardwareVersion",
        kIGD + "DeviceInfo.SoftwareVersion", kIGD + "DeviceInfo.ProvisioningCode",
        kIGD + "ManagementServer.ConnectionRequestURL", kIGD + "ManagementServer.ParameterKey",
        std::string(wan)}) {
    EXPECT_NE(text(name), "<fail>") << name;
  }
  EXPECT_EQ(std::string(wan), kIP + "ExternalIPAddress");
  struct Case {
    const char *fn;
    size_t size;
    const char *want;
  } identity[] = {{manu_dev_func, 65, "Example Networks"},
                  {oui_dev_func, 7, "021018"},
                  {class_dev_func, 65, "RG-100"},
                  {serial_dev_func, 65, "RG100-000001"}};
  for (const Case &c : identity) {
    // Filled with 'x' so that a missing terminator shows in the comparison.
    std::vector<char> buf(c.size, 'x');
    ASSERT_EQ(call_dev_func(c.fn, 0, buf.data(), nullptr), 0) << c.fn;
    EXPECT_STREQ(buf.data(), c.want);
  }
  // The OUI buffer holds six characters; the device does not write past it.
  put(0x80300101, "0123456789");
  // The eighth byte lies beyond the seven that a six-character OUI and its terminator need, and
  // must keep its 'G' although the stored text has ten characters.
  char oui[8] = {0, 0, 0, 0, 0, 0, 0, 'G'};
  ASSERT_EQ(call_dev_func(oui_dev_func, 0, oui, nullptr), 0);
  EXPECT_STREQ(oui, "012345");
  EXPECT_EQ(oui[7], 'G');
}

// Covers each way a value is turned from its stored form into what the ACS sees: text, numbers,
// dotted addresses, hardware addresses and Base64. Hidden values read as empty text and not as
// errors.
TEST_F(DeviceTest, ReadsOfEveryTypeComeFromTheSharedStoreItems) {
  struct Case {
    std::string path;
    std::string want;
  } texts[] = {
      {kIGD + "DeviceInfo.Manufacturer", "Example Networks"},
      {kIGD + "DeviceInfo.SoftwareVersion", "1.0.0"},
      {kIGD + "ManagementServer.URL", "http://127.0.0.1:7547/acs"},
      {kIGD + "ManagementServer.Password", ""},  // hidden
      {kIGD + "ManagementServer.ConnectionRequestURL", "http://192.168.1.1:30005/0"},
      {kIGD + "ManagementServer.PeriodicInformTime", "0001-01-01T00:00:00Z"},
      {kIGD + "LANDevice.1.LANHostConfigManagement.IPInterface.1.IPInterfaceIPAddress", "192.168.1.1"},
      {kIGD + "LANDevice.1.LANHostConfigManagement.DNSServers", "192.168.1.1"},
      {kIGD + "LANDevice.1.LANHostConfigManagement.MACAddress", "02:10:18:00:00:01"},
      {kIGD + "LANDevice.1.LANHostConfigManagement.IPInterface.1.IPInterfaceAddressingType", "DHCP"},
      {kIGD + "LANDevice.1.WLANConfiguration.1.SSID", "RG100-000001"},
      {kIGD + "LANDevice.1.WLANConfiguration.1.Standard", "n"},
      {kIGD + "LANDevice.1.WLANConfiguration.1.BeaconType", "11i"},
      {kIGD + "LANDevice.1.WLANConfiguration.1.WPAEncryptionModes", "AESEncryption"},
      {kIGD + "LANDevice.1.WLANConfiguration.1.MaxBitRate", "300"},
      {kIGD + "LANDevice.1.WLANConfiguration.1.PreSharedKey.1.PreSharedKey", ""},  // hidden
      {kIGD + "WANDevice.1.WANConnectionDevice.1.WANDSLLinkConfig.DestinationAddress", "PVC:8/35"},
      {kIGD + "WANDevice.1.WANConnectionDevice.1.WANDSLLinkConfig.LinkType", "EoA"},
      {kIGD + "WANDevice.1.WANConnectionDevice.1.WANDSLLinkConfig.ATMEncapsulation", "LLC"},
      {kIP + "ConnectionTrigger", "AlwaysOn"},
      {kIP + "AddressingType", "DHCP"},
      {kIP + "MACAddress", "02:10:18:00:00:02"},
      {kIGD + "WANDevice.1.WANDSLInterfaceConfig.MREFPSDds", ""},
      {kIGD + "Time.Status", "Unsynchronized"},
  };
  for (const Case &c : texts) EXPECT_EQ(text(c.path), c.want) << c.path;
  struct NumCase {
    std::string path;
    long long want;
  } numbers[] = {
      {kIGD + "ManagementServer.PeriodicInformInterval", 3600},   // u
      {kIGD + "ManagementServer.PeriodicInformEnable", 1},       // b
      {kIGD + "ManagementServer.STUNMaximumKeepAlivePeriod", 10},  // i
      {kIGD + "LANDevice.1.LANHostConfigManagement.DHCPServerEnable", 1},
      {kIGD + "LANDevice.1.WLANConfiguration.1.Channel", 6},
      {kIP + "NATEnabled", 1},
      {kIGD + "LANDeviceNumberOfEntries", 1},
      {kIGD + "Layer3Forwarding.ForwardNumberOfEntries", 0},
  };
  for (const NumCase &c : numbers) EXPECT_EQ(number(c.path), c.want) << c.path;
  // The LAN daemon's items are the device's: a value it stores is what the ACS reads.
  put(0x80010002, std::string("\x0a\x00\x00\x07", 4));
  EXPECT_EQ(text(kIP + "ExternalIPAddress"), "10.0.0.7");
  EXPECT_EQ(text(kIGD + "ManagementServer.ConnectionRequestURL"), "http://10.0.0.7:30005/0");
  put(0x80A0FF04, std::string("\x01\x02\x03\xff", 4));  // base64: raw bytes published by the DSL line
  EXPECT_EQ(text(kIGD + "WANDevice.1.WANDSLInterfaceConfig.MREFPSDds"), "AQID/w==");
  put(0x80410017, "1024");
  // The item holds the decimal text "1024" and the device converts it, unlike the items that store
  // four-byte numbers.
  EXPECT_EQ(number(kIGD + "WANDevice.1.WANDSLInterfaceConfig.UpstreamCurrRate"), 1024);
}

// The cases run in order on one store, and later ones rely on earlier ones: the second write of
// the same URL returns 0 only because the first has stored it. The checks after the loop see the
// last accepted value of each parameter.
TEST_F(DeviceTest, WritesAreCheckedAndReachTheStore) {
  struct Case {
    std::string path, value;
    // 0 is stored with nothing more to do, 1 asks for a reboot, 2 for diagnostics and 3 for a
    // bootstrap; -2 is an invalid value and -1 a parameter that cannot be written.
    int result;
    std::string read_back;  // "" : not checked
  } cases[] = {
      // TR-069's longest URL, 256 characters, is kept and read back whole.
      {kIGD + "ManagementServer.URL", "http://h/" + std::string(247, 'u'), 3,
       "http://h/" + std::string(247, 'u')},
      {kIGD + "ManagementServer.URL", "http://acs.example.net/cwmp", 3, "http://acs.example.net/cwmp"},
      {kIGD + "ManagementServer.URL", "http://acs.example.net/cwmp", 0, ""},  // unchanged
      {kIGD + "ManagementServer.URL", std::string(257, 'u'), -2, ""},
      // Control characters would break the lines these values are kept on.
      {kIGD + "ManagementServer.URL", "http://acs.example.net/x\n1", -2, ""},
      {kIGD + "ManagementServer.Username", "cpe\r", -2, ""},
      {kIGD + "ManagementServer.Password", "pw\x7f", -2, ""},
      {kIGD + "ManagementServer.ConnectionRequestUsername", "a\tb", -2, ""},
      {kIGD + "LANDevice.1.WLANConfiguration.1.KeyPassphrase", "pass\nphrase", -2, ""},
      {kIGD + "DeviceInfo.ProvisioningCode", "A\tB", 0, "A\tB"},
      {kIGD + "ManagementServer.PeriodicInformInterval", "0", -2, ""},
      {kIGD + "ManagementServer.PeriodicInformInterval", "600", 0, "600"},
      {kIGD + "ManagementServer.PeriodicInformEnable", "2", -2, ""},
      {kIGD + "ManagementServer.PeriodicInformEnable", "0", 0, "0"},
      {kIGD + "ManagementServer.STUNMaximumKeepAlivePeriod", "-2", -2, ""},
      {kIGD + "ManagementServer.STUNMaximumKeepAlivePeriod", "-1", 0, "-1"},
      {kIGD + "ManagementServer.STUNServerPort", "65536", -2, ""},
      {kIGD + "ManagementServer.PeriodicInformTime", "2024-13-01T00:00:00Z", -2, ""},
      {kIGD + "ManagementServer.PeriodicInformTime", "2024-02-29T12:00", -2, ""},
      {kIGD + "ManagementServer.PeriodicInformTime", "2024-02-29T12:00:00Z", 0, "2024-02-29T12:00:00Z"},
      {kIGD + "ManagementServer.ParameterKey", "k", -1, ""},  // read-only: only the key function sets it
      {kIGD + "DeviceInfo.ProvisioningCode", std::string(65, 'p'), -2, ""},
      {kIGD + "DeviceInfo.ProvisioningCode", "ABC.1", 0, "ABC.1"},
      {kIGD + "DeviceInfo.Manufacturer", "Other", -1, ""},
      {kIGD + "LANDevice.1.WLANConfiguration.1.SSID", std::string(33, 's'), -2, ""},
      {kIGD + "LANDevice.1.WLANConfiguration.1.BeaconType", "Bogus", -2, ""},
      {kIGD + "LANDevice.1.WLANConfiguration.1.BeaconType", "WPA", 0, "WPA"},
      {kIGD + "LANDevice.1.WLANConfiguration.1.MaxBitRate", "fast", -2, ""},
      {kIGD + "LANDevice.1.WLANConfiguration.1.MaxBitRate", "Auto", 0, "Auto"},
      {kIGD + "LANDevice.1.WLANConfiguration.1.Channel", "256", -2, ""},
      {kIGD + "LANDevice.1.WLANConfiguration.1.BasicAuthenticationMode", "Open", -2, ""},
      {kIGD + "LANDevice.1.LANHostConfigManagement.IPInterface.1.IPInterfaceIPAddress", "300.1.1.1", -2, ""},
      {kIGD + "LANDevice.1.LANHostConfigManagement.IPInterface.1.IPInterfaceIPAddress", "192.168.2.1", 1, "192.168.2.1"},
      {kIGD + "LANDevice.1.LANHostConfigManagement.DNSServers", "1.2.3.4,5.6.7.8,9.9.9.9", -2, ""},
      {kIGD + "LANDevice.1.LANHostConfigManagement.DNSServers", "8.8.8.8,1.1.1.1", 0, "8.8.8.8,1.1.1.1"},
      {kIGD + "LANDevice.1.LANHostConfigManagement.MACAddress", "02:00:00:00:00:09", -1, ""},
      {kIP + "MACAddress", "02:00:00:00:00:0g", -2, ""},
      {kIP + "MACAddress", "02:00:00:00:00:0A", 0, "02:00:00:00:00:0A"},
      {kIP + "NATEnabled", "0", 0, "0"},
      {kIGD + "WANDevice.1.WANConnectionDevice.1.WANDSLLinkConfig.DestinationAddress", "PVC:x", -2, ""},
      {kIGD + "WANDevice.1.WANConnectionDevice.1.WANDSLLinkConfig.DestinationAddress", "PVC:0/38", 1, "PVC:0/38"},
      {kIGD + "WANDevice.1.WANConnectionDevice.1.WANDSLLinkConfig.LinkType", "PPPoE", 1, "PPPoE"},
      {kIGD + "DownloadDiagnostics.DiagnosticsState", "Completed", -2, ""},
      {kIGD + "DownloadDiagnostics.DiagnosticsState", "Requested", 2, "Requested"},
      {kIGD + "ManagementServer.ConnectionRequestPassword", "new-secret", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path + " = " + c.value);
    EXPECT_EQ(set(c.path, c.value), c.result);
    if (c.read_back.empty()) continue;
    tr_param *p = param(c.path);
    // The declared type decides how to read back, since the text helper would get the raw bytes of
    // an int for a numeric parameter.
    if (p->type == 's' || p->type == 'd') EXPECT_EQ(text(c.path), c.read_back);
    else EXPECT_EQ(number(c.path), std::stoll(c.read_back));
  }
  // Where the LAN daemon reads them.
  EXPECT_EQ(item(0x300005), "http://acs.example.net/cwmp");
  EXPECT_EQ(item_number(0x300021), 600u);
  EXPECT_EQ(item(0x10004), std::string("\xc0\xa8\x02\x01", 4));
  // One comma-separated list is split over two address items, which is why a third server is
  // refused above.
  EXPECT_EQ(item(0x30006), std::string("\x08\x08\x08\x08", 4));
  EXPECT_EQ(item(0x30007), std::string("\x01\x01\x01\x01", 4));
  EXPECT_EQ(item_number(0x80030002), 1u) << "DHCP settings changed";
  EXPECT_EQ(item_number(0x191300), 3u);
  EXPECT_EQ(item_number(0x3500F), 1u) << "NAT off is the item's 1";
  // "PVC:0/38" is taken apart, and its second number gets an item of its own.
  EXPECT_EQ(item_number(0x410103), 38u);
  // The link type written as "PPPoE" becomes the number that selects the active connection.
  EXPECT_EQ(item_number(0x10003), 64u);
  // The password is stored in full, although the read below returns empty text.
  EXPECT_EQ(item(0x300013), "new-secret");
  EXPECT_EQ(text(kIGD + "ManagementServer.ConnectionRequestPassword"), "");
  // PPPoE now: the PPP connection serves the Inform's address from the PPPoE group.
  char wan[104] = {};
  // The same function named the IP connection's parameter after the factory reset; the answer
  // follows the active link type.
  ASSERT_EQ(dev_pointer_func(wan_dev_func, wan), 0);
  EXPECT_EQ(std::string(wan), kPPP + "ExternalIPAddress");
  put(0x80040200, std::string("\x0a\x01\x02\x03", 4));
  EXPECT_EQ(text(kPPP + "ExternalIPAddress"), "10.1.2.3");
  EXPECT_EQ(text(kPPP + "TransportType"), "PPPoE");
  // The diagnostics the write asked for.
  ASSERT_EQ(dev_func(dev_diagnostic_func), 0);
  // The ACS may write only "Requested", as the refused "Completed" above shows. The device moves
  // to the final state itself once the diagnostics have run.
  EXPECT_EQ(text(kIGD + "DownloadDiagnostics.DiagnosticsState"), "Completed");
  EXPECT_NE(text(kIGD + "DownloadDiagnostics.EOMTime"), "0001-01-01T00:00:00Z");
  // ParameterKey through its own function, at most 32 characters.
  EXPECT_EQ(call_dev_func(pk_dev_func, 1, const_cast<char *>("key-7"), nullptr), 0);
  EXPECT_EQ(text(kIGD + "ManagementServer.ParameterKey"), "key-7");
  std::string long_key(33, 'k');
  EXPECT_EQ(call_dev_func(pk_dev_func, 1, long_key.data(), nullptr), -2);
  // The 33-character key is refused as a whole and not cut to fit, so the earlier key stays.
  EXPECT_EQ(item(0x80300110), "key-7");
}

// The periodic-inform settings the ACS writes reach the timer at once, and the reference time
// is in agent.conf again after a restart (rebuilt from where the device keeps it).
TEST_F(DeviceTest, PeriodicInformSettingsReachTheTimerAndTheNextStart) {
  const std::string ms = "InternetGatewayDevice.ManagementServer.";
  // Each row states the complete settings expected after its write, so a step that disturbs a
  // neighbouring value fails too.
  const struct {
    const char *name, *value;
    int enable, interval;
    const char *time;  // the reference time in UTC as agent.conf holds it
  } steps[] = {
      {"PeriodicInformInterval", "60", 1, 60, "0000-00-00T00:00:00"},
      {"PeriodicInformEnable", "0", 0, 60, "0000-00-00T00:00:00"},
      {"PeriodicInformTime", "2026-12-18T08:30:07.250+02:00", 0, 60, "2026-12-18T06:30:07"},
      {"PeriodicInformEnable", "1", 1, 60, "2026-12-18T06:30:07"},
      {"PeriodicInformTime", "0001-01-01T00:00:00Z", 1, 60, "0000-00-00T00:00:00"},
      {"PeriodicInformTime", "2027-01-01T00:00:00Z", 1, 60, "2027-01-01T00:00:00"},
  };
  // Sends the agent's own configuration file to the temporary directory before a step can write
  // it.
  snprintf(agent_conf_path, sizeof agent_conf_path, "%s", dir.file("agent.conf").c_str());
  set_g_period_enable(1);
  set_g_period_time(period_time_seconds("0000-00-00T00:00:00"));
  for (const auto &s : steps) {
    SCOPED_TRACE(std::string(s.name) + "=" + s.value);
    tr_param *p = param(ms + s.name);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(set(ms + s.name, s.value), 0);
    // Cleared after the write, so a 1 below can come only from apply_periodic_param in this step.
    set_flag_periodtime_change(0);
    EXPECT_TRUE(apply_periodic_param((ms + s.name).c_str(), p));
    EXPECT_EQ(get_flag_periodtime_change(), 1) << "the timer recomputes its schedule";
    EXPECT_EQ(get_g_period_enable(), s.enable);
    EXPECT_EQ(get_g_period_iv(), s.interval);
    // Both sides are seconds since 1970. "08:30:07.250+02:00" becomes 06:30:07 UTC: the offset is
    // taken off and the fraction dropped.
    EXPECT_EQ(get_g_period_time(), period_time_seconds(s.time));
    // Rebuilds the configuration as a restart would, so the values compared next have come back
    // from the device and not from the timer's variables.
    ASSERT_EQ(init_agent_conf(), 0);
    agent_conf conf{};
    ASSERT_EQ(get_agent_conf(&conf), 0);
    EXPECT_STREQ(conf.period_time, s.time);
    EXPECT_EQ(conf.period_interval, s.interval);
    EXPECT_EQ(conf.period_enable, s.enable);
  }
  EXPECT_EQ(period_time_seconds("2027-01-01T00:00:00"), 1798761600);
  // The all-zero date means that no reference time is set. It maps to a fixed instant, so the
  // schedule still has a point to count from.
  EXPECT_EQ(period_time_seconds("0000-00-00T00:00:00"), 978307200) << "2001-01-01T00:00:00Z";
  // Other parameters leave the timer alone.
  set_flag_periodtime_change(0);
  // False tells the caller that the path was none of the periodic settings, and the flag must stay
  // clear so that the timer keeps its schedule.
  EXPECT_FALSE(apply_periodic_param((ms + "URL").c_str(), param(ms + "URL")));
  EXPECT_EQ(get_flag_periodtime_change(), 0);
}

TEST_F(DeviceTest, StunParametersAreTheAgentsStunConf) {
  // What the STUN client learned and the settings it starts with.
  write_file(dir.file("stun.conf"),
             "203.0.113.9:40001\n5\n1\nstun.example.net\n3479\nuser\nsecret-pw\n"
             "60\n20\n1\n3\n2\n30\n50001\n");
  // Nothing is reloaded after the file is replaced: each read goes to the file, so a value the
  // STUN client has just written is seen at once.
  EXPECT_EQ(text(kMS + "UDPConnectionRequestAddress"), "203.0.113.9:40001");
  EXPECT_EQ(number(kMS + "UDPConnectionRequestAddressNotificationLimit"), 5);
  EXPECT_EQ(number(kMS + "STUNEnable"), 1);
  EXPECT_EQ(text(kMS + "STUNServerAddress"), "stun.example.net");
  EXPECT_EQ(number(kMS + "STUNServerPort"), 3479);
  EXPECT_EQ(text(kMS + "STUNUsername"), "user");
  EXPECT_EQ(text(kMS + "STUNPassword"), "");  // never read back
  EXPECT_EQ(number(kMS + "STUNMaximumKeepAlivePeriod"), 60);
  EXPECT_EQ(number(kMS + "STUNMinimumKeepAlivePeriod"), 20);
  EXPECT_EQ(number(kMS + "NATDetected"), 1);

  // Accepted and refused writes alternate on one file, so a refused value that still got through
  // would show in the full comparison below.
  struct Case {
    std::string name, value;
    int result;
  } cases[] = {
      {"STUNEnable", "0", 0},
      {"STUNEnable", "2", -2},
      {"STUNServerAddress", "stun2.example.net", 0},
      {"STUNServerAddress", "evil\n1", -2},  // would forge the next line
      {"STUNServerAddress", "a\rb", -2},
      {"STUNServerAddress", std::string(257, 'h'), -2},
      {"STUNServerPort", "65536", -2},
      {"STUNServerPort", "3480", 0},
      {"STUNUsername", "u\x7f", -2},
      {"STUNUsername", "new-user", 0},
      {"STUNPassword", "pw\nx", -2},
      {"STUNPassword", "new-secret", 0},
      {"STUNMaximumKeepAlivePeriod", "-2", -2},
      {"STUNMaximumKeepAlivePeriod", "-1", 0},
      {"STUNMinimumKeepAlivePeriod", "4294967295", -2},  // the file keeps 32-bit signed numbers
      {"STUNMinimumKeepAlivePeriod", "30", 0},
      {"UDPConnectionRequestAddressNotificationLimit", "7", 0},
      {"UDPConnectionRequestAddress", "1.2.3.4:5", -1},  // only the client records them
      {"NATDetected", "0", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(set(kMS + c.name, c.value), c.result) << c.name << " = " << c.value;
  // Written where the client reads them at its next start; the rest of the file is kept.
  EXPECT_EQ(read_file(dir.file("stun.conf")),
            "203.0.113.9:40001\n7\n0\nstun2.example.net\n3480\nnew-user\nnew-secret\n"
            "-1\n30\n1\n3\n2\n30\n50001\n");
  struct stat st;
  ASSERT_EQ(stat(dir.file("stun.conf").c_str(), &st), 0);
  // The file holds the STUN password in clear text, so only its owner may read it, also after a
  // rewrite.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(text(kMS + "STUNPassword"), "");
  EXPECT_EQ(number(kMS + "STUNEnable"), 0);
  EXPECT_EQ(number(kMS + "STUNMaximumKeepAlivePeriod"), -1);

  // Only exactly 1 runs the client; a file the agent cannot read is not changed.
  write_file(dir.file("stun.conf"), "\n10\n257\n");
  // 257 has 1 in its low byte and would count as enabled if the value were narrowed to eight bits.
  EXPECT_EQ(number(kMS + "STUNEnable"), 0);
  // The short file ends after its third line, so the server address on the fourth reads as empty.
  EXPECT_EQ(text(kMS + "STUNServerAddress"), "");
  // One line more than the fourteen of a valid file. Such a file is refused whole, so the write
  // fails and the content stays byte for byte.
  std::string fifteen;
  for (int k = 0; k < 15; ++k) fifteen += "1\n";
  write_file(dir.file("stun.conf"), fifteen);
  EXPECT_EQ(set(kMS + "STUNServerPort", "1"), -1);
  EXPECT_EQ(read_file(dir.file("stun.conf")), fifteen);
  // Before the agent's first start: the defaults it will write; nothing to change yet.
  ASSERT_EQ(unlink(dir.file("stun.conf").c_str()), 0);
  // With no file, reads fall back to the built-in defaults and do not create one. A write is
  // refused, because it could only fill in a single line.
  EXPECT_EQ(number(kMS + "STUNEnable"), 1);
  EXPECT_EQ(number(kMS + "STUNServerPort"), 3478);
  EXPECT_EQ(text(kMS + "UDPConnectionRequestAddress"), "");
  EXPECT_EQ(set(kMS + "STUNEnable", "0"), -1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("stun.conf")));
}

TEST_F(DeviceTest, RoutesAreAddedAndDeletedInTheStoreSlots) {
  const std::string table = kIGD + "Layer3Forwarding.Forwarding.";
  int n = 0;
  // The device takes the lowest free slot and reports its number plus one, so the first two routes
  // are 1 and 2.
  ASSERT_EQ(table_op(table, 0, &n), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(table_op(table, 0, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(instances(table), (std::vector<int>{1, 2}));
  tr_obj *t = param_search(table.c_str()).obj;
  // The device already has the rows, but the tree does not. Without these calls the paths with
  // "2." below would find no node.
  ASSERT_EQ(add_object_tree(1, t), 0);
  ASSERT_EQ(add_object_tree(2, t), 0);
  EXPECT_EQ(set(table + "2.DestIPAddress", "10.20.0.0"), 0);
  EXPECT_EQ(set(table + "2.Enable", "1"), 0);
  EXPECT_EQ(text(table + "2.Status"), "Enabled");
  // Row numbers start at 1 and slots at 0, so row 2 is kept at 0x132000 + 1.
  EXPECT_EQ(item(0x132001), std::string("\x0a\x14\x00\x00", 4)) << "slot 1 of the routes";
  EXPECT_EQ(item_number(0x80130002), 1u) << "routes changed";
  EXPECT_EQ(number(kIGD + "Layer3Forwarding.ForwardNumberOfEntries"), 2);
  n = 1;
  ASSERT_EQ(table_op(table + "1.", 1, &n), 0);
  EXPECT_EQ(instances(table), (std::vector<int>{2}));
  // The tree still holds row 1, as only the device was told to delete it. The call therefore
  // reaches the device, and -1 is its answer; a path missing from the tree would give -100.
  EXPECT_EQ(table_op(table + "1.", 1, &n), -1) << "already gone";
  // A route the LAN daemon stored shows up as an instance.
  put(0x132005, std::string("\x0a\x63\x00\x00", 4));
  // The item at offset 5 makes row 6. An address alone is enough for the device to list the slot,
  // and the gap between 2 and 6 stays.
  EXPECT_EQ(instances(table), (std::vector<int>{2, 6}));
  // The table is full at 32.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(table_op(table, 0, &n), 0);
  // Thirty adds on top of the two rows present fill the gaps first and reach exactly 32, so the
  // next one has no slot left.
  EXPECT_EQ(instances(table).size(), 32u);
  EXPECT_EQ(table_op(table, 0, &n), -1);
}

// There is one set of rules in the store, shown under whichever WAN connection is active.
// Switching the link type moves the rows from one table to the other without changing them.
TEST_F(DeviceTest, PortMappingsAreTheActiveConnectionsForwardingRules) {
  const std::string ip = kIP + "PortMapping.", ppp = kPPP + "PortMapping.";
  int n = 0;
  ASSERT_EQ(table_op(ip, 0, &n), 0);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(add_object_tree(1, param_search(ip.c_str()).obj), 0);
  EXPECT_EQ(set(ip + "1.ExternalPort", "8080"), 0);
  // Refused because the external port is already 8080. The order matters: with the external port
  // set first, the internal port can only repeat it.
  EXPECT_EQ(set(ip + "1.InternalPort", "80"), -2) << "the platform forwards to the same port";
  EXPECT_EQ(set(ip + "1.InternalPort", "8080"), 0);
  EXPECT_EQ(set(ip + "1.InternalClient", "192.168.1.10"), 0);
  EXPECT_EQ(set(ip + "1.PortMappingEnabled", "1"), 0);
  EXPECT_EQ(set(ip + "1.PortMappingProtocol", "UDP"), 0);
  EXPECT_EQ(set(ip + "1.PortMappingProtocol", "SCTP"), -2);
  EXPECT_EQ(set(ip + "1.ExternalPort", "70000"), -2);
  // The LAN daemon's Virtual Server slot 0.
  EXPECT_EQ(item(0xC3000), std::string("8080\0", 5));
  EXPECT_EQ(item(0xC2000), std::string("\xc0\xa8\x01\x0a", 4));
  EXPECT_EQ(item_number(0xC1000), 1u);
  EXPECT_EQ(number(ip + "1.InternalPort"), 8080);
  EXPECT_EQ(number(kIP + "PortMappingNumberOfEntries"), 1);
  EXPECT_EQ(number(kPPP + "PortMappingNumberOfEntries"), 0);
  EXPECT_TRUE(instances(ppp).empty());
  // A mapping added to the idle connection would have no rules to go into, so the device refuses
  // it.
  EXPECT_EQ(table_op(ppp, 0, &n), -1) << "the PPP connection is not the active one";
  // With PPPoA active the same rules belong to the PPP connection.
  put_number(0x10003, 80);
  // The same rule 1 now appears under PPP and has left the IP table, although no mapping was
  // written in between.
  EXPECT_EQ(instances(ppp), (std::vector<int>{1}));
  EXPECT_TRUE(instances(ip).empty());
  // Back to the IP connection, since the delete below goes through its table.
  put_number(0x10003, 0);
  n = 1;
  ASSERT_EQ(table_op(ip + "1.", 1, &n), 0);
  // Deleting empties the slot and keeps its items: the port becomes an empty string with its
  // terminator and the client address four zero bytes. A slot in that state is not listed.
  EXPECT_EQ(item(0xC3000), std::string("\0", 1));
  EXPECT_EQ(item(0xC2000), std::string(4, '\0'));
  EXPECT_TRUE(instances(ip).empty());
}

TEST_F(DeviceTest, HostsComeFromTheDhcpServer) {
  const std::string hosts = kIGD + "LANDevice.1.Hosts.Host.";
  EXPECT_TRUE(instances(hosts).empty());
  put(0x80A30203, std::string("\x02\x00\x00\x00\x00\x31", 6));
  put(0x80A30103, std::string("\xc0\xa8\x01\x65", 4));
  put(0x80A30303, "laptop");
  // The last byte of each item number is the lease's slot, so offset 3 becomes row 4. Hardware
  // address, IP address and name lie in three separate groups with the same offset.
  EXPECT_EQ(instances(hosts), (std::vector<int>{4}));
  EXPECT_EQ(number(kIGD + "LANDevice.1.Hosts.HostNumberOfEntries"), 1);
  // The agent fetches the instances at start.
  reset_object_tree();
  // Rows enter the tree only while it is built, so the lease stored above is reachable by path
  // only after this second load.
  ASSERT_EQ(init_object_tree(), 0) << log();
  EXPECT_EQ(text(hosts + "4.HostName"), "laptop");
  EXPECT_EQ(text(hosts + "4.IPAddress"), "192.168.1.101");
  EXPECT_EQ(text(hosts + "4.MACAddress"), "02:00:00:00:00:31");
  tr_obj *t = param_search(hosts.c_str()).obj;
  EXPECT_EQ(t->rw, 0) << "read-only (GetParameterNames: Writable 0), its rows listed all the same";
  EXPECT_EQ(param_search((hosts + "4.").c_str()).obj->rw, 0) << "nor delete them";
  EXPECT_EQ(t->obj_dev_func[0], '\0') << "the ACS cannot add hosts";
  // More rows than the table holds: the device stops at the array the agent gave it.
  put(0x80A30200, std::string("\x02\x00\x00\x00\x00\x30", 6));
  put(0x80A30207, std::string("\x02\x00\x00\x00\x00\x37", 6));
  // Only two places are offered although three hosts, 1, 4 and 8, are now stored. The -7 in the
  // third place shows a write beyond the limit.
  int numbers[3] = {0, 0, -7};
  ASSERT_EQ(dev_object_func(t->obj_instance_func, numbers, t->locate, 2), 0);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], 4);
  EXPECT_EQ(numbers[2], -7);
}

TEST_F(DeviceTest, FirstUseAndFactoryReset) {
  EXPECT_EQ(dev_func(first_install_func), 0);
  // The first call records the first use and returns 0; after that the device answers 1. The
  // factory reset below clears the record.
  EXPECT_EQ(dev_func(first_install_func), 1);
  EXPECT_NE(text(kIGD + "DeviceInfo.FirstUseDate"), "0001-01-01T00:00:00Z");
  // The inode is kept so that the reset can be shown to change the file's content without putting
  // a new file in its place.
  struct stat before {};
  ASSERT_EQ(stat(store.path().c_str(), &before), 0);
  put(0x300005, "http://changed/");
  put(0x00990001, "foreign setting");
  put(0x80990001, "status");
  ASSERT_EQ(set(kIGD + "DeviceInfo.ProvisioningCode", "P1"), 0);
  ASSERT_EQ(dev_func(dev_factoryreset_func), 0);
  EXPECT_EQ(item(0x300005), "http://127.0.0.1:7547/acs");
  // No default names this item, yet it goes: the reset clears settings instead of only overwriting
  // those it has values for.
  EXPECT_FALSE(item(0x00990001));
  EXPECT_EQ(item(0x80990001), "status") << "status items are not settings";
  EXPECT_EQ(text(kIGD + "DeviceInfo.ProvisioningCode"), "");
  EXPECT_EQ(dev_func(first_install_func), 0) << "a reset gateway starts afresh";
  struct stat after {};
  ASSERT_EQ(stat(store.path().c_str(), &after), 0);
  // Programs that have the store open would stay on the old file if the reset replaced it.
  EXPECT_EQ(before.st_ino, after.st_ino) << "the store file is kept";
  // The factory settings can be pointed elsewhere; a bad file changes nothing.
  write_file(dir.file("defaults"), "0x00300005 text http://other/\n0x00300021 u32 notanumber\n");
  setenv("GWDEVICE_DEFAULTS", dir.file("defaults").c_str(), 1);
  // The first line of the file is valid and only the second is bad. The address from the first
  // must not be applied either, so the whole file is checked before anything is stored.
  EXPECT_EQ(dev_func(dev_factoryreset_func), -1);
  EXPECT_EQ(item(0x300005), "http://127.0.0.1:7547/acs");
  write_file(dir.file("defaults"), "# minimal\n0x00300005 text http://other/\n");
  EXPECT_EQ(dev_func(dev_factoryreset_func), 0);
  EXPECT_EQ(item(0x300005), "http://other/");
  // The item had a value from the normal defaults. As the smaller file does not list it, it is
  // gone and not left at its old value.
  EXPECT_FALSE(item(0x300006));
  unsetenv("GWDEVICE_DEFAULTS");
}

TEST_F(DeviceTest, ImagesAreCheckedAndKeptBesideTheStore) {
  std::string fw = make_image(1, "2.0.0", std::string(5000, 'F'));
  std::string web = make_image(2, "w1", "<html/>");
  // Flips one bit in the last payload byte. The header stays intact, so only the checksum can
  // tell.
  std::string bad_crc = fw;
  bad_crc.back() ^= 1;
  struct Case {
    const char *what;
    std::string image;
    // kind is what the caller asks for, and cls is the class the check must return, 0 for a
    // refusal. Firmware is kind 0 and class 1, web content kind 1 and class 2.
    int kind, cls;
  } cases[] = {
      {"firmware", fw, 0, 1},
      {"web content", web, 1, 2},
      {"firmware asked as web content", fw, 1, 0},
      {"damaged payload", bad_crc, 0, 0},
      {"cut short", fw.substr(0, fw.size() - 1), 0, 0},
      {"header only", fw.substr(0, 40), 0, 0},
      {"not an image", std::string(100, 'x'), 0, 0},
  };
  // Not const, because the device functions take a writable buffer.
  for (Case &c : cases) {
    EXPECT_EQ(dev_parse_func(dev_parseimagedata_func, c.image.data(), static_cast<int>(c.image.size()), c.kind), c.cls)
        << c.what;
  }
  // The flash function checks the image again for itself and does not rely on an earlier parse
  // call.
  EXPECT_EQ(dev_buffer_func(dev_flashimage_func, bad_crc.data(), static_cast<int>(bad_crc.size())), -1);
  ASSERT_EQ(dev_buffer_func(dev_flashimage_func, fw.data(), static_cast<int>(fw.size())), 0);
  // The whole image is kept, header included, and not just its payload.
  EXPECT_EQ(read_file(dir.file("gwdevice-firmware.img")), fw);
  EXPECT_EQ(file_mode(dir.file("gwdevice-firmware.img")), 0600u);
  EXPECT_EQ(text(kIGD + "DeviceInfo.SoftwareVersion"), "1.0.0") << "until the next restart";
  ASSERT_EQ(dev_buffer_func(dev_writestreamtoflash_web_func, web.data(), static_cast<int>(web.size())), 0);
  EXPECT_EQ(read_file(dir.file("gwdevice-web.img")), web);
}

TEST_F(DeviceTest, RebootRestartsTheCallerInPlaceAndBootsTheFlashedFirmware) {
#ifdef TESTS_UNDER_EMULATION
  // qemu-user hands the exec of /proc/self/exe to the kernel, which cannot run a foreign
  // program without binfmt_misc; the native run covers the restart.
  GTEST_SKIP() << "restart in place is not possible under qemu-user";
#endif
  std::string fw = make_image(1, "2.1.0", "payload");
  ASSERT_EQ(dev_buffer_func(dev_flashimage_func, fw.data(), static_cast<int>(fw.size())), 0);
  std::string state = dir.file("reboot");
  ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
  // The arguments after the state directory mean nothing to the helper. They are there to show
  // that a restart hands over the full command line, an argument with a space included.
  std::vector<std::string> args = {REBOOT_HELPER, GWDEVICE_LIB, state, "extra arg", "-x"};
  std::vector<char *> argv;
  // The pointers refer to the strings in args, which must not change until the spawn is done; the
  // list must end in a null.
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Needs a process of its own, because the reboot replaces the calling program, which here would
  // be the test itself.
  ASSERT_EQ(posix_spawn(&pid, REBOOT_HELPER, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  // A restart in place keeps the process number, so this one wait covers both runs and returns the
  // exit status of the second.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The helper returns 0 only from its second run; codes 2 to 5 say which step of the first one
  // failed, 5 being a reboot call that came back.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string report = read_file(state + "/second-run");
  EXPECT_NE(report.find("fd_closed=1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("arg=extra arg\narg=-x\n"), std::string::npos) << report;
  // The restart happened in another process, but the version is read here through the shared
  // store, where the device switched to the flashed image.
  EXPECT_EQ(text(kIGD + "DeviceInfo.SoftwareVersion"), "2.1.0");
  // A factory reset keeps the firmware that runs.
  ASSERT_EQ(dev_func(dev_factoryreset_func), 0);
  EXPECT_EQ(text(kIGD + "DeviceInfo.SoftwareVersion"), "2.1.0");
}

TEST_F(DeviceTest, ConfigurationAndLogFilesForUploadAndDownload) {
  // Filled with 'z' so that output without a terminator would not pass for a complete text.
  std::vector<char> buf(10240, 'z');
  ASSERT_EQ(dev_buffer_func(get_upfig, buf.data(), static_cast<int>(buf.size())), 0);
  std::string config(buf.data());
  EXPECT_NE(config.find("0x00300005 text http://127.0.0.1:7547/acs\n"), std::string::npos) << config;
  EXPECT_EQ(config.find("0x00300007"), std::string::npos) << "no passwords";
  EXPECT_EQ(config.find("changeme"), std::string::npos);
  EXPECT_EQ(config.find("change-this-wireless-key"), std::string::npos);
  EXPECT_EQ(config.find("0x00300031"), std::string::npos) << "no agent state copies";
  // A small buffer gets whole lines.
  std::vector<char> small(100, 'z');
  ASSERT_EQ(dev_buffer_func(get_upfig, small.data(), static_cast<int>(small.size())), 0);
  EXPECT_LT(strlen(small.data()), small.size());
  // The text stops at the last line that fits. A line cut in the middle could be read back as a
  // different value.
  EXPECT_EQ(std::string(small.data()).back(), '\n');
  // One too small for the first line is refused, not written past.
  std::vector<char> tiny(32, 'z');
  // The function is told 16 of the 32 bytes; the other half must keep its filling.
  EXPECT_EQ(dev_buffer_func(get_upfig, tiny.data(), 16), -1);
  EXPECT_EQ(std::string(tiny.data() + 16, 16), std::string(16, 'z'));

  // A configuration file downloaded back applies its lines, all or none.
  std::string good = make_image(3, "cfg1", "0x00300021 u32 900\n0x00190400 text Guest\n");
  // Configuration is kind 2 and class 3, and its payload has the same line format that the upload
  // above produces.
  ASSERT_EQ(dev_parse_func(dev_parseimagedata_func, good.data(), static_cast<int>(good.size()), 2), 3);
  ASSERT_EQ(dev_buffer_func(dev_writestreamtoflash_func, good.data(), static_cast<int>(good.size())), 0);
  EXPECT_EQ(item_number(0x300021), 900u);
  EXPECT_EQ(item(0x190400), "Guest");
  std::string bad = make_image(3, "cfg2", "0x00300021 u32 1200\n0x00190400 blob x\n");
  EXPECT_EQ(dev_buffer_func(dev_writestreamtoflash_func, bad.data(), static_cast<int>(bad.size())), -1);
  // The first line of the bad file is correct and would have set 1200. The old 900 shows that the
  // unknown type in the second line stopped both.
  EXPECT_EQ(item_number(0x300021), 900u);

  // The firewall command is logged, not run; the log file carries it.
  const char *cmd = "iptables -I INPUT 1 -j ACCEPT -i eth1 -p tcp --dport 30005";
  EXPECT_EQ(dev_pointer_func(dev_sys_cmd, const_cast<char *>(cmd)), 0);
  ASSERT_EQ(dev_buffer_func(get_uplog, buf.data(), static_cast<int>(buf.size())), 0);
  EXPECT_NE(std::string(buf.data()).find(std::string("firewall: ") + cmd), std::string::npos);
  // The device log is also offered as a parameter, so the same entry must be visible to the ACS.
  EXPECT_NE(text(kIGD + "DeviceInfo.DeviceLog").find("firewall: "), std::string::npos);
  EXPECT_EQ(dev_func(dev_killallapps_func), 0);
  // The size is the function's result, 8388608 bytes, and no buffer is used, hence the null.
  EXPECT_EQ(dev_pointer_func(dev_sysflashsizeget_func, nullptr), 8 * 1024 * 1024);
}

// Objects and parameters of the loaded tree.
std::pair<int, int> tree_size() {
  int objects = 0, params = 0;
  // Visits the tree with a list of objects still to do instead of recursion. The root counts as an
  // object, and so do the "0" templates, which are ordinary children.
  std::vector<const tr_obj *> todo = {&root};
  while (!todo.empty()) {
    const tr_obj *o = todo.back();
    todo.pop_back();
    ++objects;
    for (const tr_param *p = o->params.get(); p; p = p->next.get()) ++params;
    for (const tr_obj *c = o->next_layer.get(); c; c = c->next.get()) todo.push_back(c);
  }
  return {objects, params};
}

TEST(CompleteModel, EveryTr098ObjectLoads) {
  TempDir dir;
  ScopedStore store(dir);
  snprintf(param_conf_path, sizeof param_conf_path, "%s", GWDEVICE_FULL_XML);
  snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
  def_level = 0;
  ASSERT_EQ(init_object_tree(), 0);
  auto [objects, params] = tree_size();
  // Lower bounds and not exact counts, so that the model can grow without a change here.
  EXPECT_GT(objects, 400);
  EXPECT_GT(params, 3000);
  for (const char *path :
       {"InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.WEPKey.1.WEPKey",
        "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.DHCPClient.SentDHCPOption.1.Value",
        "InternetGatewayDevice.ManagementServer.AutonomousTransferCompleteP.Enable",
        "InternetGatewayDevice.DeviceInfo.SoftwareVersion"}) {
    EXPECT_TRUE(param_search(path).param) << path;
  }
  // A writable table takes new rows and gives them up; a read-only one names no function.
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", GWDEVICE_LIB);
  tr_obj *users = param_search("InternetGatewayDevice.User.").obj;
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->rw, 2);
  int first = 0, second = 0;
  ASSERT_EQ(call_dev_func(users->obj_dev_func, 0, &first, users->locate), 0);
  ASSERT_EQ(call_dev_func(users->obj_dev_func, 0, &second, users->locate), 0);
  // The device must skip the row the model already has and choose a higher number.
  EXPECT_GT(first, 1) << "row 1 is listed already";
  EXPECT_NE(first, second);
  // Only the first new row is put into the tree, because the path lookup and the delete below need
  // its node.
  EXPECT_EQ(add_object_tree(first, users), 0);
  tr_obj *row = param_search(("InternetGatewayDevice.User." + std::to_string(first) + ".").c_str()).obj;
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->rw, 1);
  // A delete passes the row's numbers and not the table's, so that the device knows which row is
  // meant.
  EXPECT_EQ(call_dev_func(users->obj_dev_func, 1, &first, row->locate), 0);
  tr_obj *files = param_search("InternetGatewayDevice.DeviceInfo.VendorConfigFile.").obj;
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->rw, 0);
  // An empty function name leaves the agent nothing to call for an add or a delete, though the
  // rows are still listed.
  EXPECT_STREQ(files->obj_dev_func, "");
  tr_obj *file = param_search("InternetGatewayDevice.DeviceInfo.VendorConfigFile.1.").obj;
  ASSERT_NE(file, nullptr) << "the rows of a read-only table are listed";
  EXPECT_EQ(file->rw, 0);
  reset_object_tree();
  // A process global, lowered above for this large load, so it is put back for the tests that
  // follow.
  def_level = 4;
}

// The Device:2 profile: the same gateway, every parameter kept where its TR-098 counterpart is.
class Tr181Test : public DeviceTest {
 protected:
  // The inherited SetUp calls this, so the store, the reset and the helpers work unchanged on the
  // Device tree.
  const char *model() const override { return GWDEVICE_TR181_XML; }
  // A TR-098 parameter's own device function, called as the TR-098 model would call it.
  std::string text098(const char *func, std::vector<int> locate = {}) {
    char buf[DEV_TEXT_SIZE] = {};
    // The device may read all the slots of the array, so a shorter list from the caller is filled
    // up with zeros, which mark unused levels.
    locate.resize(TR_LOCATE_SLOTS);
    return call_dev_func(func, 0, buf, locate.data()) == 0 ? buf : "<fail>";
  }
  long long number098(const char *func, std::vector<int> locate = {}) {
    int v = 0;
    locate.resize(TR_LOCATE_SLOTS);
    return call_dev_func(func, 0, &v, locate.data()) == 0 ? v : -99999;
  }
};

const std::string kDev = "Device.";

// Writes each value under one data model and reads it through the other's function. Both must
// reach the same store item, as the TR-098 functions are called by name and their objects are not
// in the loaded tree.
TEST_F(Tr181Test, ValuesSetUnderDeviceAreTheTr098ParametersValues) {
  EXPECT_STREQ(root.name, "Device");
  EXPECT_EQ(text(kDev + "RootDataModelVersion"), "2.17");
  struct Case {
    std::string path;     // written under Device.
    std::string value;
    const char *tr098;    // read back through the TR-098 parameter's function
    std::vector<int> locate;
    std::string seen;     // what the TR-098 parameter reads
    // Most writes need no follow-up; the cases for the URL, the LAN address and the PVC state the
    // code their TR-098 counterparts return too.
    int result = 0;
  };
  const Case cases[] = {
      {kDev + "ManagementServer.PeriodicInformInterval", "900",
       "gw_ManagementServer_PeriodicInformInterval", {}, "900"},
      {kDev + "ManagementServer.URL", "http://acs.example:7547/", "gw_ManagementServer_URL", {},
       "http://acs.example:7547/", 3},
      {kDev + "DeviceInfo.ProvisioningCode", "ABC.1", "gw_DeviceInfo_ProvisioningCode", {}, "ABC.1"},
      {kDev + "Time.NTPServer1", "ntp.example", "gw_Time_NTPServer1", {}, "ntp.example"},
      {kDev + "DHCPv4.Server.Pool.1.MinAddress", "192.168.1.50",
       "gw_LANDevice_LANHostConfigManagement_MinAddress", {1}, "192.168.1.50"},
      {kDev + "DHCPv4.Server.Pool.1.DNSServers", "192.168.1.1,9.9.9.9",
       "gw_LANDevice_LANHostConfigManagement_DNSServers", {1}, "192.168.1.1,9.9.9.9"},
      {kDev + "DHCPv4.Server.Pool.1.LeaseTime", "3600",
       "gw_LANDevice_LANHostConfigManagement_DHCPLeaseTime", {1}, "3600"},
      {kDev + "IP.Interface.1.IPv4Address.1.IPAddress", "192.168.7.1",
       "gw_LANDevice_LANHostConfigManagement_IPInterface_IPInterfaceIPAddress", {1, 1},
       "192.168.7.1", 1},
      {kDev + "WiFi.SSID.1.SSID", "Guest", "gw_LANDevice_WLANConfiguration_SSID", {1, 1}, "Guest"},
      {kDev + "WiFi.Radio.1.Channel", "11", "gw_LANDevice_WLANConfiguration_Channel", {1, 1}, "11"},
      {kDev + "WiFi.AccessPoint.1.Security.ModeEnabled", "WPA-WPA2-Personal",
       "gw_LANDevice_WLANConfiguration_BeaconType", {1, 1}, "WPAand11i"},
      {kDev + "ATM.Link.1.DestinationAddress", "PVC:0/40",
       "gw_WANDevice_WANConnectionDevice_WANDSLLinkConfig_DestinationAddress", {1, 1}, "PVC:0/40",
       1},
      {kDev + "PPP.Interface.1.Username", "someone",
       "gw_WANDevice_WANConnectionDevice_WANPPPConnection_Username", {1, 1, 1}, "someone"},
      {kDev + "DNS.Client.Server.2.DNSServer", "9.9.9.9",
       "gw_WANDevice_WANConnectionDevice_WANIPConnection_DNSServers", {1, 1, 1}, "9.9.9.9"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    tr_param *p = param(c.path);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(set(c.path, c.value), c.result);
    std::string got = p->type == 's' || p->type == 'd' ? text(c.path) : std::to_string(number(c.path));
    EXPECT_EQ(got, c.value);
    bool numeric = c.seen.find_first_not_of("0123456789") == std::string::npos;
    EXPECT_EQ(numeric ? std::to_string(number098(c.tr098, c.locate)) : text098(c.tr098, c.locate),
              c.seen);
  }
  // What this gateway cannot change is offered read-only, though TR-181 lets it be writable.
  for (const char *fixed : {"IP.Interface.1.Enable", "Ethernet.Link.1.LowerLayers",
                            "WiFi.AccessPoint.1.SSIDReference", "DHCPv4.Server.Pool.1.Interface"})
    EXPECT_EQ(param(kDev + fixed)->rw, 0) << fixed;
  // Values out of the TR-181 enumeration are refused, and nothing is stored.
  EXPECT_EQ(set(kDev + "WiFi.AccessPoint.1.Security.ModeEnabled", "WPA9-Personal"), -2);
  // The mode was stored as "WPA-WPA2-Personal" and reads "WPAand11i" under TR-098. The refused
  // write must leave that translation as it was.
  EXPECT_EQ(text098("gw_LANDevice_WLANConfiguration_BeaconType", {1, 1}), "WPAand11i");
  // Secrets read back empty under both roots.
  EXPECT_EQ(set(kDev + "ManagementServer.Password", "s3cret"), 0);
  EXPECT_EQ(text(kDev + "ManagementServer.Password"), "");
  // The write did take effect, so the empty answer above is a hidden value and not a lost one.
  EXPECT_EQ(item(0x300007), "s3cret");
}

TEST_F(Tr181Test, StatusValuesUseTheTr181Enumerations) {
  put_number(0x80410011, 3);  // the DSL line is up
  EXPECT_EQ(text(kDev + "DSL.Line.1.Status"), "Up");
  EXPECT_EQ(text(kDev + "DSL.Line.1.LinkStatus"), "Up");
  EXPECT_EQ(text(kDev + "ATM.Link.1.Status"), "Up");
  put_number(0x80410011, 1);
  // With the line state at 1, the two parameters differ: one says only that the line is down, the
  // other that it is being established.
  EXPECT_EQ(text(kDev + "DSL.Line.1.Status"), "Down");
  EXPECT_EQ(text(kDev + "DSL.Line.1.LinkStatus"), "EstablishingLink");
  put_number(0x190001, 0);  // wireless off
  // The one wireless switch shows in three places with different words: the radio is "Down", the
  // access point "Disabled" and the SSID's Enable 0.
  EXPECT_EQ(text(kDev + "WiFi.Radio.1.Status"), "Down");
  EXPECT_EQ(text(kDev + "WiFi.AccessPoint.1.Status"), "Disabled");
  EXPECT_EQ(number(kDev + "WiFi.SSID.1.Enable"), 0);
  put_number(0x10003, 80);  // PPPoA
  char name[128] = {};
  ASSERT_EQ(dev_pointer_func("gw2_wan_param_name", name), 0);
  // The name returned must belong to the loaded model, so the WAN address is looked up through a
  // function made for this tree.
  EXPECT_STREQ(name, "Device.PPP.Interface.1.IPCP.LocalIPAddress");
  put_number(0x10003, 0);
  ASSERT_EQ(dev_pointer_func("gw2_wan_param_name", name), 0);
  // Interface 2 is the WAN side here; interface 1 carries the LAN address.
  EXPECT_STREQ(name, "Device.IP.Interface.2.IPv4Address.1.IPAddress");
}

// Uses the same store slots as the TR-098 port mappings, but the table does not depend on the
// active connection, so the rules stay listed when the link type changes.
TEST_F(Tr181Test, NatPortMappingsAreEveryForwardingRule) {
  const std::string nat = kDev + "NAT.PortMapping.";
  int n = 0;
  ASSERT_EQ(table_op(nat, 0, &n), 0);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(add_object_tree(1, param_search(nat.c_str()).obj), 0);
  EXPECT_EQ(set(nat + "1.ExternalPort", "8080"), 0);
  // The rule about equal ports holds here as well, so the external port again has to be written
  // first.
  EXPECT_EQ(set(nat + "1.InternalPort", "80"), -2) << "the platform forwards to the same port";
  EXPECT_EQ(set(nat + "1.InternalPort", "8080"), 0);
  EXPECT_EQ(set(nat + "1.InternalClient", "192.168.1.10"), 0);
  EXPECT_EQ(set(nat + "1.Enable", "1"), 0);
  EXPECT_EQ(set(nat + "1.Protocol", "UDP"), 0);
  EXPECT_EQ(item(0xC3000), std::string("8080\0", 5));
  EXPECT_EQ(item(0xC2000), std::string("\xc0\xa8\x01\x0a", 4));
  EXPECT_EQ(number(kDev + "NAT.PortMappingNumberOfEntries"), 1);
  // The rule is the IP connection's under TR-098, and stays in the NAT table with PPP active.
  EXPECT_EQ(text098("gw_WANDevice_WANConnectionDevice_WANIPConnection_PortMapping_PortMappingProtocol",
                    {1, 1, 1, 1}), "UDP");
  put_number(0x10003, 80);
  // Under TR-098 the same switch would have emptied the IP connection's table.
  EXPECT_EQ(instances(nat), (std::vector<int>{1}));
  EXPECT_EQ(number(kDev + "NAT.PortMappingNumberOfEntries"), 1);
  put_number(0x10003, 0);
  // A rule the LAN daemon stored in slot 4 is a row too.
  put(0xC2003, std::string("\xc0\xa8\x01\x0b", 4));
  // The item at offset 3 makes row 4, though only a client address was stored.
  EXPECT_EQ(instances(nat), (std::vector<int>{1, 4}));
  n = 1;
  ASSERT_EQ(table_op(nat + "1.", 1, &n), 0);
  // The row is cleared to zeros in its slot, and row 4 keeps its number; rows do not move up.
  EXPECT_EQ(item(0xC2000), std::string(4, '\0'));
  EXPECT_EQ(instances(nat), (std::vector<int>{4}));
}

TEST_F(Tr181Test, RoutesAreTheRoutersIPv4Forwarding) {
  const std::string table = kDev + "Routing.Router.1.IPv4Forwarding.";
  int n = 0;
  ASSERT_EQ(table_op(table, 0, &n), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(add_object_tree(1, param_search(table.c_str()).obj), 0);
  EXPECT_EQ(set(table + "1.DestIPAddress", "10.20.0.0"), 0);
  EXPECT_EQ(set(table + "1.Enable", "1"), 0);
  EXPECT_EQ(text(table + "1.Status"), "Enabled");
  // Row 1 is kept in the first slot, at the same base number as the routes of the TR-098 table, so
  // both models show the same routes.
  EXPECT_EQ(item(0x132000), std::string("\x0a\x14\x00\x00", 4));
  EXPECT_EQ(number(kDev + "Routing.Router.1.IPv4ForwardingNumberOfEntries"), 1);
  n = 1;
  ASSERT_EQ(table_op(table + "1.", 1, &n), 0);
  EXPECT_TRUE(instances(table).empty());
}

TEST(CompleteModel, EveryTr181ObjectLoads) {
  TempDir dir;
  ScopedStore store(dir);
  snprintf(param_conf_path, sizeof param_conf_path, "%s", GWDEVICE_TR181_FULL_XML);
  snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", GWDEVICE_LIB);
  def_level = 0;
  ASSERT_EQ(init_object_tree(), 0);
  EXPECT_STREQ(root.name, "Device");
  auto [objects, params] = tree_size();
  // Bounds well below what a full model needs to reach would hide a part that failed to load, so
  // the paths below also pick out deep nodes by name.
  EXPECT_GT(objects, 790);
  EXPECT_GT(params, 6000);
  for (const char *path :
       {"Device.DeviceInfo.SoftwareVersion", "Device.DHCPv4.Server.Pool.1.Client.1.IPv4Address.1.IPAddress",
        "Device.WiFi.MultiAP.APDevice.1.Radio.1.AP.1.AssociatedDevice.1.SteeringHistory.1.Time",
        "Device.WiFi.MultiAP.APDevice.1.Radio.1.AP.1.AssociatedDevice.1.Stats.BytesSent",
        "Device.ManagementServer.PeriodicInformInterval"}) {
    EXPECT_TRUE(param_search(path).param) << path;
  }
  // Leaves the shared tree empty and the log level restored, since this test has no fixture to do
  // it.
  reset_object_tree();
  def_level = 4;
}

}  // namespace
