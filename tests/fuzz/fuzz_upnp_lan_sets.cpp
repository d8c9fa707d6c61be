// The argument handling of the LAN-side Set, Add and Delete handlers on arbitrary envelopes.
// The first input byte picks the handler, the rest is the envelope. Handlers that run a tool
// are left out, and PATH names an empty directory, so nothing outside the scratch store acts.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lan_handlers.h"
#include "model.h"
#include "tables.h"

namespace {
using handler_fn = int (*)(int, const std::string &, int);
// (handler, dispatch index) of the Sets that only read arguments and write the store.
const struct {
  handler_fn fn;
  int index;
} HANDLERS[] = {
    {_AddForwardingEntry, 3},          {_DeleteForwardingEntry, 4},
    {_GetSpecificForwardingEntry, 5},  {_GetGenericForwardingEntry, 6},
    {_SetForwardingEntryEnable, 7},    {_SetConfigPassword, 90},
    {_SetManagementServerURL, 121},    {_SetManagementServerPassword, 122},
    {_SetPeriodicInform, 123},         {_SetConnectionRequestAuthentication, 124},
    {_SetDHCPServerConfigurable, 541}, {_SetSubnetMask, 544},
    {_SetIPRouter, 546},               {_SetDomainName, 548},
    {_SetAddressRange, 550},           {_SetReservedAddress, 552},
    {_SetDNSServer, 555},              {_DeleteDNSServer, 556},
    {_SetIPInterface, 560},            {_GetIPInterfaceSpecificEntry, 561},
    {_GetIPInterfaceGenericEntry, 562}, {_SetMACAddressControlEnabled, 575},
    {_WLANConfigurationSetEnable, 600}, {_SetConfig, 602},
    {_SetSecurityKeys, 603},           {_SetDefaultWEPKeyIndex, 605},
    {_SetBasBeaconSecurityProperties, 607}, {_SetWPABeaconSecurityProperties, 609},
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static char dir[] = "/tmp/fuzz_upnp_lan_sets.XXXXXX";
  if (mkdtemp(dir)) {
    setenv("CFSTORE_PATH", (std::string(dir) + "/store.db").c_str(), 1);
    setenv("PATH", dir, 1);
  }
  {
    std::lock_guard<std::mutex> g(model_lock);
    init_model();
    new_upnp_uuid();
  }
  init_tables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const auto &h = HANDLERS[data[0] % (sizeof HANDLERS / sizeof HANDLERS[0])];
  std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  close(sv[1]);  // the answer is not read
  h.fn(sv[0], body, h.index);
  close(sv[0]);
  return 0;
}
