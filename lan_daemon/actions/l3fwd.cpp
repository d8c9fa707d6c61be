// Layer3Forwarding: the default connection service and the static-route table.
#include <cstdio>
#include <mutex>

#include "actions.h"
#include "handlers.h"
#include "lan_handlers.h"
#include "lan_util.h"
#include "model.h"
#include "tables.h"
#include "tools.h"

namespace {
// Holds a position in the device list, not a name, so its meaning depends on the order of that
// list.
constexpr unsigned DEFAULT_CONN = 0x940003;
constexpr unsigned PVC_ENABLE = 0x410001, PVC1_ENABLE = 0x410101, PVC1_VPI = 0x410102,
                   PVC1_VCI = 0x410103, WAN_TYPE = 0x10003, WAN_IP_FLAG = 0x10023;
constexpr size_t SERVICE_FIELD = 256;
constexpr size_t ROUTE_TEXT_FIELD = 32;

// This order is also the order of the key fields in ForwardingTable records;
// _GetGenericForwardingEntry reads them back by position.
const char *const ROUTE_KEY[4] = {"NewDestIPAddress", "NewDestSubnetMask", "NewSourceIPAddress",
                                  "NewSourceSubnetMask"};

// The four key addresses of a route, each a strict dotted address. 0 read, else the fault.
int route_key(const std::string &body, table_record &key) {
  // The key is sized first because the loop writes by position. On a fault it may be partly
  // filled, and callers return without using it.
  key.assign(4, "");
  for (int i = 0; i < 4; ++i)
    if (!lan_arg(body, ROUTE_KEY[i], key[static_cast<size_t>(i)], ADDR_FIELD)) return 402;
  for (const auto &k : key)
    if (checkIP(k) != 0) return 402;
  return 0;
}

// The decimal number following the first occurrence of `sep` in `s`.
bool number_after(const std::string &s, char sep, int32_t &v) {
  size_t p = s.find(sep);
  if (p == std::string::npos) return false;
  size_t e = s.find_first_not_of("0123456789", p + 1);
  long long n = 0;
  // For "PVC:8/35", ':' gives 8 and '/' gives 35. When the digits run to the end of the text, `e`
  // is npos and substr takes the rest.
  if (!parse_decimal(s.substr(p + 1, e == std::string::npos ? e : e - p - 1), 0, 65535, n))
    return false;
  v = static_cast<int32_t>(n);
  return true;
}
}  // namespace

int _GetDefaultConnectionService(int sock, const std::string &, int index) {
  int32_t entry = 0;
  {
    StoreHandle st;
    entry = st.number(DEFAULT_CONN, 0);
  }
  // Works on a snapshot, so model_lock is not needed while the answer is built.
  std::vector<AdvEntry> adv = adv_snapshot();
  // The list may differ from the one the index was stored for, so an index outside it answers 501.
  if (entry < 0 || static_cast<size_t>(entry) >= adv.size()) return lan_fault(sock, 501);
  const AdvEntry &e = adv[static_cast<size_t>(entry)];
  return send_action_response(sock, index, {{"NewDefaultConnectionService", e.udn + ":" + e.devtype}});
}

