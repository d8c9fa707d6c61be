/*
 * Keeps four keyed tables of text records in memory and carries their changes over to numbered
 * store items. Each table is a row_table whose function pointers choose its handlers. A handler
 * checks the record's size, writes the store where the table has items there, and then edits the
 * entries through the Table_ functions at the end. At start the init functions read the store and
 * replay it through the same add handlers with loading set, which keeps them from writing back
 * what was just read. The handlers share the entries, the loading flag and the model lists without
 * locking, so they rely on the caller holding model_lock.
 */
#include "tables.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "model.h"
#include "store.h"

namespace {
constexpr unsigned CS_COUNT = 0x940002;
// One connection instance is spread over four items at base + index: instance 3 has its name at
// 0x940403. The bases lie 0x100 apart, so an index must stay below 0x100 or it runs into the next
// field.
constexpr unsigned CS_DEST = 0x940100, CS_LINK = 0x940200, CS_TYPE = 0x940300,
                   CS_NAME = 0x940400;
// A route uses the same index under every base, and an all-zero destination marks the slot as
// free.
constexpr int FWD_SLOTS = 256;
constexpr unsigned FWD_ENABLE = 0x131000, FWD_DEST = 0x132000, FWD_MASK = 0x133000,
                   FWD_GW = 0x134000, FWD_METRIC = 0x135000, FWD_CHANGED = 0x80130002;
// A slot of this list is free while its client address is all zero.
constexpr int VS_SLOTS = 20;
constexpr unsigned VS_ENABLE = 0xC1000, VS_CLIENT = 0xC2000, VS_PORT = 0xC3000;
// A slot of this list is free while its trigger text is empty.
constexpr int SPAP_SLOTS = 8;
constexpr unsigned SPAP_ENABLE = 0x170001, SPAP_TRIGGER = 0x170011, SPAP_INCOMING = 0x170021;
// Counts the terminator, so a stored port text has at most 19 characters. Reads pass PORT_FIELD +
// 1 because text() fetches one byte less than it is given.
constexpr int PORT_FIELD = 20;

// Text that does not start with a number gives 0, and anything after the digits is ignored.
int32_t decimal(const std::string &s) { return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)); }

// Writes the address in network order, so out[0] is the first octet. On failure out is left
// untouched, and callers must not use it.
bool parse_ip(const std::string &s, unsigned char out[4]) {
  in_addr a{};
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
  std::memcpy(out, &a.s_addr, 4);
  return true;
}

std::string dotted_ip(const unsigned char b[4]) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

bool zero_ip(const unsigned char b[4]) { return !b[0] && !b[1] && !b[2] && !b[3]; }

// Needs a record that passed record_ok, since the iterators are not checked here. With 4 key and 6
// row parts, r[7] becomes row[3].
key_entry split(const row_table &t, const table_record &r) {
  key_entry e;
  e.key.assign(r.begin(), r.begin() + t.key_parts);
  e.row.assign(r.begin() + t.key_parts, r.begin() + t.key_parts + t.row_parts);
  return e;
}

// The exact size is what makes the fixed field indexes used by the handlers valid.
bool record_ok(const row_table &t, const table_record &r) {
  return static_cast<int>(r.size()) == t.key_parts + t.row_parts;
}

std::vector<std::string> key_of(const row_table &t, const table_record &r) {
  return std::vector<std::string>(r.begin(), r.begin() + t.key_parts);
}

// ---- generic operations shared by the tables ----
int gen_get_specific(row_table &t, table_record &r) {
  // The caller fills in the key parts, but the record must already have its full length because
  // the row values are written over its tail.
  if (!record_ok(t, r)) return 1;
  const auto *row = Table_GetSpecific(t, key_of(t, r));
  if (!row) return 1;
  for (int i = 0; i < t.row_parts; ++i) r[static_cast<size_t>(t.key_parts + i)] = (*row)[static_cast<size_t>(i)];
  return 0;
}

// Replaces whatever the record held, so it needs no size check. The index is a position in the
// entries and shifts down when an earlier entry is deleted.
int gen_get_generic(row_table &t, int index, table_record &r) {
  const key_entry *e = Table_GetGeneric(t, index);
  if (!e) return 1;
  r = e->key;
  r.insert(r.end(), e->row.begin(), e->row.end());
  return 0;
}

