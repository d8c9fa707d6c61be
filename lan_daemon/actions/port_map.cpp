// Port-mapping actions. WANIPConnection and WANPPPConnection share one table: a mapping added
// through either is listed, changed and deleted through both. Each action first brings the
// table up to the store's rules, which the ACS changes through the agent as well.
#include <mutex>

#include "actions.h"
#include "model.h"
#include "tables.h"
#include "tools.h"
#include "wan_handlers.h"
#include "wan_util.h"

using namespace wan;

namespace {
// Record order of the table: RemoteHost, ExternalPort, Protocol | Enabled, LeaseDuration,
// InternalPort, InternalClient, Description.
enum { P_REMOTE, P_EXT, P_PROTO, P_ENABLED, P_LEASE, P_INT, P_CLIENT, P_DESC, P_PARTS };
// Both AddPortMapping actions use this one value, since they share add().
constexpr int WANIP_EVENTS = 3;

// The key arguments of the get, delete and add actions.
bool read_key(const std::string &body, table_record &r) {
  // The record gets all its parts before the readers store into them by index. Parts the request
  // doesn't name stay empty until the table or the caller fills them. When an argument is refused
  // the record is only partly filled, and callers drop it.
  r.assign(P_PARTS, "");
  return arg_host(body, "NewRemoteHost", r[P_REMOTE]) &&
         arg_port(body, "NewExternalPort", r[P_EXT]) &&
         arg_text(body, "NewProtocol", 8, r[P_PROTO]);
}

// with_key is false for a lookup by key, where the caller has just sent those three values. The
// answer's order differs from the record's, with the internal port first and the lease last, so
// fields are picked by their enum names.
OutArgs row_out(const table_record &r, bool with_key) {
  OutArgs out;
  if (with_key)
    out = {{"NewRemoteHost", r[P_REMOTE]}, {"NewExternalPort", r[P_EXT]},
           {"NewProtocol", r[P_PROTO]}};
  out.insert(out.end(), {{"NewInternalPort", r[P_INT]},
                         {"NewInternalClient", r[P_CLIENT]},
                         {"NewEnabled", r[P_ENABLED]},
                         {"NewPortMappingDescription", r[P_DESC]},
                         {"NewLeaseDuration", r[P_LEASE]}});
  return out;
}

int count(int sock, int index) {
  int n = 0;
  {
    std::lock_guard<std::mutex> g(model_lock);
    // Without this step the count could miss mappings changed in the store by someone else. It
    // shares the lock with count(), so no other holder of the lock changes the table in between.
    sync_PortMappingTable();
    n = PortMappingTable.count();
  }
  return send_action_response(sock, index, {{"NewPortMappingNumberOfEntries", std::to_string(n)}});
}

int generic(int sock, const std::string &body, int index) {
  long long i = 0;
  // An index above 0x7fffffff is refused here, which keeps the cast to int below from changing the
  // value.
  if (!arg_number(body, "NewPortMappingIndex", 0, 0x7fffffff, i)) return fault(sock, 402);
  table_record r;
  {
    std::lock_guard<std::mutex> g(model_lock);
    sync_PortMappingTable();
    // The entry is copied into r under the lock, so the answer can be built after its release. A
    // nonzero result means that the index has no entry.
    if (PortMappingTable.get_generic(PortMappingTable, static_cast<int>(i), r) != 0)
      return fault(sock, 713);
  }
  return send_action_response(sock, index, row_out(r, true));
}

int specific(int sock, const std::string &body, int index) {
  table_record r;
  if (!read_key(body, r)) return fault(sock, 402);
  {
    std::lock_guard<std::mutex> g(model_lock);
    sync_PortMappingTable();
    // The record goes in with its three key parts and comes back with the rest filled in.
    if (PortMappingTable.get_specific(PortMappingTable, r) != 0) return fault(sock, 714);
  }
  return send_action_response(sock, index, row_out(r, false));
}

int add(int sock, const std::string &body, int index) {
  table_record r;
  long long enabled = 0, lease = 0;
  // All arguments are checked before the lock is taken, so a malformed request neither syncs nor
  // changes the table. The client must be a parsable address, not a host name.
  if (!read_key(body, r) || !arg_port(body, "NewInternalPort", r[P_INT]) ||
      !arg_text(body, "NewInternalClient", 48, r[P_CLIENT]) || checkIP(r[P_CLIENT]) != 0 ||
      !arg_number(body, "NewEnabled", 0, 1, enabled) ||
      !arg_number(body, "NewLeaseDuration", 0, 0xffffffffLL, lease) ||
      !arg_text(body, "NewPortMappingDescription", 56, r[P_DESC]))
    return fault(sock, 402);
  r[P_ENABLED] = std::to_string(enabled);
  // The lease may be as large as 4294967295, which is why it is held in a long long: a 32-bit int
  // would overflow. The record keeps it as decimal text.
  r[P_LEASE] = std::to_string(lease);
  {
    std::lock_guard<std::mutex> g(model_lock);
    sync_PortMappingTable();
    // The sign tells the causes apart: negative becomes 501, any other nonzero result 715. The
    // handler leaves at once in both cases, so no event is sent for a mapping that wasn't added.
    int rc = PortMappingTable.add(PortMappingTable, r);
    if (rc < 0) return fault(sock, 501);
    if (rc != 0) return fault(sock, 715);
  }
  // The lock is already released at this point. The caller gets its answer before the subscribers
  // are notified, so it doesn't wait for them.
  send_empty_response(sock, index, EmptyForm::PAIR);
  notify_subscribers(WANIP_EVENTS);
  return 0;
}

// Needs the three key arguments only. A mapping that isn't in the freshly synced table gets 714, a
// negative result from the table 501.
int del(int sock, const std::string &body, int index) {
  table_record r;
  if (!read_key(body, r)) return fault(sock, 402);
  {
    std::lock_guard<std::mutex> g(model_lock);
    sync_PortMappingTable();
    int rc = PortMappingTable.del(PortMappingTable, r);
    if (rc < 0) return fault(sock, 501);
    if (rc != 0) return fault(sock, 714);
  }
  return send_empty_response(sock, index, EmptyForm::PAIR);
}
}  // namespace

// Each service has its own handler names for the dispatch table, but the pairs below lead to the
// same functions. A rule changed in one of those applies to both services.
int _WANIPConnectionGetPortMappingNumberOfEntries(int sock, const std::string &, int index) {
  return count(sock, index);
}
int _GetPortMappingNumberOfEntries(int sock, const std::string &, int index) {
  return count(sock, index);
}
int _WANIPConnectionGetGenericPortMappingEntry(int sock, const std::string &b, int index) {
  return generic(sock, b, index);
}
int _GetGenericPortMappingEntry(int sock, const std::string &b, int index) {
  return generic(sock, b, index);
}
int _WANIPConnectionGetSpecificPortMappingEntry(int sock, const std::string &b, int index) {
  return specific(sock, b, index);
}
int _GetSpecificPortMappingEntry(int sock, const std::string &b, int index) {
  return specific(sock, b, index);
}
int _WANIPConnectionAddPortMapping(int sock, const std::string &b, int index) {
  return add(sock, b, index);
}
int _WANPPPConnectionAddPortMapping(int sock, const std::string &b, int index) {
  return add(sock, b, index);
}
int _WANIPConnectionDeletePortMapping(int sock, const std::string &b, int index) {
  return del(sock, b, index);
}
int _WANPPPConnectionDeletePortMapping(int sock, const std::string &b, int index) {
  return del(sock, b, index);
}