// Finds the device that the text names, gathers its settings in one batch, commits and restarts.
// Each refusal returns before commit(), so a half-built choice is dropped with the batch.
int _SetDefaultConnectionService(int sock, const std::string &body, int index) {
  std::string arg;
  if (!lan_arg(body, "NewDefaultConnectionService", arg, SERVICE_FIELD)) return lan_fault(sock, 402);
  StoreBatch batch;
  {
    std::lock_guard<std::mutex> g(model_lock);
    // Several devices offer the same service type: the one whose UDN is named as well comes
    // first, then the first of that type.
    int found = -1;
    // Pass 0 needs both the service type and the UDN in the text; pass 1 settles for the service
    // type.
    for (int pass = 0; pass < 2 && found < 0; ++pass)
      for (size_t i = 0; i < UPNP_DEVICE_ARRAY.size(); ++i) {
        const AdvEntry &a = UPNP_DEVICE_ARRAY[i];
        // find() of an empty string succeeds at position 0, so a device without a service type
        // would match any argument.
        if (a.servtype.empty() || arg.find(a.servtype) == std::string::npos) continue;
        if (pass == 0 && (a.udn.empty() || arg.find(a.udn) == std::string::npos)) continue;
        found = static_cast<int>(i);
        break;
      }
    if (found < 0) return lan_fault(sock, 723);
    const AdvEntry &e = UPNP_DEVICE_ARRAY[static_cast<size_t>(found)];
    batch.number(DEFAULT_CONN, found);
    // These are the values for a WANIPConnection, which needs no PVC; the branch below replaces
    // both for other services.
    int32_t type = 0, ip_flag = 1;
    if (arg.find("WANIPConnection") == std::string::npos) {
      // Only a connection service with a row names a PVC; any other service is no choice.
      const auto *row = Table_GetSpecific(ConnectionServiceTable, {e.servtype + "," + e.udn});
      if (!row) return lan_fault(sock, 723);
      const std::string &dest = (*row)[1];
      const std::string &link = (*row)[2];
      int32_t vpi = 0, vci = 0;
      // The VCI follows '/' or, when there is none, a backslash; the VPI follows the first ':'.
      // "PVC:8/35" stores VPI 8 and VCI 35. If either number is missing or above 65535, the
      // service is refused with 723.
      bool vci_ok = dest.find('/') != std::string::npos ? number_after(dest, '/', vci)
                                                         : number_after(dest, '\\', vci);
      if (!vci_ok || !number_after(dest, ':', vpi)) return lan_fault(sock, 723);
      batch.number(PVC_ENABLE, 1);
      batch.number(PVC1_ENABLE, 1);
      batch.number(PVC1_VPI, vpi);
      batch.number(PVC1_VCI, vci);
      type = link == "PPPoE" ? 64 : 80;
      ip_flag = 0;
    }
    batch.number(WAN_TYPE, type);
    batch.number(WAN_IP_FLAG, ip_flag);
  }
  // The lock is already released here, so the store write does not hold up other users of the
  // model.
  if (!batch.commit()) return lan_fault(sock, 501);
  // The new connection takes effect at the restart; the caller hears of success first.
  send_empty_response(sock, index, EmptyForm::SELF_CLOSED);
  run_reboot();
  return 0;
}

// As in the other route actions, the table is touched only under model_lock and the answer is sent
// after it is released, so a slow client cannot block the model.
int _GetForwardNumberOfEntries(int sock, const std::string &, int index) {
  int n = 0;
  {
    std::lock_guard<std::mutex> g(model_lock);
    n = ForwardingTable.count();
  }
  return send_action_response(sock, index, {{"NewForwardNumberOfEntries", std::to_string(n)}});
}

// Builds a ten-field record: the four key addresses, then enable, status, type, gateway, interface
// and metric. The handlers below rely on these positions.
int _AddForwardingEntry(int sock, const std::string &body, int index) {
  table_record r;
  if (route_key(body, r) != 0) return lan_fault(sock, 402);
  std::string type, gw, ifname, metric;
  if (!lan_arg(body, "NewType", type, ROUTE_TEXT_FIELD) ||
      !lan_arg(body, "NewGatewayIPAddress", gw, ADDR_FIELD) ||
      !lan_arg(body, "NewInterface", ifname, ROUTE_TEXT_FIELD) ||
      !lan_arg(body, "NewForwardingMetric", metric, NUM_FIELD))
    return lan_fault(sock, 402);
  long long m = 0;
  // The parsed metric serves only as a range check, with -1 allowed; the record keeps the text as
  // sent.
  if (checkIP(gw) != 0 || !parse_decimal(metric, -1, 0x7fffffff, m)) return lan_fault(sock, 402);
  // A new route starts disabled; _SetForwardingEntryEnable switches it on.
  r.insert(r.end(), {"0", "Disabled", type, gw, ifname, metric});
  int rc;
  {
    std::lock_guard<std::mutex> g(model_lock);
    rc = ForwardingTable.add(ForwardingTable, r);
  }
  // A negative result is answered as an internal failure (501), any other non-zero one as a
  // refused entry (701).
  if (rc < 0) return lan_fault(sock, 501);
  if (rc != 0) return lan_fault(sock, 701);
  return send_empty_response(sock, index, EmptyForm::SELF_CLOSED);
}