int gen_add(row_table &t, table_record &r) {
  if (!record_ok(t, r)) return 1;
  return Table_Add(t, split(t, r));
}
int gen_del(row_table &t, table_record &r) {
  if (!record_ok(t, r)) return 1;
  return Table_Delete(t, key_of(t, r));
}
int gen_set(row_table &t, table_record &r) {
  if (!record_ok(t, r)) return 1;
  return Table_Set(t, split(t, r));
}

// ---- connection services ----
enum { CS_SERVICE, CS_DEVICE, CS_DESTADDR, CS_LINKTYPE, CS_CONNTYPE, CS_NAMEIDX };

// The tests go from narrow to broad, so their order matters. "IP_Bridged" over "EoA" is caught as
// an IP connection before the wider bridged test would make it a PPP one, while "Unconfigured"
// over "EoA" matches nothing and gives null.
const char *choose_service(const std::string &conn, const std::string &link) {
  if (conn == "IP_Routed" && (link == "EoA" || link == "IPoA" || link == "CIP"))
    return "WANIPConnection";
  if (conn == "IP_Bridged" && link == "EoA") return "WANIPConnection";
  if ((conn.find("Bridged") != std::string::npos || conn != "Unconfigured") && link == "EoA")
    return "WANPPPConnection";
  if (link == "PPPoA" || link == "PPPoE") return "WANPPPConnection";
  return nullptr;
}

// The caller supplies the device, connection type and name. The service key, destination and link
// type are filled in here from the matched device and the service that Add_Service registers, and
// the caller sees them in r.
int cs_add(row_table &t, table_record &r) {
  if (!record_ok(t, r)) return 1;
  // An empty service text is not a duplicate, because the real key is only made further down.
  if (Table_GetSpecific(t, key_of(t, r)) && !r[CS_SERVICE].empty()) return 1;
  const CDeviceEntry *cd = nullptr;
  // The first device whose ref occurs anywhere in the device text is taken, so the order of
  // C_DeviceList decides between several matches.
  for (const auto &c : C_DeviceList)
    if (r[CS_DEVICE].find(c.ref) != std::string::npos) {
      cd = &c;
      break;
    }
  if (!cd) return 1;
  const char *svc = choose_service(r[CS_CONNTYPE], cd->link);
  if (!svc) {
    std::printf("Forbidden combination of ConnectionType and LinkType:\n %s\n%s\n",
                r[CS_CONNTYPE].c_str(), cd->link.c_str());
    return 1;
  }
  std::string dest = cd->dest, link = cd->link;
  // A ref has the form name:number, so "dev:2" gives device "dev" and instance 2.
  size_t colon = cd->ref.find(':');
  std::string dev = cd->ref.substr(0, colon);
  int inst = static_cast<int>(std::strtol(cd->ref.c_str() + colon + 1, nullptr, 10));
  // The limits are the stored widths of 32 and 20 less the terminator. Checking before Add_Service
  // means an overlong text is refused with nothing registered.
  if (r[CS_NAMEIDX].size() > 31 || r[CS_CONNTYPE].size() > 19) return 1;
  if (Add_Service(svc, dev, inst) <= 0) return 1;
  // Relies on Add_Service placing its new entry at the end of the array.
  const AdvEntry &last = UPNP_DEVICE_ARRAY.back();
  r[CS_SERVICE] = last.servtype + "," + last.udn;
  r[CS_DESTADDR] = dest;
  r[CS_LINKTYPE] = link;
  if (Table_GetSpecific(t, key_of(t, r))) return 1;
  // While loading, the instance is already in the store; writing it again would append a copy at
  // each start.
  if (!t.loading) {
    StoreHandle st;
    // The old count is the index of the new instance: with 2 stored, the texts go to index 2 and
    // the count becomes 3. The count is written last, so a load does not reach the instance before
    // that point.
    int n = st.number(CS_COUNT, 0);
    if (n < 0) n = 0;
    st.put_text_z(CS_DEST + static_cast<unsigned>(n), dest, 30);
    st.put_text_z(CS_LINK + static_cast<unsigned>(n), link, 20);
    st.put_text_z(CS_TYPE + static_cast<unsigned>(n), r[CS_CONNTYPE], 20);
    st.put_text_z(CS_NAME + static_cast<unsigned>(n), r[CS_NAMEIDX], 32);
    st.put_number(CS_COUNT, n + 1);
  }
  return Table_Add(t, split(t, r));
}

