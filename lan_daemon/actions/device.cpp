// DeviceInfo and DeviceConfig actions.
#include <cstdio>

#include "actions.h"
#include "handlers.h"
#include "store.h"

int _DeviceInfoGetInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  if (!st.ok()) std::printf("open cfstore fail!\n");
  std::string model = st.text(0x80004232, 50);
  std::string desc = st.text(0x80004235, 50);
  if (model.empty()) model = DEFAULT_MODEL;
  if (desc.empty()) desc = DEFAULT_MODEL;
  OutArgs out = {{"NewManufacturerName", st.text(0x80004234, 50)},
                 {"NewManufacturerOUI", st.text(0x80300101, 50)},
                 {"NewModelName", model},
                 {"NewDescription", desc},
                 {"NewSerialNumber", st.text(0x80300105, 50)},
                 {"NewSoftwareVersion", st.text(0x8030010E, 50)},
                 {"NewHardwareVersion", st.text(0x80300106, 50)},
                 {"NewSpecVersion", st.text(0x8030010C, 50)}};
  return send_action_response(sock, index, out);
}

int _GetDeviceLog(int sock, const std::string &, int index) {
  return send_action_response(sock, index, {{"NewDeviceLog", "DeviceLog"}});
}

// The persistent-data and configuration-session actions keep nothing.
int _GetPersistentData(int sock, const std::string &, int index) {
  return send_action_response(sock, index, {{"NewPersistentData", "DeviceLog"}});
}
int _SetPersistentData(int sock, const std::string &b, int index) {
  return _GetPersistentData(sock, b, index);
}
int _ConfigurationStarted(int sock, const std::string &b, int index) {
  return _GetPersistentData(sock, b, index);
}
int _ConfigurationFinished(int sock, const std::string &b, int index) {
  return _GetPersistentData(sock, b, index);
}
