// WANDSLConnectionManagement actions: the connection-service table and the connection devices
// of the description. The model changes under model_lock; the re-announcement, which takes
// more than a second, runs after the lock is released and the answer is sent.
#include <mutex>

#include "actions.h"
#include "model.h"
#include "ssdp.h"
#include "tables.h"
#include "wan_handlers.h"
#include "wan_util.h"

using namespace wan;

namespace {
// Record order: WANConnectionService | WANConnectionDevice, DestinationAddress, LinkType,
// ConnectionType, Name.
enum { C_SERVICE, C_DEVICE, C_DEST, C_LINK, C_TYPE, C_NAME, C_PARTS };
constexpr size_t SERVICE_KEY_FIELD = 256;

// Texts that end up in the store and the description: line breaks would split them.
bool single_line(const std::string &s) { return s.find_first_of("\r\n") == std::string::npos; }
}  // namespace

int _GetWANConnectionServiceNumberOfEntries(int sock, const std::string &, int index) {
  int n = 0;
  {
    std::lock_guard<std::mutex> g(model_lock);
    n = ConnectionServiceTable.count();
  }
  return send_action_response(sock, index,
                              {{"NewWANConnectionServiceNumberOfEntries", std::to_string(n)}});
}

int _GetGenericConnectionServiceEntry(int sock, const std::string &body, int index) {
  long long i = 0;
  if (!arg_number(body, "NewConnectionServiceIndex", 0, 0x7fffffff, i)) return fault(sock, 402);
  table_record r;
  {
    std::lock_guard<std::mutex> g(model_lock);
    if (ConnectionServiceTable.get_generic(ConnectionServiceTable, static_cast<int>(i), r) != 0)
      return fault(sock, 713);
  }
  // These two element names are spelt as the gateway's control points know them.
  return send_action_response(sock, index, {{"NewWANConnecitonService", r[C_SERVICE]},
                                            {"NewWANConnecitonDevice", r[C_DEVICE]},
                                            {"NewName", r[C_NAME]}});
}

int _GetSpecificConnectionServiceEntry(int sock, const std::string &body, int index) {
  table_record r(C_PARTS);
  if (!arg_text(body, "NewWANConnectionService", SERVICE_KEY_FIELD, r[C_SERVICE]))
    return fault(sock, 402);
  {
    std::lock_guard<std::mutex> g(model_lock);
    if (ConnectionServiceTable.get_specific(ConnectionServiceTable, r) != 0)
      return fault(sock, 714);
  }
  return send_action_response(sock, index,
                              {{"NewWANConnectionDevice", r[C_DEVICE]}, {"NewName", r[C_NAME]}});
}

int _AddConnectionDeviceAndService(int sock, const std::string &body, int index) {
  std::string dest, link, type, name;
  if (!arg_text(body, "NewDestinationAddress", 128, dest) ||
      !arg_text(body, "NewLinkType", 24, link) || !arg_text(body, "NewConnectionType", 24, type) ||
      !arg_text(body, "NewName", 32, name) || !single_line(dest) || !single_line(link) ||
      !single_line(type) || !single_line(name))
    return fault(sock, 402);
  std::string device, service;
  {
    std::lock_guard<std::mutex> g(model_lock);
    if (Add_C_Device(dest, link) < 0) return fault(sock, 701);
    const AdvEntry &last = UPNP_DEVICE_ARRAY.back();
    device = last.devtype + "," + last.udn;
    table_record r = {"", device, "", "", type, name};
    // A refused service leaves the new device in place, with its link-configuration service.
    if (ConnectionServiceTable.add(ConnectionServiceTable, r) != 0) return fault(sock, 701);
    service = r[C_SERVICE];
  }
  send_action_response(sock, index,
                       {{"NewWANConnectionDevice", device}, {"NewWANConnectionService", service}});
  rejoin_upnp();
  return 0;
}

int _AddConnectionService(int sock, const std::string &body, int index) {
  table_record r(C_PARTS);
  if (!arg_text(body, "NewWANConnectionDevice", 256, r[C_DEVICE]) ||
      !arg_text(body, "NewConnectionType", 24, r[C_TYPE]) ||
      !arg_text(body, "NewName", 32, r[C_NAME]) || !single_line(r[C_TYPE]) ||
      !single_line(r[C_NAME]))
    return fault(sock, 402);
  {
    std::lock_guard<std::mutex> g(model_lock);
    if (ConnectionServiceTable.add(ConnectionServiceTable, r) != 0) return fault(sock, 701);
  }
  send_action_response(sock, index, {{"NewWANConnectionService", r[C_SERVICE]}});
  rejoin_upnp();
  return 0;
}

int _DeleteConnectionService(int sock, const std::string &body, int index) {
  table_record r(C_PARTS);
  if (!arg_text(body, "NewWANConnectionService", SERVICE_KEY_FIELD, r[C_SERVICE]))
    return fault(sock, 402);
  {
    std::lock_guard<std::mutex> g(model_lock);
    if (ConnectionServiceTable.del(ConnectionServiceTable, r) != 0) return fault(sock, 714);
  }
  send_empty_response(sock, index, EmptyForm::PAIR);
  rejoin_upnp();
  return 0;
}