int cs_del(row_table &t, table_record &r) {
  if (!record_ok(t, r)) return 1;
  const auto *row = Table_GetSpecific(t, key_of(t, r));
  if (!row) return 1;
  // A row has no key part, so its indexes are one lower than the record's: the name is r[5] but
  // row[4].
  std::string name = (*row)[CS_NAMEIDX - 1];
  {
    StoreHandle st;
    int count = st.number(CS_COUNT, 0);
    // The stored instance is found by name because the service key is made at run time and is not
    // in the store. The 0x100 bound keeps the ids inside each field's range.
    for (int n = 0; n < count && n < 0x100; ++n) {
      if (st.text(CS_NAME + static_cast<unsigned>(n), 32) != name) continue;
      // Keep the stored instances dense: the last one moves into the freed place, so the
      // next add (written at index = count) cannot overwrite a live instance.
      int last = count - 1;
      const unsigned bases[4] = {CS_DEST, CS_LINK, CS_TYPE, CS_NAME};
      const int widths[4] = {30, 20, 20, 32};
      for (int k = 0; k < 4; ++k) {
        // With 4 instances and n = 1, instance 3 is copied to 1, then 3 is blanked and the count
        // becomes 3. When n is already the last one there is nothing to move.
        if (n != last)
          st.put_text_z(bases[k] + static_cast<unsigned>(n),
                        st.text(bases[k] + static_cast<unsigned>(last), widths[k]), widths[k]);
        st.put_text_z(bases[k] + static_cast<unsigned>(last), "", widths[k]);
      }
      st.put_number(CS_COUNT, last);
      break;
    }
  }
  return Table_Delete(t, key_of(t, r));
}

// Each stored instance first becomes a device in the model, and the table's add handler then
// registers the service on it. The device must exist first because cs_add looks it up in
// C_DeviceList.
void init_ConnectionServiceTable() {
  row_table &t = ConnectionServiceTable;
  t.loading = true;
  StoreHandle st;
  int count = st.number(CS_COUNT, 0);
  // No more instances than the model can take, whatever the stored count says.
  if (count > MAX_C_DEVICE_CAP) count = MAX_C_DEVICE_CAP;
  for (int n = 0; n < count; ++n) {
    std::string dest = st.text(CS_DEST + static_cast<unsigned>(n), 31);
    std::string link = st.text(CS_LINK + static_cast<unsigned>(n), 20);
    std::string type = st.text(CS_TYPE + static_cast<unsigned>(n), 20);
    std::string name = st.text(CS_NAME + static_cast<unsigned>(n), 32);
    if (name.empty() && link.empty()) continue;  // a freed instance
    if (Add_C_Device(dest, link) < 0) break;
    const AdvEntry &last = UPNP_DEVICE_ARRAY.back();
    // The service key, address and link type stay empty here because cs_add fills them in from the
    // device.
    table_record r = {"", last.devtype + "," + last.udn, "", "", type, name};
    t.add(t, r);
  }
  t.loading = false;
}

// ---- static routes ----
enum { F_DEST, F_MASK, F_SRC, F_SRCMASK, F_ENABLE, F_STATUS, F_TYPE, F_GW, F_IF, F_METRIC };

// The store slot of a route: destination and mask both match.
int fwd_find(const StoreHandle &st, const unsigned char dest[4], const unsigned char mask[4]) {
  for (int i = 0; i < FWD_SLOTS; ++i) {
    unsigned char d[4], m[4];
    st.bytes(FWD_DEST + static_cast<unsigned>(i), d, 4);
    // A free slot is skipped before the compare, so an all-zero destination is never found.
    if (zero_ip(d) || std::memcmp(d, dest, 4) != 0) continue;
    st.bytes(FWD_MASK + static_cast<unsigned>(i), m, 4);
    if (std::memcmp(m, mask, 4) == 0) return i;
  }
  return -1;
}