// The request carries only the key, but del() is handed the full record, so the current row is
// looked up and appended first. Lookup and removal share one lock, so the row cannot change in
// between.
int _DeleteForwardingEntry(int sock, const std::string &body, int index) {
  table_record r;
  if (route_key(body, r) != 0) return lan_fault(sock, 402);
  int rc;
  {
    std::lock_guard<std::mutex> g(model_lock);
    const auto *row = Table_GetSpecific(ForwardingTable, r);
    if (row) {
      r.insert(r.end(), row->begin(), row->end());
      rc = ForwardingTable.del(ForwardingTable, r);
    } else {
      // An unknown route takes the same way out as a positive result of del() and answers 702.
      rc = 1;
    }
  }
  if (rc < 0) return lan_fault(sock, 501);
  if (rc != 0) return lan_fault(sock, 702);
  return send_empty_response(sock, index, EmptyForm::SELF_CLOSED);
}

int _GetSpecificForwardingEntry(int sock, const std::string &body, int index) {
  table_record r;
  if (route_key(body, r) != 0) return lan_fault(sock, 402);
  std::vector<std::string> row;
  {
    std::lock_guard<std::mutex> g(model_lock);
    const auto *p = Table_GetSpecific(ForwardingTable, r);
    // Copied because the pointer leads into the table and must not be used once the lock is gone.
    if (p) row = *p;
  }
  // An unknown route leaves `row` empty, so this one test covers both absence and a row of the
  // wrong shape before the fixed positions are read.
  if (row.size() != 6) return lan_fault(sock, 714);
  // The MTU is a constant and not part of the table row.
  return send_action_response(sock, index,
                              {{"NewGatewayIPAddress", row[3]},
                               {"NewEnable", row[0]},
                               {"NewStatus", row[1]},
                               {"NewType", row[2]},
                               {"NewInterface", row[4]},
                               {"NewForwardingMetric", row[5]},
                               {"NewMTU", "1500"}});
}

// Lets a client walk the table by counting up from 0 until fault 713. Unlike the lookup by key,
// the answer must include the four key addresses, since the caller does not know them.
int _GetGenericForwardingEntry(int sock, const std::string &body, int index) {
  std::string arg;
  long long i = 0;
  if (!lan_arg(body, "NewForwardingIndex", arg, NUM_FIELD) ||
      !parse_decimal(arg, 0, 0x7fffffff, i))
    return lan_fault(sock, 402);
  key_entry e;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(model_lock);
    const key_entry *p = Table_GetGeneric(ForwardingTable, static_cast<int>(i));
    if (p) {
      // Key and row are copied together under the lock, so both belong to the same entry.
      e = *p;
      found = true;
    }
  }
  if (!found || e.key.size() != 4 || e.row.size() != 6) return lan_fault(sock, 713);
  return send_action_response(sock, index,
                              {{"NewEnable", e.row[0]},
                               {"NewStatus", e.row[1]},
                               {"NewType", e.row[2]},
                               {"NewDestIPAddress", e.key[0]},
                               {"NewDestSubnetMask", e.key[1]},
                               {"NewSourceIPAddress", e.key[2]},
                               {"NewSourceSubnetMask", e.key[3]},
                               {"NewGatewayIPAddress", e.row[3]},
                               {"NewInterface", e.row[4]},
                               {"NewForwardingMetric", e.row[5]},
                               {"NewMTU", "1500"}});
}

// Changes only the enable and status columns; the other four are carried over from the current
// row.
int _SetForwardingEntryEnable(int sock, const std::string &body, int index) {
  table_record r;
  if (route_key(body, r) != 0) return lan_fault(sock, 402);
  std::string en;
  int32_t flag = 0;
  if (!lan_arg(body, "NewEnable", en, NUM_FIELD) || !parse_flag(en, flag))
    return lan_fault(sock, 402);
  // Stays 1 when the route is not found, which gives fault 702 below.
  int rc = 1;
  {
    std::lock_guard<std::mutex> g(model_lock);
    const auto *row = Table_GetSpecific(ForwardingTable, r);
    if (row) {
      // Edited as a copy, so the change reaches the table only through set(), whose result decides
      // the answer.
      std::vector<std::string> nrow = *row;
      // Enable keeps the text as sent while status is derived from the parsed flag; both must
      // change together.
      nrow[0] = en;
      nrow[1] = flag ? "Enabled" : "Disabled";
      r.insert(r.end(), nrow.begin(), nrow.end());
      rc = ForwardingTable.set(ForwardingTable, r);
    }
  }
  if (rc < 0) return lan_fault(sock, 501);
  if (rc != 0) return lan_fault(sock, 702);
  return send_empty_response(sock, index, EmptyForm::SELF_CLOSED);
}
