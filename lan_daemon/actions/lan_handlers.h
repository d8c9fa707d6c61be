// Handlers of the device-level and LAN-side services.
#pragma once

#include <string>

// Layer3Forwarding
int _GetDefaultConnectionService(int sock, const std::string &body, int index);
int _SetDefaultConnectionService(int sock, const std::string &body, int index);
int _GetForwardNumberOfEntries(int sock, const std::string &body, int index);
int _AddForwardingEntry(int sock, const std::string &body, int index);
int _DeleteForwardingEntry(int sock, const std::string &body, int index);
int _GetSpecificForwardingEntry(int sock, const std::string &body, int index);
int _GetGenericForwardingEntry(int sock, const std::string &body, int index);
int _SetForwardingEntryEnable(int sock, const std::string &body, int index);

// DeviceConfig, LANConfigSecurity
int _FactoryReset(int sock, const std::string &body, int index);
int _Reboot(int sock, const std::string &body, int index);
int _SetConfigPassword(int sock, const std::string &body, int index);
// The factory settings file: KERVUPNP_DEFAULTS, else share/cfstore/defaults beside the
// program's sbin/ folder.
std::string factory_defaults_path();
// Replaces every configuration item by the factory settings in one transaction; 0 done.
int restore_factory_settings(const std::string &path);

// ManagementServer
int _ManagementServerGetInfo(int sock, const std::string &body, int index);
// The longest URL taken is 256 characters, and one with a carriage return or line feed gets fault
// 402. A refused URL leaves the stored one as it was, since the checks run before the write is
// prepared.
int _SetManagementServerURL(int sock, const std::string &body, int index);
// Takes up to 49 characters on a single line. The stored password is left out of the answer of
// _ManagementServerGetInfo, so a caller can confirm a change only by the result of this action.
int _SetManagementServerPassword(int sock, const std::string &body, int index);
// The enable flag must be 0 or 1 and the interval a number from 1 to 2147483647; zero gets 402.
// Both go to the store in one write, and the agent is told only after that write succeeded. An
// agent that can't be reached leads to a printed line, not to a fault.
int _SetPeriodicInform(int sock, const std::string &body, int index);
// User name and password travel in one batch, so the store doesn't end up with a new name beside
// an old password. Each may have up to 49 characters.
int _SetConnectionRequestAuthentication(int sock, const std::string &body, int index);
int _SetUpgradeManagement(int sock, const std::string &body, int index);

// LANHostConfigManagement
int _LANHostConfigManagementGetInfo(int sock, const std::string &body, int index);
// Writes the item that _LANHostConfigManagementGetInfo reports as NewDHCPServerEnable, so a change
// here shows up in that answer too.
int _SetDHCPServerConfigurable(int sock, const std::string &body, int index);
int _GetDHCPServerConfigurable(int sock, const std::string &body, int index);
int _GetDHCPRelay(int sock, const std::string &body, int index);
int _SetSubnetMask(int sock, const std::string &body, int index);
int _GetSubnetMask(int sock, const std::string &body, int index);
int _SetIPRouter(int sock, const std::string &body, int index);
int _GetIPRoutersList(int sock, const std::string &body, int index);
int _SetDomainName(int sock, const std::string &body, int index);
int _GetDomainName(int sock, const std::string &body, int index);
// Both ends of the pool are required; leaving one out gets 402 and changes neither.
int _SetAddressRange(int sock, const std::string &body, int index);
int _GetAddressRange(int sock, const std::string &body, int index);
int _SetReservedAddress(int sock, const std::string &body, int index);
int _DeleteReservedAddress(int sock, const std::string &body, int index);
int _GetReservedAddresses(int sock, const std::string &body, int index);
// Replaces the whole server list: naming one server also clears the second item.
int _SetDNSServer(int sock, const std::string &body, int index);
// Answers 402 for an address that can't be parsed and 702 when none of the named servers is
// stored. Named servers that aren't stored are passed over as long as one other matches.
int _DeleteDNSServer(int sock, const std::string &body, int index);
int _GetDNSServers(int sock, const std::string &body, int index);
int _SetDHCPServerEnable(int sock, const std::string &body, int index);
int _GetIPInterfacetNumberOfEntries(int sock, const std::string &body, int index);
// Changes the enable flag and addressing type of an interface entry that exists already; address
// and mask only select it. An unknown pair gets 702, it is not added.
int _SetIPInterface(int sock, const std::string &body, int index);
// Address and mask together form the key, and an unknown pair gets 714.
int _GetIPInterfaceSpecificEntry(int sock, const std::string &body, int index);
// Walks the table by position, with 713 marking an index that has no entry. The answer carries the
// entry count as well, which lets a caller see where to stop.
int _GetIPInterfaceGenericEntry(int sock, const std::string &body, int index);

// LANEthernetInterfaceConfig
int _LANEthernetInterfaceConfigSetEnable(int sock, const std::string &body, int index);
int _SetMaxBitRate(int sock, const std::string &body, int index);
int _SetDuplexMode(int sock, const std::string &body, int index);
int _LANEthernetInterfaceConfigGetInfo(int sock, const std::string &body, int index);
int _LANEthernetInterfaceConfigGetStatistics(int sock, const std::string &body, int index);
int _SetMACAddressControlEnabled(int sock, const std::string &body, int index);
// PHY register 0 of a LAN switch port through mii_mgr.
int SetMBR(int port, const std::string &rate);
int SetDuplex(int port, int mode);
int GetMBR(int port);
int GetDuplex(int port);

// WLANConfiguration
int _WLANConfigurationSetEnable(int sock, const std::string &body, int index);
int _WLANConfigurationGetInfo(int sock, const std::string &body, int index);
int _SetConfig(int sock, const std::string &body, int index);
int _SetSecurityKeys(int sock, const std::string &body, int index);
int _GetSecurityKeys(int sock, const std::string &body, int index);
int _SetDefaultWEPKeyIndex(int sock, const std::string &body, int index);
int _GetDefaultWEPKeyIndex(int sock, const std::string &body, int index);
int _SetBasBeaconSecurityProperties(int sock, const std::string &body, int index);
int _GetBasBeaconSecurityProperties(int sock, const std::string &body, int index);
int _SetWPABeaconSecurityProperties(int sock, const std::string &body, int index);
int _GetWPABeaconSecurityProperties(int sock, const std::string &body, int index);
int _WLANConfigurationGetStatistics(int sock, const std::string &body, int index);