// A route's items in one transaction with the changed flag: no half route is ever stored.
bool fwd_write(const StoreHandle &st, int i, const unsigned char d[4], const unsigned char m[4],
               const unsigned char g[4], int32_t enable, int32_t metric) {
  unsigned u = static_cast<unsigned>(i);
  StoreBatch b;
  b.number(FWD_ENABLE + u, enable);
  b.bytes(FWD_DEST + u, d, 4);
  b.bytes(FWD_MASK + u, m, 4);
  b.bytes(FWD_GW + u, g, 4);
  b.number(FWD_METRIC + u, metric);
  b.number(FWD_CHANGED, 1, 1);
  return b.commit(st);
}

// Destination and mask must parse or nothing is written. A gateway text that does not parse, such
// as an empty one, is stored as 0.0.0.0.
bool fwd_write(const StoreHandle &st, int i, const table_record &r) {
  unsigned char d[4], m[4], g[4];
  if (!parse_ip(r[F_DEST], d) || !parse_ip(r[F_MASK], m)) return false;
  if (!parse_ip(r[F_GW], g)) std::memset(g, 0, 4);
  return fwd_write(st, i, d, m, g, decimal(r[F_ENABLE]), decimal(r[F_METRIC]));
}

// The table changes only once the store has taken the change: -1 when it has not.
int fwd_add(row_table &t, table_record &r) {
  if (!record_ok(t, r) || Table_GetSpecific(t, key_of(t, r))) return 1;
  if (!t.loading) {
    unsigned char d[4], m[4];
    // A zero destination would leave the slot looking free, and the next add would overwrite it.
    if (!parse_ip(r[F_DEST], d) || !parse_ip(r[F_MASK], m) || zero_ip(d)) return 1;
    StoreHandle st;
    // Without this check the reads below would leave zeros and slot 0 would pass for a free one.
    if (!st.ok()) return -1;
    int slot = -1;
    // Takes the lowest free slot, so one freed by a delete is used again before higher ones.
    for (int i = 0; i < FWD_SLOTS && slot < 0; ++i) {
      unsigned char x[4];
      st.bytes(FWD_DEST + static_cast<unsigned>(i), x, 4);
      if (zero_ip(x)) slot = i;
    }
    if (slot < 0) return 1;
    if (!fwd_write(st, slot, r)) return -1;
  }
  return Table_Add(t, split(t, r));
}

// Clearing the destination frees the slot for fwd_add. A route with no slot in the store is only
// taken out of the table.
int fwd_del(row_table &t, table_record &r) {
  if (!record_ok(t, r) || !Table_GetSpecific(t, key_of(t, r))) return 1;
  unsigned char d[4], m[4];
  if (parse_ip(r[F_DEST], d) && parse_ip(r[F_MASK], m)) {
    StoreHandle st;
    if (!st.ok()) return -1;
    int i = fwd_find(st, d, m);
    const unsigned char z[4] = {};
    if (i >= 0 && !fwd_write(st, i, z, z, z, 0, 0)) return -1;
  }
  return Table_Delete(t, key_of(t, r)) == 0 ? 0 : 1;
}

// The key cannot change here, so destination and mask still lead to the route's slot and the new
// values are written over it.
int fwd_set(row_table &t, table_record &r) {
  if (!record_ok(t, r) || !Table_GetSpecific(t, key_of(t, r))) return 1;
  unsigned char d[4], m[4];
  if (parse_ip(r[F_DEST], d) && parse_ip(r[F_MASK], m)) {
    StoreHandle st;
    if (!st.ok()) return -1;
    int i = fwd_find(st, d, m);
    if (i >= 0 && !fwd_write(st, i, r)) return -1;
  }
  return Table_Set(t, split(t, r));
}

