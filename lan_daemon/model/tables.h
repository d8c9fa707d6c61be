// Keyed row tables mirrored from the store: connection services, static routes, LAN IP
// interfaces and port mappings. Every operation, its store write-back and the model change it
// makes run under model_lock, which the caller holds.
#pragma once

#include <string>
#include <vector>

// The argument of the five operations: texts in the table's fixed record order.
using table_record = std::vector<std::string>;

struct key_entry {
  std::vector<std::string> key;
  std::vector<std::string> row;
};

struct row_table {
  int key_parts;
  int row_parts;
  std::vector<key_entry> entries;  // insertion order
  bool loading = false;
  int (*add)(row_table &, table_record &);
  int (*del)(row_table &, table_record &);
  int (*get_specific)(row_table &, table_record &);
  int (*get_generic)(row_table &, int, table_record &);
  int (*set)(row_table &, table_record &);
  int count() const { return static_cast<int>(entries.size()); }
};

extern row_table ConnectionServiceTable;  // WANConnectionService | WANConnectionDevice,
                                          // DestinationAddress, LinkType, ConnectionType, Name
extern row_table ForwardingTable;  // DestIPAddress, DestSubnetMask, SourceIPAddress,
                                   // SourceSubnetMask | Enable, Status, Type, GatewayIPAddress,
                                   // Interface, ForwardingMetric
extern row_table IPInterfaceTable;  // IPAddress, SubnetMask | Enable, IPAddressingType
extern row_table PortMappingTable;  // RemoteHost, ExternalPort, PortMappingProtocol | Enabled,
                                    // LeaseDuration, InternalPort, InternalClient,
                                    // PortMappingDescription
                                    // add, del and set answer -1 when the store write failed
                                    // (the entry is then unchanged)

// Generic operations on entries: 0 done, 1 refused or not found.
bool key_compare(const std::vector<std::string> &a, const std::vector<std::string> &b);
int Table_Add(row_table &t, key_entry e);
int Table_Delete(row_table &t, const std::vector<std::string> &key);
const std::vector<std::string> *Table_GetSpecific(const row_table &t,
                                                  const std::vector<std::string> &key);
const key_entry *Table_GetGeneric(const row_table &t, int index);
int Table_Set(row_table &t, key_entry e);

// Loads the four tables from the store, in the order forwarding, IP interface, connection
// service, port mapping. Takes model_lock itself.
void init_tables();
// Empties the four tables (for tests and reloads).
void clear_tables();
// Brings the port mappings up to the store's rules, which the gateway's other programs change
// too (an ACS adds and deletes them through the agent): entries whose rule is gone leave, the
// others take the rule's client and enabled state, rules without an entry join as at start.
// What the store does not hold (protocol, description, lease) stays as the entry has it. The
// caller holds model_lock.
void sync_PortMappingTable();
