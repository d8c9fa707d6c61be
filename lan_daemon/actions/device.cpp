// DeviceInfo and DeviceConfig actions.
#include <cstdio>

#include "actions.h"
#include "handlers.h"
#include "lan_util.h"
#include "store.h"

// Reads the values from the store on every call. A store that does not open is only logged and an
// answer still goes out. Just the model and the description have a fallback text; the other values
// are sent as read.
int _DeviceInfoGetInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  if (!st.ok()) std::printf("open cfstore fail!\n");
  std::string model = read_whole(st, 0x80004232);
  std::string desc = read_whole(st, 0x80004235);
  if (model.empty()) model = DEFAULT_MODEL;
  if (desc.empty()) desc = DEFAULT_MODEL;
  OutArgs out = {{"NewManufacturerName", read_whole(st, 0x80004234)},
                 {"NewManufacturerOUI", read_whole(st, 0x80300101)},
                 {"NewModelName", model},
                 {"NewDescription", desc},
                 {"NewSerialNumber", read_whole(st, 0x80300105)},
                 {"NewSoftwareVersion", read_whole(st, 0x8030010E)},
                 {"NewHardwareVersion", read_whole(st, 0x80300106)},
                 {"NewSpecVersion", read_whole(st, 0x8030010C)}};
  return send_action_response(sock, index, out);
}

// A fixed text; no log is read.
int _GetDeviceLog(int sock, const std::string &, int index) {
  return send_action_response(sock, index, {{"NewDeviceLog", "DeviceLog"}});
}

// The persistent-data and configuration-session actions keep nothing.
int _GetPersistentData(int sock, const std::string &, int index) {
  return send_action_response(sock, index, {{"NewPersistentData", "DeviceLog"}});
}
// The argument sent is ignored. Passing `index` on matters: action_name(index) puts the calling
// action's own name on the response element, although the output is the one of _GetPersistentData.
int _SetPersistentData(int sock, const std::string &b, int index) {
  return _GetPersistentData(sock, b, index);
}
// Shares the fixed answer in the same way, under its own index.
int _ConfigurationStarted(int sock, const std::string &b, int index) {
  return _GetPersistentData(sock, b, index);
}
int _ConfigurationFinished(int sock, const std::string &b, int index) {
  return _GetPersistentData(sock, b, index);
}