void init_ForwardingTable() {
  row_table &t = ForwardingTable;
  t.loading = true;
  StoreHandle st;
  // Every used slot is loaded: a slot freed by a delete does not hide the routes after it.
  for (int i = 0; i < FWD_SLOTS; ++i) {
    unsigned u = static_cast<unsigned>(i);
    unsigned char d[4], m[4], g[4];
    st.bytes(FWD_DEST + u, d, 4);
    if (zero_ip(d)) continue;
    st.bytes(FWD_MASK + u, m, 4);
    st.bytes(FWD_GW + u, g, 4);
    // The store holds one enable number, which serves as both Enable and Status. It has no source
    // address or type, so those columns get fixed texts.
    std::string en = std::to_string(st.number(FWD_ENABLE + u, 0));
    table_record r = {dotted_ip(d), dotted_ip(m), "0.0.0.0", "0.0.0.0", en, en, "Host",
                      dotted_ip(g), "", std::to_string(st.number(FWD_METRIC + u, 0))};
    t.add(t, r);
  }
  t.loading = false;
}

// ---- LAN IP interface ----
int ipif_set(row_table &t, table_record &r) {
  // Of this record only the addressing type goes to the store: "DHCP" is written as 1 and any
  // other text as 0. A store that did not open also gives -1, through put_number.
  if (!record_ok(t, r) || !Table_GetSpecific(t, key_of(t, r))) return 1;
  StoreHandle st;
  if (st.put_number(0x30001, r[3] == "DHCP" ? 1 : 0) != 0) return -1;
  return Table_Set(t, split(t, r));
}

void init_IPInterfaceTable() {
  row_table &t = IPInterfaceTable;
  StoreHandle st;
  unsigned char a[4], m[4];
  // bytes() clears its buffer first, so an address missing from the store is listed as 0.0.0.0.
  st.bytes(0x10004, a, 4);
  st.bytes(0x10005, m, 4);
  table_record r = {dotted_ip(a), dotted_ip(m), "1",
                    st.number(0x30001, 0) != 0 ? "DHCP" : "Static"};
  t.loading = true;
  t.add(t, r);
  t.loading = false;
}

// ---- port mappings ----
enum { P_REMOTE, P_EXT, P_PROTO, P_ENABLED, P_LEASE, P_INT, P_CLIENT, P_DESC };

bool is_spap(const table_record &r) { return r[P_CLIENT] == "0.0.0.0"; }

// Ports are compared as text, so "80" does not match "080".
int vs_find(const StoreHandle &st, const std::string &port) {
  for (int i = 0; i < VS_SLOTS; ++i) {
    unsigned char c[4];
    st.bytes(VS_CLIENT + static_cast<unsigned>(i), c, 4);
    if (!zero_ip(c) && st.text(VS_PORT + static_cast<unsigned>(i), PORT_FIELD + 1) == port)
      return i;
  }
  return -1;
}
// The empty port is excluded because it would otherwise match the first free slot.
int spap_find(const StoreHandle &st, const std::string &port) {
  for (int i = 0; i < SPAP_SLOTS; ++i)
    if (st.text(SPAP_TRIGGER + static_cast<unsigned>(i), PORT_FIELD + 1) == port && !port.empty())
      return i;
  return -1;
}

// The items of one rule are written as one transaction: a failed write leaves no half rule.
bool pm_write(const StoreHandle &st, const table_record &r, int slot) {
  // The slot must be one of the list that is_spap selects for r. The batch items only point at the
  // local texts and numbers, which therefore have to live until the batch call returns.
  unsigned u = static_cast<unsigned>(slot);
  int32_t enabled = decimal(r[P_ENABLED]);
  if (is_spap(r)) {
    std::string trig = r[P_EXT].substr(0, PORT_FIELD - 1), in = r[P_INT].substr(0, PORT_FIELD - 1);
    cfstore_item items[] = {{SPAP_ENABLE + u, &enabled, 4, 0},
                            {SPAP_TRIGGER + u, trig.c_str(), static_cast<int>(trig.size() + 1), 0},
                            {SPAP_INCOMING + u, in.c_str(), static_cast<int>(in.size() + 1), 0}};
    return st.ok() && cfstore_write_batch(st.handle(), items, 3) == 0;
  }
  unsigned char c[4];
  if (!parse_ip(r[P_CLIENT], c)) return false;
  std::string port = r[P_EXT].substr(0, PORT_FIELD - 1);
  cfstore_item items[] = {{VS_PORT + u, port.c_str(), static_cast<int>(port.size() + 1), 0},
                          {VS_CLIENT + u, c, 4, 0},
                          {VS_ENABLE + u, &enabled, 4, 0}};
  return st.ok() && cfstore_write_batch(st.handle(), items, 3) == 0;
}

