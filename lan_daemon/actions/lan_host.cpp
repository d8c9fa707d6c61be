// LANHostConfigManagement: the DHCP server's settings and the LAN IP interface.
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "actions.h"
#include "handlers.h"
#include "lan_handlers.h"
#include "lan_util.h"
#include "model.h"
#include "tables.h"
#include "tools.h"

namespace {
// How each item is stored follows from its accessors here: mask, pool ends, DNS servers and router
// are four raw bytes, DHCP_ENABLE and DHCP_CHANGED are numbers, DOMAIN is text. A new reader or
// writer must use the matching kind.
constexpr unsigned LAN_MASK = 0x10005, DHCP_ENABLE = 0x30001, POOL_START = 0x30003,
                   POOL_END = 0x30004, DOMAIN = 0x30005, DNS1 = 0x30006, DNS2 = 0x30007,
                   ROUTER = 0x3000A, DHCP_CHANGED = 0x80030002;
// Counts the terminator, so a domain name may have 49 characters.
constexpr size_t DOMAIN_FIELD = 50;
// Room for 63 characters plus the terminator. Four dotted addresses of full length need 4 * 15
// digits and dots plus 3 commas, which is exactly 63.
constexpr size_t LIST_FIELD = 64;

// Returns at least one part, even for an empty string, and callers rely on that when they take
// front() or back() without a size test. Empty parts are kept and blanks are not trimmed: "a,,b"
// gives "a", "" and "b".
std::vector<std::string> split_commas(const std::string &s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t c = s.find(',', start);
    // With no comma left, npos serves as the length and substr takes the rest. For "ab,c" the
    // first comma is at 2, so the length is 2 - 0; then start is 3 and the rest is "c".
    parts.push_back(s.substr(start, c == std::string::npos ? c : c - start));
    if (c == std::string::npos) break;
    // After a trailing comma start equals the string's length. substr accepts that position and
    // yields an empty part; one position further would throw.
    start = c + 1;
  }
  return parts;
}

// The comma is written even when the second item has been cleared, so the answer keeps two places.
std::string dns_servers(const StoreHandle &st) {
  return read_dotted(st, DNS1) + "," + read_dotted(st, DNS2);
}

// One dotted-address argument written to one item.
int set_address(int sock, const std::string &body, int index, const char *tag, unsigned csid) {
  std::string v;
  unsigned char b[4];
  // The order matters: lan_arg fills v before checkIP parses it, and b is used only once checkIP
  // has returned 0. Either failure ends here, before a batch exists, so the stored address stays.
  if (!lan_arg(body, tag, v, ADDR_FIELD) || checkIP(v, b) != 0) return lan_fault(sock, 402);
  StoreBatch batch;
  batch.bytes(csid, b, 4);
  return answer_set(sock, index, batch.commit());
}

int device_log(int sock, int index) {
  return send_action_response(sock, index, {{"NewDeviceLog", "DeviceLog"}});
}
}  // namespace

// One handle serves all the store reads of this answer. The values written as literals are the
// same whatever the store holds.
int _LANHostConfigManagementGetInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  OutArgs out = {{"NewDHCPServerConfigurable", "1"},
                 {"NewDHCPRelay", "1"},
                 {"NewSubnetMask", read_dotted(st, LAN_MASK)},
                 {"NewDNSServers", dns_servers(st)},
                 {"NewDomainName", read_whole(st, DOMAIN)},
                 {"NewMinAddress", read_dotted(st, POOL_START)},
                 {"NewMaxAddress", read_dotted(st, POOL_END)},
                 {"NewIPRouters", read_dotted(st, ROUTER)},
                 {"NewReservedAddresses", ""},
                 {"NewDHCPLeaseTime", "10"},
                 {"NewDHCPServerEnable", std::to_string(st.number(DHCP_ENABLE, 0))},
                 {"NewUseAllocatedWAN", ""},
                 {"NewAssociatedConnection", ""},
                 {"NewPassthroughLease", "10"},
                 {"NewPassthroughMACAddress", ""},
                 {"NewAllowedMACAddresses", ""}};
  return send_action_response(sock, index, out);
}

