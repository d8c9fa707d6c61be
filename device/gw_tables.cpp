// Tables whose rows the device keeps in the store: static routes, port mappings and LAN hosts.
// Rows sit in the LAN daemon's slot lists, so a rule added from either side is seen by both.
// Instance n is slot n - 1. A row added from here is marked in use by an item of the device's
// own group until it carries an address, since the LAN daemon takes a slot without an address
// for a free one.
#include <cstring>

#include "gwdevice.h"

namespace {

constexpr int ROUTE_SLOTS = 32;
constexpr int RULE_SLOTS = 20;  // the Virtual Server list
constexpr int HOST_SLOTS = 32;

// Static routes (group 0x0013) and the device's own route values (group 0x00A1).
constexpr unsigned ROUTE_ENABLE = 0x131000, ROUTE_DEST = 0x132000, ROUTE_MASK = 0x133000,
                   ROUTE_GATEWAY = 0x134000, ROUTE_METRIC = 0x135000;
constexpr unsigned ROUTE_IN_USE = 0x00A10100;
constexpr unsigned ROUTE_OWN[] = {0x00A10100, 0x00A10200, 0x00A10300, 0x00A10400};
// Virtual Server rules (group 0x000C) and the device's own rule values (group 0x00A2).
constexpr unsigned RULE_ENABLE = 0xC1000, RULE_CLIENT = 0xC2000, RULE_PORT = 0xC3000;
constexpr unsigned RULE_IN_USE = 0x00A20100;
constexpr unsigned RULE_OWN[] = {0x00A20100, 0x00A20200, 0x00A20300, 0x00A20400, 0x00A20500};
// LAN hosts as the DHCP server publishes them (group 0x80A3): a row exists while it has a MAC.
constexpr unsigned HOST_MAC = 0x80A30200;

bool nonzero_address(const gw::store &s, unsigned csid) {
  auto v = s.get(csid);
  if (!v) return false;
  for (unsigned char c : *v) {
    if (c != 0) return true;
  }
  return false;
}

bool route_used(const gw::store &s, int slot) {
  return s.number(ROUTE_IN_USE + slot).value_or(0) != 0 || nonzero_address(s, ROUTE_DEST + slot);
}

bool rule_used(const gw::store &s, int slot) {
  return s.number(RULE_IN_USE + slot).value_or(0) != 0 || nonzero_address(s, RULE_CLIENT + slot);
}

bool host_used(const gw::store &s, int slot) {
  auto v = s.get(HOST_MAC + slot);
  return v && v->size() == 6;
}

// Writes at most `capacity` instance numbers: rows beyond what the agent's table holds stay in
// the store and are left out, with a line in the device log.
int list(int *instances, int capacity, int slots, bool (*used)(const gw::store &, int),
         bool active = true) {
  if (instances == nullptr || capacity < 0) return -1;
  gw::store s;
  if (!s.ok()) return -1;
  int n = 0;
  for (int slot = 0; active && slot < slots; ++slot) {
    if (!used(s, slot)) continue;
    if (n == capacity) {
      gw::device_log("more rows than the table's %d instances, row %d and after left out", capacity,
                     slot + 1);
      break;
    }
    instances[n++] = slot + 1;
  }
  return 0;
}

int count(const gw::store &s, int slots, bool (*used)(const gw::store &, int)) {
  int n = 0;
  for (int slot = 0; slot < slots; ++slot) n += used(s, slot) ? 1 : 0;
  return n;
}

const unsigned char ZERO_ADDRESS[4] = {};

int clear_route(gw::store &s, int slot) {
  uint32_t zero = 0;
  bool ok = s.put(ROUTE_ENABLE + slot, &zero, 4) && s.put(ROUTE_DEST + slot, ZERO_ADDRESS, 4) &&
            s.put(ROUTE_MASK + slot, ZERO_ADDRESS, 4) &&
            s.put(ROUTE_GATEWAY + slot, ZERO_ADDRESS, 4) && s.put(ROUTE_METRIC + slot, &zero, 4);
  for (unsigned own : ROUTE_OWN) ok = s.erase(own + slot) && ok;
  s.put_number(gw::CSID_ROUTES_CHANGED, 1);
  return ok ? 0 : -1;
}

int clear_rule(gw::store &s, int slot) {
  bool ok = s.put_text(RULE_PORT + slot, "", true) && s.put(RULE_CLIENT + slot, ZERO_ADDRESS, 4) &&
            s.put_number(RULE_ENABLE + slot, 0);
  for (unsigned own : RULE_OWN) ok = s.erase(own + slot) && ok;
  return ok ? 0 : -1;
}

// Operation 0 adds a row (the new instance number goes to *value); 1 deletes instance *value.
int table_op(int op, void *value, const int *locate, int level, int slots,
             bool (*used)(const gw::store &, int), int (*clear)(gw::store &, int),
             unsigned in_use, bool active) {
  if (value == nullptr) return -1;
  int *number = static_cast<int *>(value);
  gw::store s;
  if (!s.ok() || !active) return -1;
  if (op == 0) {
    for (int slot = 0; slot < slots; ++slot) {
      if (used(s, slot)) continue;
      if (clear(s, slot) != 0 || !s.put_number(in_use + slot, 1)) return -1;
      *number = slot + 1;
      return 0;
    }
    return -1;  // full
  }
  if (op != 1) return -1;
  int n = *number;
  if (locate != nullptr && locate[level] != n) return -1;
  if (n < 1 || n > slots || !used(s, n - 1)) return -1;
  return clear(s, n - 1);
}

bool ip_active() {
  gw::store s;
  return !gw::ppp_active(s);
}

}  // namespace