// Writes the values that mark a slot as free, an empty trigger or a zero client, and clears the
// other fields along with them.
bool pm_erase(const StoreHandle &st, bool spap, int slot) {
  unsigned u = static_cast<unsigned>(slot);
  unsigned char z[4] = {};
  int32_t zero = 0;
  const char empty[1] = {'\0'};
  cfstore_item vs[] = {{VS_PORT + u, empty, 1, 0}, {VS_CLIENT + u, z, 4, 0}, {VS_ENABLE + u, &zero, 4, 0}};
  cfstore_item sp[] = {{SPAP_ENABLE + u, &zero, 4, 0},
                       {SPAP_TRIGGER + u, empty, 1, 0},
                       {SPAP_INCOMING + u, empty, 1, 0}};
  return st.ok() && cfstore_write_batch(st.handle(), spap ? sp : vs, 3) == 0;
}

// Applies a new mapping to the store: 0 written, 1 refused, -1 the store failed.
int pm_store_add(const table_record &r) {
  // A port of 20 or more characters is refused instead of cut, since the cut text in the store
  // would no longer match the entry's key when it is looked up later.
  if (r[P_EXT].size() >= static_cast<size_t>(PORT_FIELD) ||
      r[P_INT].size() >= static_cast<size_t>(PORT_FIELD) || r[P_EXT].empty())
    return 1;
  // No separate check for an open store is needed: the first slot then reads as free, pm_write
  // fails and the answer is -1.
  StoreHandle st;
  if (is_spap(r)) {
    for (int i = 0; i < SPAP_SLOTS; ++i)
      if (st.text(SPAP_TRIGGER + static_cast<unsigned>(i), PORT_FIELD + 1).empty())
        return pm_write(st, r, i) ? 0 : -1;
    std::printf("Error: SPAP is full \n");
    return 1;
  }
  // This list stores a single port for both sides, so a mapping from 8080 to 80 cannot be kept and
  // is refused.
  if (r[P_EXT] != r[P_INT]) return 1;
  unsigned char c[4];
  if (!parse_ip(r[P_CLIENT], c) || zero_ip(c)) return 1;
  for (int i = 0; i < VS_SLOTS; ++i) {
    unsigned char x[4];
    st.bytes(VS_CLIENT + static_cast<unsigned>(i), x, 4);
    if (zero_ip(x)) return pm_write(st, r, i) ? 0 : -1;
  }
  std::printf("Error: portFW is full \n");
  return 1;
}

// 0 added, 1 refused, -1 the store failed (the table is unchanged).
int pm_add(row_table &t, table_record &r) {
  if (!record_ok(t, r) || Table_GetSpecific(t, key_of(t, r))) return 1;
  // The store comes first, so a full list or a failed write leaves no entry behind. While loading,
  // the rule is already stored and only the table is filled.
  if (!t.loading) {
    int rc = pm_store_add(r);
    if (rc != 0) return rc;
  }
  return Table_Add(t, split(t, r));
}

// The stored rule of an entry, looked up in the list of the entry's own kind.
int pm_find(const StoreHandle &st, const std::vector<std::string> &row, const std::string &ext,
            bool &spap) {
  // Rows start after the three key parts, so the client, r[6] in a record, is row[3].
  spap = row[P_CLIENT - 3] == "0.0.0.0";
  return spap ? spap_find(st, ext) : vs_find(st, ext);
}