int _SetDHCPServerConfigurable(int sock, const std::string &body, int index) {
  std::string v;
  int32_t flag = 0;
  // Just the texts "0" and "1" pass; "true" or "01" gets 402.
  if (!lan_arg(body, "NewDHCPServerConfigurable", v, NUM_FIELD) || !parse_flag(v, flag))
    return lan_fault(sock, 402);
  StoreBatch b;
  b.number(DHCP_ENABLE, flag);
  return answer_set(sock, index, b.commit());
}

// A missing item is reported as 0, the fallback given to number().
int _GetDHCPServerConfigurable(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(
      sock, index, {{"NewDHCPServerConfigurable", std::to_string(st.number(DHCP_ENABLE, 0))}});
}

int _GetDHCPRelay(int sock, const std::string &, int index) {
  return send_action_response(sock, index, {{"NewDHCPRelay", "0"}});
}

// Mask and router differ only in argument name and item, so a change to the checks in set_address
// affects both.
int _SetSubnetMask(int sock, const std::string &body, int index) {
  return set_address(sock, body, index, "NewSubnetMask", LAN_MASK);
}
int _GetSubnetMask(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(sock, index, {{"NewSubnetMask", read_dotted(st, LAN_MASK)}});
}
int _SetIPRouter(int sock, const std::string &body, int index) {
  return set_address(sock, body, index, "NewIPRouters", ROUTER);
}
int _GetIPRoutersList(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(sock, index, {{"NewIPRouters", read_dotted(st, ROUTER)}});
}

int _SetDomainName(int sock, const std::string &body, int index) {
  std::string v;
  // A name that is too long is refused, not shortened to fit.
  if (!lan_arg(body, "NewDomainName", v, DOMAIN_FIELD)) return lan_fault(sock, 402);
  StoreBatch b;
  b.text(DOMAIN, v);
  return answer_set(sock, index, b.commit());
}
// Reads the item at its full length, so a name stored by another writer isn't cut to the 49
// characters the setter allows.
int _GetDomainName(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(sock, index, {{"NewDomainName", read_whole(st, DOMAIN)}});
}

int _SetAddressRange(int sock, const std::string &body, int index) {
  std::string lo, hi;
  unsigned char a[4], b[4];
  // Both addresses are parsed before the batch is built, so a bad maximum can't leave a new
  // minimum behind.
  if (!lan_arg(body, "NewMinAddress", lo, ADDR_FIELD) ||
      !lan_arg(body, "NewMaxAddress", hi, ADDR_FIELD) || checkIP(lo, a) != 0 || checkIP(hi, b) != 0)
    return lan_fault(sock, 402);
  StoreBatch batch;
  batch.bytes(POOL_START, a, 4);
  // Shares the batch with the pool start; two separate commits could leave a new start paired with
  // the old end if the second one failed.
  batch.bytes(POOL_END, b, 4);
  return answer_set(sock, index, batch.commit());
}
int _GetAddressRange(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(sock, index,
                              {{"NewMinAddress", read_dotted(st, POOL_START)},
                               {"NewMaxAddress", read_dotted(st, POOL_END)}});
}

// The first reserved address becomes the pool start; the DHCP server picks the change up.
int _SetReservedAddress(int sock, const std::string &body, int index) {
  std::string v;
  unsigned char a[4];
  // Only the first part is parsed and used. With "A,B" the address A is checked and stored, while
  // B has no effect on the result.
  if (!lan_arg(body, "NewReservedAddresses", v, LIST_FIELD) ||
      checkIP(split_commas(v).front(), a) != 0)
    return lan_fault(sock, 402);
  StoreBatch batch;
  batch.bytes(POOL_START, a, 4);
  // Set in the same batch as the address, so the change mark is not stored without the new pool
  // start.
  batch.number(DHCP_CHANGED, 1);
  return answer_set(sock, index, batch.commit());
}
int _DeleteReservedAddress(int sock, const std::string &, int index) { return device_log(sock, index); }
int _GetReservedAddresses(int sock, const std::string &, int index) { return device_log(sock, index); }
int _SetDHCPServerEnable(int sock, const std::string &, int index) { return device_log(sock, index); }

