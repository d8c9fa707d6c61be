/*
 * Builds the device tree from a temporary store and checks its identifiers, the adding of
 * connection devices up to the limit, and the XML description made from it. The store path and
 * LAN_IF must be set before init_model and new_upnp_uuid run, in that order and under model_lock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "model.h"
#include "store.h"

TEST(Model, BuiltInTreeAndUdns) {
  auto dir = std::filesystem::temp_directory_path() / ("kerv-model-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("CFSTORE_PATH", (dir / "s.db").c_str(), 1);
  {
    StoreHandle st;
    unsigned char mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(st.put_bytes(0x8000F371, mac, 6), 0);
    ASSERT_EQ(st.put_text(0x80004231, "A&B"), 0);
  }
  std::snprintf(LAN_IF, sizeof LAN_IF, "lo");
  std::lock_guard<std::mutex> g(model_lock);
  init_model();
  new_upnp_uuid();
  ASSERT_EQ(UPNP_DEVICE_ARRAY.size(), 14u);
  EXPECT_EQ(DeviceList[2].UDN, "uuid:00112233-4455-0000-0000-00027F000001");
  EXPECT_EQ(UPNP_DEVICE_ARRAY[13].servtype, "urn:dslforum-org:service:WANIPConnection:1");

  // A new connection device: instance 2 under WANDevice, with WANDSLLinkConfig version 2.
  ASSERT_EQ(Add_C_Device("PVC:0/35", "PPPoA"), 1);
  EXPECT_EQ(DeviceList[4].name, "WANConnectionDevice");
  EXPECT_EQ(DeviceList[4].instance, 2);
  EXPECT_EQ(UPNP_DEVICE_ARRAY.back().servtype, "urn:dslforum-org:service:WANDSLLinkConfig:2");
  EXPECT_EQ(C_DeviceList[1].ref, "WANConnectionDevice:2");
  // Bounds: at most 10 devices.
  int added = 0;
  while (Add_C_Device("PVC:0/36", "EoA") >= 0) ++added;
  EXPECT_EQ(DeviceList.size(), static_cast<size_t>(MAX_DEVICE_CAP));
  // Four built-in devices and the one added above leave room for 5 of the 10.
  EXPECT_EQ(added, 5);
  init_model();
  new_upnp_uuid();
  // The description is fetched with the lock dropped. It is retaken afterwards because the guard
  // will unlock it at the end of the scope.
  model_lock.unlock();
  std::string desc = CDS_Get_DESC();
  model_lock.lock();
  EXPECT_NE(desc.find("<friendlyName>A&amp;B</friendlyName>"), std::string::npos);
  EXPECT_NE(desc.find("<modelName>Internet Gateway Device UPnP</modelName>"), std::string::npos);
  std::filesystem::remove_all(dir);
}