int pm_del(row_table &t, table_record &r) {
  if (!record_ok(t, r)) return 1;
  const auto *row = Table_GetSpecific(t, key_of(t, r));
  if (!row) return 1;
  {
    StoreHandle st;
    bool spap = false;
    int slot = pm_find(st, *row, r[P_EXT], spap);
    // A rule the store still holds stays listed: the gateway still applies it.
    if (slot >= 0 && !pm_erase(st, spap, slot)) return -1;
  }
  return Table_Delete(t, key_of(t, r));
}

// The old row tells which list holds the rule now and the new record tells which list it belongs
// in. The same kind is rewritten in its slot, and a different kind is moved.
int pm_set(row_table &t, table_record &r) {
  if (!record_ok(t, r)) return 1;
  const auto *row = Table_GetSpecific(t, key_of(t, r));
  if (!row) return 1;
  {
    StoreHandle st;
    bool spap = false;
    int slot = pm_find(st, *row, r[P_EXT], spap);
    if (slot >= 0 && spap == is_spap(r)) {
      if (!spap && r[P_EXT] != r[P_INT]) return 1;
      if (!pm_write(st, r, slot)) return 1;
    } else if (slot >= 0) {
      // The mapping changes kind: its rule moves to the other list.
      if (pm_store_add(r) != 0) return 1;
      // The new rule is stored by now. Erasing the old one last means that a refused or failed add
      // leaves it as it was.
      if (!pm_erase(st, spap, slot)) return -1;
    }
  }
  return Table_Set(t, split(t, r));
}

void import_CSID_SPAPRule(row_table &t, const StoreHandle &st) {
  for (int i = 0; i < SPAP_SLOTS; ++i) {
    unsigned u = static_cast<unsigned>(i);
    std::string trig = st.text(SPAP_TRIGGER + u, PORT_FIELD + 1);
    if (trig.empty()) continue;
    table_record r = {"0.0.0.0", trig, "Both", std::to_string(st.number(SPAP_ENABLE + u, 0)),
                      "0", st.text(SPAP_INCOMING + u, PORT_FIELD + 1), "0.0.0.0",
                      "Special Application"};
    t.add(t, r);
  }
}

void import_CSID_FWRule(row_table &t, const StoreHandle &st) {
  for (int i = 0; i < VS_SLOTS; ++i) {
    unsigned u = static_cast<unsigned>(i);
    unsigned char c[4];
    st.bytes(VS_CLIENT + u, c, 4);
    if (zero_ip(c)) continue;  // a freed slot; later rules still load
    std::string port = st.text(VS_PORT + u, PORT_FIELD + 1);
    if (port.empty()) continue;
    // The single stored port fills both the external and the internal column, which keeps them
    // equal as pm_store_add requires.
    table_record r = {"0.0.0.0", port, "Both", std::to_string(st.number(VS_ENABLE + u, 0)),
                      "0", port, dotted_ip(c), "Virtual Server"};
    t.add(t, r);
  }
}

void init_PortMappingTable() {
  row_table &t = PortMappingTable;
  t.loading = true;
  StoreHandle st;
  import_CSID_SPAPRule(t, st);
  import_CSID_FWRule(t, st);
  t.loading = false;
}
}  // namespace