int _SetDNSServer(int sock, const std::string &body, int index) {
  std::string v;
  if (!lan_arg(body, "NewDNSServers", v, LIST_FIELD)) return lan_fault(sock, 402);
  std::vector<std::string> parts = split_commas(v);
  // The second address starts as zeros because it is written in any case: when one server is
  // named, these zeros overwrite whatever DNS2 held.
  unsigned char first[4], second[4] = {};
  if (checkIP(parts.front(), first) != 0) return lan_fault(sock, 402);
  // With a single part, front() and back() are the same element. The size test keeps that one
  // server from being stored in both items.
  if (parts.size() >= 2 && checkIP(parts.back(), second) != 0) return lan_fault(sock, 402);
  StoreBatch batch;
  batch.bytes(DNS1, first, 4);
  batch.bytes(DNS2, second, 4);  // one server named: the list holds that one only
  return answer_set(sock, index, batch.commit());
}

// Clears the stored servers that are named; naming none of them is an error.
int _DeleteDNSServer(int sock, const std::string &body, int index) {
  std::string v;
  if (!lan_arg(body, "NewDNSServers", v, LIST_FIELD)) return lan_fault(sock, 402);
  // The complete list is parsed before the store is looked at, so one bad address refuses the
  // request with 402 even if the others match.
  std::vector<std::array<unsigned char, 4>> named;
  for (const auto &p : split_commas(v)) {
    std::array<unsigned char, 4> b{};
    if (checkIP(p, b.data()) != 0) return lan_fault(sock, 402);
    named.push_back(b);
  }
  StoreBatch batch;
  // Remembers whether the batch received a write, which decides between committing and fault 702.
  bool any = false;
  {
    // The inner block ends the life of the read handle before commit() writes to the store.
    StoreHandle st;
    // Both items are examined, even after a match, so an address stored twice is cleared in both
    // places.
    for (unsigned csid : {DNS1, DNS2}) {
      std::array<unsigned char, 4> cur{};
      // An item that can't be read counts as not matching and is left alone.
      if (!st.bytes(csid, cur.data(), 4)) continue;
      // The comparison is made on the four parsed bytes, not on the text the caller sent.
      for (const auto &n : named)
        if (n == cur) {
          // Static storage keeps these bytes valid up to the commit() after the loops, whether the
          // batch copies them or holds the pointer.
          static const unsigned char zero[4] = {};
          batch.bytes(csid, zero, 4);
          any = true;
          // One match is enough: without the break, an address named twice would add the same
          // write twice.
          break;
        }
    }
  }
  // Suppose A and B are stored. Naming "B,C" clears DNS2 and succeeds, while naming only "C"
  // leaves the batch empty and ends here.
  if (!any) return lan_fault(sock, 702);
  return answer_set(sock, index, batch.commit());
}

int _GetDNSServers(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(sock, index, {{"NewDNSServers", dns_servers(st)}});
}

int _GetIPInterfacetNumberOfEntries(int sock, const std::string &, int index) {
  int n;
  {
    // The lock covers the count only; the answer goes out after the block, so a slow client
    // doesn't hold up other users of the model.
    std::lock_guard<std::mutex> g(model_lock);
    n = IPInterfaceTable.count();
  }
  return send_action_response(sock, index, {{"NewIPInterfaceNumberOfEntries", std::to_string(n)}});
}