namespace gw {

int forward_count(const store &s) { return count(s, ROUTE_SLOTS, route_used); }
int host_count(const store &s) { return count(s, HOST_SLOTS, host_used); }
int port_mapping_count(const store &s) { return count(s, RULE_SLOTS, rule_used); }
bool route_enabled(const store &s, int slot) {
  return slot >= 0 && slot < ROUTE_SLOTS && s.number(ROUTE_ENABLE + slot).value_or(0) != 0;
}

}  // namespace gw

// Layer3Forwarding.Forwarding: the platform's static routes.
GW_EXPORT int gw_fwd_list(int *instances, int *, int capacity) {
  return list(instances, capacity, ROUTE_SLOTS, route_used);
}
GW_EXPORT int gw_fwd_obj(int op, void *value, int *locate) {
  return table_op(op, value, locate, 0, ROUTE_SLOTS, route_used, clear_route, ROUTE_IN_USE, true);
}
// Device.Routing.Router.1.IPv4Forwarding: the same routes, one row number further down the path.
GW_EXPORT int gw2_fwd_obj(int op, void *value, int *locate) {
  return table_op(op, value, locate, 1, ROUTE_SLOTS, route_used, clear_route, ROUTE_IN_USE, true);
}

// Port mappings are the rules of the active WAN connection: the IP connection's table lists
// them while the WAN type is not PPP, the PPP connection's while it is.
GW_EXPORT int gw_ipmap_list(int *instances, int *, int capacity) {
  return list(instances, capacity, RULE_SLOTS, rule_used, ip_active());
}
GW_EXPORT int gw_ipmap_obj(int op, void *value, int *locate) {
  return table_op(op, value, locate, 3, RULE_SLOTS, rule_used, clear_rule, RULE_IN_USE, ip_active());
}
GW_EXPORT int gw_pppmap_list(int *instances, int *, int capacity) {
  return list(instances, capacity, RULE_SLOTS, rule_used, !ip_active());
}
GW_EXPORT int gw_pppmap_obj(int op, void *value, int *locate) {
  return table_op(op, value, locate, 3, RULE_SLOTS, rule_used, clear_rule, RULE_IN_USE, !ip_active());
}

// Device.NAT.PortMapping: every rule, whatever the WAN connection is.
GW_EXPORT int gw2_natmap_list(int *instances, int *, int capacity) {
  return list(instances, capacity, RULE_SLOTS, rule_used);
}
GW_EXPORT int gw2_natmap_obj(int op, void *value, int *locate) {
  return table_op(op, value, locate, 0, RULE_SLOTS, rule_used, clear_rule, RULE_IN_USE, true);
}

// LANDevice.Hosts.Host: rows come from the DHCP server; the ACS cannot add or delete them.
GW_EXPORT int gw_host_list(int *instances, int *, int capacity) {
  return list(instances, capacity, HOST_SLOTS, host_used);
}