void sync_PortMappingTable() {
  row_table &t = PortMappingTable;
  StoreHandle st;
  // With the store closed no lookup would succeed, and the loop below would drop every entry.
  if (!st.ok()) return;
  // Entries whose rule is gone leave; the others take the rule's client and state.
  for (auto it = t.entries.begin(); it != t.entries.end();) {
    bool spap = false;
    // The entry's own client text chooses the list, so a port present in both lists is matched to
    // the rule of the same kind.
    int slot = pm_find(st, it->row, it->key[P_EXT], spap);
    if (slot < 0) {
      it = t.entries.erase(it);
      continue;
    }
    unsigned u = static_cast<unsigned>(slot);
    std::vector<std::string> &row = it->row;
    row[P_ENABLED - 3] = std::to_string(st.number((spap ? SPAP_ENABLE : VS_ENABLE) + u, 0));
    if (!spap) {
      // vs_find passes over slots with a zero client, so the address read here does not turn the
      // entry into the other kind.
      unsigned char c[4];
      st.bytes(VS_CLIENT + u, c, 4);
      row[P_CLIENT - 3] = dotted_ip(c);
    }
    ++it;
  }
  // Rules without an entry join as they would at start.
  row_table stored{t.key_parts, t.row_parts, {}, true, t.add, t.del, t.get_specific,
                   t.get_generic, t.set};
  // The scratch table starts empty with loading set and borrows the handlers of the real one, so
  // the imports run through pm_add without writing to the store or touching t.
  import_CSID_SPAPRule(stored, st);
  import_CSID_FWRule(stored, st);
  for (key_entry &e : stored.entries) {
    // Compared by port and kind, not by full key: an entry for port 80 with protocol "TCP" already
    // stands for the imported rule, whose protocol reads "Both".
    bool spap = e.row[P_CLIENT - 3] == "0.0.0.0", listed = false;
    for (const key_entry &x : t.entries)
      listed = listed || (x.key[P_EXT] == e.key[P_EXT] && (x.row[P_CLIENT - 3] == "0.0.0.0") == spap);
    // Goes straight to Table_Add, since pm_add would store the rule a second time.
    if (!listed) Table_Add(t, std::move(e));
  }
}

// The two counts must agree with the record enums: 1 + 5 covers CS_SERVICE to CS_NAMEIDX, 4 + 6
// the route fields and 3 + 5 the port mapping fields. A changed enum needs its counts changed too.
row_table ConnectionServiceTable{1, 5, {}, false, cs_add, cs_del, gen_get_specific,
                                 gen_get_generic, gen_set};
row_table ForwardingTable{4, 6, {}, false, fwd_add, fwd_del, gen_get_specific, gen_get_generic,
                          fwd_set};
row_table IPInterfaceTable{2, 2, {}, false, gen_add, gen_del, gen_get_specific, gen_get_generic,
                           ipif_set};
row_table PortMappingTable{3, 5, {}, false, pm_add, pm_del, gen_get_specific, gen_get_generic,
                           pm_set};

// Compares exact texts, case included, so "TCP" and "tcp" are different keys.
bool key_compare(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  return a == b;
}

// Keys stay unique because a second entry with the same key is refused here. New entries go to the
// end, which leaves existing indexes unchanged.
int Table_Add(row_table &t, key_entry e) {
  for (const auto &x : t.entries)
    if (key_compare(x.key, e.key)) return 1;
  t.entries.push_back(std::move(e));
  return 0;
}

int Table_Delete(row_table &t, const std::vector<std::string> &key) {
  for (auto it = t.entries.begin(); it != t.entries.end(); ++it)
    if (key_compare(it->key, key)) {
      t.entries.erase(it);
      return 0;
    }
  return 1;
}

// The pointer leads into the entries and can dangle after an add or delete, so use it before
// changing the table.
const std::vector<std::string> *Table_GetSpecific(const row_table &t,
                                                  const std::vector<std::string> &key) {
  for (const auto &x : t.entries)
    if (key_compare(x.key, key)) return &x.row;
  return nullptr;
}

const key_entry *Table_GetGeneric(const row_table &t, int index) {
  if (index < 0 || index >= t.count()) return nullptr;
  return &t.entries[static_cast<size_t>(index)];
}

// The keys are equal, so replacing the whole entry changes only its row and keeps its position.
int Table_Set(row_table &t, key_entry e) {
  for (auto &x : t.entries)
    if (key_compare(x.key, e.key)) {
      x = std::move(e);
      return 0;
    }
  return 1;
}

void clear_tables() {
  for (row_table *t : {&ConnectionServiceTable, &ForwardingTable, &IPInterfaceTable,
                       &PortMappingTable})
    t->entries.clear();
}

void init_tables() {
  // Held for the whole load, so others that take the lock do not see half-filled tables. A caller
  // that already holds it must not come here, as std::mutex cannot be locked twice by one thread.
  std::lock_guard<std::mutex> g(model_lock);
  // Rows left from an earlier load would make the adds below fail as duplicates.
  clear_tables();
  init_ForwardingTable();
  init_IPInterfaceTable();
  init_ConnectionServiceTable();
  init_PortMappingTable();
}