int _SetIPInterface(int sock, const std::string &body, int index) {
  std::string addr, mask, type, en;
  int32_t flag = 0;
  if (!lan_arg(body, "NewIPAddress", addr, ADDR_FIELD) ||
      !lan_arg(body, "NewSubnetMask", mask, ADDR_FIELD) ||
      !lan_arg(body, "NewIPAddressingType", type, NUM_FIELD) ||
      !lan_arg(body, "NewEnable", en, NUM_FIELD))
    return lan_fault(sock, 402);
  // The addressing type must match in upper and lower case as well, so "dhcp" gets 402.
  if (checkIP(addr) != 0 || checkIP(mask) != 0 || (type != "DHCP" && type != "Static") ||
      !parse_flag(en, flag))
    return lan_fault(sock, 402);
  // Starts as 1, so an entry that isn't found takes the same path as a positive result of the
  // setter and gets 702. Negative results are kept apart as 501.
  int rc = 1;
  {
    std::lock_guard<std::mutex> g(model_lock);
    // Looked up first: the table's setter writes the store.
    if (Table_GetSpecific(IPInterfaceTable, {addr, mask})) {
      // Key fields come first, then the row with the enable flag before the type. The two getters
      // below read the row in that same order, so it can't be changed here alone.
      table_record r = {addr, mask, en, type};
      rc = IPInterfaceTable.set(IPInterfaceTable, r);
    }
  }
  if (rc < 0) return lan_fault(sock, 501);
  if (rc != 0) return lan_fault(sock, 702);
  return send_empty_response(sock, index, EmptyForm::SELF_CLOSED);
}

int _GetIPInterfaceSpecificEntry(int sock, const std::string &body, int index) {
  std::string addr, mask;
  if (!lan_arg(body, "NewIPAddress", addr, ADDR_FIELD) ||
      !lan_arg(body, "NewSubnetMask", mask, ADDR_FIELD) || checkIP(addr) != 0 ||
      checkIP(mask) != 0)
    return lan_fault(sock, 402);
  // Filled by a copy while the lock is held, because the pointer from the lookup refers into the
  // table and another thread may change it once the lock is released.
  std::vector<std::string> row;
  {
    std::lock_guard<std::mutex> g(model_lock);
    const auto *p = Table_GetSpecific(IPInterfaceTable, {addr, mask});
    if (p) row = *p;
  }
  // A row that wasn't found is still empty, so the size test covers both a missing entry and one
  // with an unexpected number of fields.
  if (row.size() != 2) return lan_fault(sock, 714);
  return send_action_response(sock, index,
                              {{"NewEnable", row[0]}, {"NewIPAddressingType", row[1]}});
}

int _GetIPInterfaceGenericEntry(int sock, const std::string &body, int index) {
  std::string arg;
  long long i = 0;
  // The upper limit is the largest 32-bit signed value, so the cast to int at the lookup keeps the
  // number intact.
  if (!lan_arg(body, "NewIPInterfaceIndex", arg, NUM_FIELD) ||
      !parse_decimal(arg, 0, 0x7fffffff, i))
    return lan_fault(sock, 402);
  // Stays empty when the index has no entry; the size test after the block turns that into 713.
  key_entry e;
  int count = 0;
  {
    std::lock_guard<std::mutex> g(model_lock);
    const key_entry *p = Table_GetGeneric(IPInterfaceTable, static_cast<int>(i));
    if (p) e = *p;
    // Taken under the same lock as the entry, so the count and the row describe the same state of
    // the table.
    count = IPInterfaceTable.count();
  }
  if (e.key.size() != 2 || e.row.size() != 2) return lan_fault(sock, 713);
  return send_action_response(sock, index,
                              {{"NewEnable", e.row[0]},
                               {"NewIPAddress", e.key[0]},
                               {"NewSubnetMask", e.key[1]},
                               {"NewIPAddressingType", e.row[1]},
                               {"NewIPInterfaceNumberOfEntries", std::to_string(count)}});
}
