/*
 * Tests the port mapping, forwarding, connection service and IP interface tables together with the
 * store behind them. A test changes a table and reads the raw store items, or writes items and
 * looks at the rows loaded from them. The fixture gives each test its own store file, and its
 * restart rebuilds model and tables from that file, which shows what survives a daemon start.
 * Table work is done under model_lock, which restart takes itself, so a test must release it
 * before calling restart.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "model.h"
#include "store.h"
#include "tables.h"

namespace {
class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's store.
    dir_ = std::filesystem::temp_directory_path() /
           ("kerv-tables-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("CFSTORE_PATH", (dir_ / "s.db").c_str(), 1);
    std::snprintf(LAN_IF, sizeof LAN_IF, "lo");
    restart();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The daemon's start: model, then the tables from the store.
  void restart() {
    {
      std::lock_guard<std::mutex> g(model_lock);
      init_model();
      new_upnp_uuid();
    }
    init_tables();
  }
  // The arguments are not in column order: external port is column 1, protocol 2, internal port 5
  // and client 6. Column 3 is the enabled flag.
  static table_record pm(const char *ext, const char *in, const char *client,
                         const char *proto = "TCP") {
    return {"", ext, proto, "1", "0", in, client, "mine"};
  }
  std::filesystem::path dir_;
};

// Opens a handle of its own, so it can be called with or without another one open in the test.
std::string ip_item(unsigned csid) {
  StoreHandle st;
  unsigned char b[4];
  st.bytes(csid, b, 4);
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}
}  // namespace

TEST_F(Tables, PortMappingRulesAndRestart) {
  std::lock_guard<std::mutex> g(model_lock);
  row_table &t = PortMappingTable;
  auto vs = pm("8080", "8080", "192.168.1.10");
  EXPECT_EQ(t.add(t, vs), 0);
  auto dup = vs;
  EXPECT_NE(t.add(t, dup), 0);
  auto unequal = pm("8081", "80", "192.168.1.10");
  EXPECT_NE(t.add(t, unequal), 0);
  auto spap = pm("6000", "6001", "0.0.0.0");
  EXPECT_EQ(t.add(t, spap), 0);
  {
    StoreHandle st;
    // Slot 0 of each list. A Virtual Server stores one port, since both are equal; a Special
    // Application stores two, 6000 and 6001.
    EXPECT_EQ(st.text(0xC3000, 21), "8080");
    EXPECT_EQ(ip_item(0xC2000), "192.168.1.10");
    EXPECT_EQ(st.number(0xC1000), 1);
    EXPECT_EQ(st.text(0x170011, 21), "6000");
    EXPECT_EQ(st.text(0x170021, 21), "6001");
  }
  EXPECT_EQ(t.count(), 2);
  table_record r(8);
  ASSERT_EQ(t.get_generic(t, 1, r), 0);
  EXPECT_EQ(r[1], "6000");
  EXPECT_NE(t.get_generic(t, 2, r), 0);
  // The first three columns are the key; a successful lookup fills in the others.
  table_record key = {"", "8080", "TCP", "", "", "", "", ""};
  ASSERT_EQ(t.get_specific(t, key), 0);
  EXPECT_EQ(key[6], "192.168.1.10");

  // Fill the lists: 20 Virtual Server and 8 Special Application rules.
  for (int i = 1; i < 20; ++i) {
    auto more = pm(std::to_string(9000 + i).c_str(), std::to_string(9000 + i).c_str(), "10.0.0.5");
    EXPECT_EQ(t.add(t, more), 0) << i;
  }
  auto full = pm("9999", "9999", "10.0.0.5");
  testing::internal::CaptureStdout();
  EXPECT_NE(t.add(t, full), 0);
  for (int i = 1; i < 8; ++i) {
    auto more = pm(std::to_string(7000 + i).c_str(), "1", "0.0.0.0");
    EXPECT_EQ(t.add(t, more), 0) << i;
  }
  auto full2 = pm("7999", "1", "0.0.0.0");
  EXPECT_NE(t.add(t, full2), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: portFW is full \n"), std::string::npos);
  EXPECT_NE(out.find("Error: SPAP is full \n"), std::string::npos);

  // Delete the first Virtual Server rule; the rules after the freed slot survive a restart.
  auto del = pm("8080", "", "");
  EXPECT_EQ(t.del(t, del), 0);
  EXPECT_NE(t.del(t, del), 0);
  model_lock.unlock();
  restart();
  model_lock.lock();
  // 19 Virtual Server and 8 Special Application rules are left. Loading must not stop at the empty
  // slot 0.
  EXPECT_EQ(t.count(), 19 + 8);
  table_record back = {"0.0.0.0", "9001", "Both", "", "", "", "", ""};
  ASSERT_EQ(t.get_specific(t, back), 0);
  EXPECT_EQ(back[7], "Virtual Server");
  EXPECT_EQ(back[4], "0");

  // Set rewrites the rule of the entry's kind.
  table_record upd = {"0.0.0.0", "6000", "Both", "0", "0", "6002", "0.0.0.0", "x"};
  EXPECT_EQ(t.set(t, upd), 0);
  StoreHandle st;
  EXPECT_EQ(st.text(0x170021, 21), "6002");
  EXPECT_EQ(st.number(0x170001), 0);
}

// The agent changes the same rules for the ACS while the daemon runs.
TEST_F(Tables, PortMappingsFollowTheRulesOthersChange) {
  std::lock_guard<std::mutex> g(model_lock);
  row_table &t = PortMappingTable;
  auto first = pm("8080", "8080", "192.168.1.10");
  ASSERT_EQ(t.add(t, first), 0);  // slot 0
  auto second = pm("8081", "8081", "192.168.1.11", "UDP");
  ASSERT_EQ(t.add(t, second), 0);  // slot 1
  {
    // Rule 1 deleted, rule 2 pointed elsewhere and disabled, a rule added in slot 5.
    StoreHandle st;
    unsigned char zero[4] = {}, other[4] = {192, 168, 1, 12}, added[4] = {192, 168, 1, 30};
    int32_t off = 0, on = 1;
    // An empty port text marks a slot as free. The lengths count the terminator, 1 for "" and 5
    // for "9090", and the 7 passed below must equal the number of items.
    cfstore_item items[] = {{0xC3000, "", 1, 0},      {0xC2000, zero, 4, 0},
                            {0xC2001, other, 4, 0},   {0xC1001, &off, 4, 0},
                            {0xC3005, "9090", 5, 0},  {0xC2005, added, 4, 0},
                            {0xC1005, &on, 4, 0}};
    ASSERT_EQ(cfstore_write_batch(st.handle(), items, 7), 0);
  }
  for (int round = 0; round < 2; ++round) {  // a second look changes nothing
    sync_PortMappingTable();
    ASSERT_EQ(t.count(), 2);
    table_record r(8);
    ASSERT_EQ(t.get_generic(t, 0, r), 0);
    // A rule already known keeps the columns the store lacks, here UDP and "mine", and takes over
    // the new client and the cleared flag. The rule found in slot 5 has no such history and gets
    // the defaults.
    EXPECT_EQ(r, (table_record{"", "8081", "UDP", "0", "0", "8081", "192.168.1.12", "mine"}));
    ASSERT_EQ(t.get_generic(t, 1, r), 0);
    EXPECT_EQ(r, (table_record{"0.0.0.0", "9090", "Both", "1", "0", "9090", "192.168.1.30",
                               "Virtual Server"}));
  }
}

TEST_F(Tables, ForwardingRoutes) {
  std::lock_guard<std::mutex> g(model_lock);
  row_table &t = ForwardingTable;
  table_record a = {"10.1.0.0", "255.255.0.0", "0.0.0.0", "0.0.0.0", "1", "Enabled", "Host",
                    "192.168.1.254", "", "3"};
  table_record b = {"10.2.0.0", "255.255.0.0", "0.0.0.0", "0.0.0.0", "0", "Disabled", "Host",
                    "192.168.1.253", "", "4"};
  // Differs from `b` in the mask, and the same destination is accepted again because destination
  // and mask together form the key.
  table_record c = {"10.2.0.0", "255.255.255.0", "0.0.0.0", "0.0.0.0", "1", "Enabled", "Host",
                    "192.168.1.252", "", "5"};
  EXPECT_EQ(t.add(t, a), 0);
  EXPECT_EQ(t.add(t, b), 0);
  EXPECT_EQ(t.add(t, c), 0);
  EXPECT_NE(t.add(t, a), 0);
  {
    StoreHandle st;
    EXPECT_EQ(ip_item(0x132001), "10.2.0.0");
    // Column 9 is stored at 0x135000 plus the slot number, so slot 2 holds the 5 of `c`.
    EXPECT_EQ(st.number(0x135002), 5);
    EXPECT_EQ(st.number(0x80130002), 1);
  }
  // Same destination, other mask: the matching slot changes.
  table_record cset = c;
  cset[9] = "9";
  EXPECT_EQ(t.set(t, cset), 0);
  {
    StoreHandle st;
    EXPECT_EQ(st.number(0x135001), 4);
    EXPECT_EQ(st.number(0x135002), 9);
  }
  EXPECT_EQ(t.del(t, a), 0);
  EXPECT_NE(t.del(t, a), 0);
  model_lock.unlock();
  restart();
  model_lock.lock();
  // With `a` gone from slot 0, `b` is the first row after loading and still disabled.
  ASSERT_EQ(t.count(), 2);
  table_record r(10);
  ASSERT_EQ(t.get_generic(t, 0, r), 0);
  EXPECT_EQ(r[0], "10.2.0.0");
  EXPECT_EQ(r[4], "0");
  EXPECT_EQ(r[6], "Host");
  EXPECT_EQ(r[7], "192.168.1.253");
}

TEST_F(Tables, ConnectionServicesFromStore) {
  {
    StoreHandle st;
    // 0x940002 holds the number of connections. Connection n has its link at 0x940100 + n, link
    // type at 0x940200 + n, connection type at 0x940300 + n and name at 0x940400 + n. The second
    // one pairs IP_Bridged with IPoA, which is refused on loading.
    st.put_number(0x940002, 2);
    st.put_text_z(0x940100, "PVC:0/35", 30);
    st.put_text_z(0x940200, "PPPoA", 20);
    st.put_text_z(0x940300, "IP_Routed", 20);
    st.put_text_z(0x940400, "Internet", 32);
    st.put_text_z(0x940101, "PVC:8/35", 30);
    st.put_text_z(0x940201, "IPoA", 20);
    st.put_text_z(0x940301, "IP_Bridged", 20);
    st.put_text_z(0x940401, "Refused", 32);
  }
  testing::internal::CaptureStdout();
  restart();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Forbidden combination of ConnectionType and LinkType:\n IP_Bridged\nIPoA\n"),
            std::string::npos);
  std::lock_guard<std::mutex> g(model_lock);
  row_table &t = ConnectionServiceTable;
  ASSERT_EQ(t.count(), 1);
  EXPECT_EQ(DeviceList[4].name, "WANConnectionDevice");
  EXPECT_EQ(DeviceList[4].instance, 2);
  // A copy, because its key is needed for the delete after the table has changed.
  const key_entry first = *Table_GetGeneric(t, 0);
  EXPECT_EQ(first.key[0].rfind("urn:dslforum-org:service:WANPPPConnection:2,uuid:", 0), 0u)
      << first.key[0];
  // `row` leaves out the key, so row[4] corresponds to column 5 of a table_record, where the add
  // below puts "Second".
  EXPECT_EQ(first.row[4], "Internet");
  std::string desc;
  model_lock.unlock();
  desc = CDS_Get_DESC();
  model_lock.lock();
  EXPECT_NE(desc.find("urn:dslforum-org:device:WANConnectionDevice:2"), std::string::npos);
  EXPECT_NE(desc.find("urn:dslforum-org:service:WANPPPConnection:2"), std::string::npos);

  // Add through the table, then delete the first: the store stays dense.
  table_record add = {"", C_DeviceList[1].ref, "", "", "IP_Routed", "Second"};
  ASSERT_EQ(t.add(t, add), 0);
  {
    StoreHandle st;
    // The refused connection still counts in the store, so the number goes from 2 to 3 although
    // the table had only one row.
    EXPECT_EQ(st.number(0x940002), 3);
  }
  table_record del = {first.key[0], "", "", "", "", ""};
  EXPECT_EQ(t.del(t, del), 0);
  StoreHandle st;
  EXPECT_EQ(st.number(0x940002), 2);
  // "Second" was in slot 2 and now fills the freed slot 0. Slot 2 is cleared, so no old name
  // remains beyond the count.
  EXPECT_EQ(st.text(0x940400, 32), "Second");
  EXPECT_EQ(st.text(0x940402, 32), "");
}

TEST_F(Tables, LargeStoredCountIsBounded) {
  {
    StoreHandle st;
    // The stored number is far beyond the 12 connections written, so loading must be bounded by
    // the table limits and not by this value.
    st.put_number(0x940002, 100000);
    for (unsigned n = 0; n < 12; ++n) {
      st.put_text_z(0x940100 + n, "PVC:0/35", 30);
      st.put_text_z(0x940200 + n, "PPPoE", 20);
      st.put_text_z(0x940300 + n, "IP_Routed", 20);
      st.put_text_z(0x940400 + n, "c" + std::to_string(n), 32);
    }
  }
  restart();
  std::lock_guard<std::mutex> g(model_lock);
  EXPECT_LE(DeviceList.size(), static_cast<size_t>(MAX_DEVICE_CAP));
  EXPECT_LE(UPNP_DEVICE_ARRAY.size(), static_cast<size_t>(MAX_UPNP_ELM_CAP));
  // Six is also how many connection devices fit beside the four built-in ones before the device
  // limit of 10.
  EXPECT_EQ(ConnectionServiceTable.count(), 6);
}

TEST_F(Tables, IPInterface) {
  {
    StoreHandle st;
    unsigned char a[4] = {192, 168, 1, 1}, m[4] = {255, 255, 255, 0};
    st.put_bytes(0x10004, a, 4);
    st.put_bytes(0x10005, m, 4);
    st.put_number(0x30001, 1);
  }
  // SetUp loaded the tables before these items existed, so they have to be loaded again.
  restart();
  std::lock_guard<std::mutex> g(model_lock);
  row_table &t = IPInterfaceTable;
  table_record r = {"192.168.1.1", "255.255.255.0", "", ""};
  ASSERT_EQ(t.get_specific(t, r), 0);
  EXPECT_EQ(r[3], "DHCP");
  table_record s = {"192.168.1.1", "255.255.255.0", "1", "Static"};
  EXPECT_EQ(t.set(t, s), 0);
  StoreHandle st;
  // The item is 1 for DHCP and 0 for Static.
  EXPECT_EQ(st.number(0x30001), 0);
  // Address and mask select the row, so set cannot be used to change them; a pair that matches no
  // row fails.
  table_record other = {"10.0.0.1", "255.0.0.0", "1", "Static"};
  EXPECT_NE(t.set(t, other), 0);
}
