// The SOAP dispatch table: services in service-list order, actions in slot order.
// Slots without a handler in this build answer fault 602 after the access check.
#include "actions.h"
#include "handlers.h"
#include "lan_handlers.h"

const soap_slot IGD_soap_tab[SOAP_SERVICES][SOAP_SLOTS] = {
    // Layer3Forwarding
    {
        {"GetDefaultConnectionService", _GetDefaultConnectionService},
        {"SetDefaultConnectionService", _SetDefaultConnectionService},
        {"GetForwardNumberOfEntries", _GetForwardNumberOfEntries},
        {"AddForwardingEntry", _AddForwardingEntry},
        {"DeleteForwardingEntry", _DeleteForwardingEntry},
        {"GetSpecificForwardingEntry", _GetSpecificForwardingEntry},
        {"GetGenericForwardingEntry", _GetGenericForwardingEntry},
        {"SetForwardingEntryEnable", _SetForwardingEntryEnable},
    },
    // DeviceInfo
    {
        {"DeviceInfoGetInfo", _DeviceInfoGetInfo},
        {"GetDeviceLog", _GetDeviceLog},
    },
    // DeviceConfig
    {
        {"GetPersistentData", _GetPersistentData},
        {"SetPersistentData", _SetPersistentData},
        {"ConfigurationStarted", _ConfigurationStarted},
        {"ConfigurationFinished", _ConfigurationFinished},
        {"FactoryReset", _FactoryReset},
        {"Reboot", _Reboot},
    },
    // LANConfigSecurity
    {
        {"SetConfigPassword", _SetConfigPassword},
    },
    // ManagementServer
    {
        {"ManagementServerGetInfo", _ManagementServerGetInfo},
        {"SetManagementServerURL", _SetManagementServerURL},
        {"SetManagementServerPassword", _SetManagementServerPassword},
        {"SetPeriodicInform", _SetPeriodicInform},
        {"SetConnectionRequestAuthentication", _SetConnectionRequestAuthentication},
        {"SetUpgradeManagement", _SetUpgradeManagement},
    },
    // Time
    {},
    // UserInterface
    {},
    // WANCommonInterfaceConfig
    {
        {"GetCommonLinkProperties", _NotImplemented},
        {"GetTotalBytesSent", _NotImplemented},
        {"GetTotalBytesReceived", _NotImplemented},
        {"GetTotalPacketsSent", _NotImplemented},
        {"GetTotalPacketsReceived", _NotImplemented},
    },
    // WANDSLInterfaceConfig
    {
        {"SetEnable", _NotImplemented},
        {"GetInfo", _NotImplemented},
        {"GetStatisticsTotal", _NotImplemented},
    },
    // WANEthernetInterfaceConfig
    {},
    // WANDSLConnectionManagement
    {
        {"GetWANConnectionServiceNumberOfEntries", _NotImplemented},
        {"GetGenericConnectionServiceEntry", _NotImplemented},
        {"GetSpecificConnectionServiceEntry", _NotImplemented},
        {"AddConnectionDeviceAndService", _NotImplemented},
        {"AddConnectionService", _NotImplemented},
        {"DeleteConnectionService", _NotImplemented},
    },
    // WANDSLDiagnostics
    {},
    // WANPOSTLinkConfig
    {},
    // WANDSLLinkConfig
    {
        {"SetEnable", _NotImplemented},
        {"GetInfo", _NotImplemented},
        {"SetDSLLinkType", _NotImplemented},
        {"GetDSLLinkInfo", _NotImplemented},
        {"GetAutoConfig", _NotImplemented},
        {"GetDestinationAddress", _NotImplemented},
        {"GetStatistics", _NotImplemented},
    },
    // WANCableLinkConfig
    {},
    // WANEthernetLinkConfig
    {
        {"GetEthernetLinkStatus", _NotImplemented},
    },
    // WANIPConnection
    {
        {"SetEnable", _NotImplemented},
        {"GetInfo", _NotImplemented},
        {"SetConnectionType", _NotImplemented},
        {"GetConnectionTypeInfo", _NotImplemented},
        {"ForceTermination", _NotImplemented},
        {"RequestConnection", _NotImplemented},
        {"GetStatusInfo", _NotImplemented},
        {"GetNATRSIPStatus", _NotImplemented},
        {"GetGenericPortMappingEntry", _NotImplemented},
        {"GetSpecificPortMappingEntry", _NotImplemented},
        {"AddPortMapping", _NotImplemented},
        {"DeletePortMapping", _NotImplemented},
        {"GetExternalIPAddress", _WANIPConnectionGetExternalIPAddress},
        {"GetPortMappingNumberOfEntries", _NotImplemented},
    },
    // WANPPPConnection
    {
        {"SetEnable", _NotImplemented},
        {"GetInfo", _NotImplemented},
        {"SetConnectionType", _NotImplemented},
        {"GetConnectionTypeInfo", _NotImplemented},
        {"RequestConnection", _NotImplemented},
        {"ForceTermination", _NotImplemented},
        {"GetStatusInfo", _NotImplemented},
        {"GetLinkLayerMaxBitRates", _NotImplemented},
        {"GetUserName", _NotImplemented},
        {"SetUserName", _NotImplemented},
        {"SetPassword", _NotImplemented},
        {"GetNATRSIPStatus", _NotImplemented},
        {"SetConnectionTrigger", _NotImplemented},
        {"GetPortMappingNumberOfEntries", _NotImplemented},
        {"GetGenericPortMappingEntry", _NotImplemented},
        {"GetSpecificPortMappingEntry", _NotImplemented},
        {"AddPortMapping", _NotImplemented},
        {"DeletePortMapping", _NotImplemented},
        {"GetExternalIPAddress", _NotImplemented},
        {"SetMaxMRUSize", _NotImplemented},
        {"SetRouteProtocolRx", _NotImplemented},
    },
    // LANHostConfigManagement
    {
        {"GetInfo", _LANHostConfigManagementGetInfo},
        {"SetDHCPServerConfigurable", _SetDHCPServerConfigurable},
        {"GetDHCPServerConfigurable", _GetDHCPServerConfigurable},
        {"GetDHCPRelay", _GetDHCPRelay},
        {"SetSubnetMask", _SetSubnetMask},
        {"GetSubnetMask", _GetSubnetMask},
        {"SetIPRouter", _SetIPRouter},
        {"GetIPRoutersList", _GetIPRoutersList},
        {"SetDomainName", _SetDomainName},
        {"GetDomainName", _GetDomainName},
        {"SetAddressRange", _SetAddressRange},
        {"GetAddressRange", _GetAddressRange},
        {"SetReservedAddress", _SetReservedAddress},
        {"DeleteReservedAddress", _DeleteReservedAddress},
        {"GetReservedAddresses", _GetReservedAddresses},
        {"SetDNSServer", _SetDNSServer},
        {"DeleteDNSServer", _DeleteDNSServer},
        {"GetDNSServers", _GetDNSServers},
        {"SetDHCPServerEnable", _SetDHCPServerEnable},
        {"GetIPInterfacetNumberOfEntries", _GetIPInterfacetNumberOfEntries},
        {"SetIPInterface", _SetIPInterface},
        {"GetIPInterfaceSpecificEntry", _GetIPInterfaceSpecificEntry},
        {"GetIPInterfaceGenericEntry", _GetIPInterfaceGenericEntry},
    },
    // LANEthernetInterfaceConfig
    {
        {"SetEnable", _LANEthernetInterfaceConfigSetEnable},
        {"SetMaxBitRate", _SetMaxBitRate},
        {"SetDuplexMode", _SetDuplexMode},
        {"LANEthernetInterfaceConfigGetInfo", _LANEthernetInterfaceConfigGetInfo},
        {"GetStatistics", _LANEthernetInterfaceConfigGetStatistics},
        {"SetMACAddressControlEnabled", _SetMACAddressControlEnabled},
    },
    // WLANConfiguration
    {
        {"SetEnable", _WLANConfigurationSetEnable},
        {"GetInfo", _WLANConfigurationGetInfo},
        {"SetConfig", _SetConfig},
        {"SetSecurityKeys", _SetSecurityKeys},
        {"GetSecurityKeys", _GetSecurityKeys},
        {"SetDefaultWEPKeyIndex", _SetDefaultWEPKeyIndex},
        {"GetDefaultWEPKeyIndex", _GetDefaultWEPKeyIndex},
        {"SetBasBeaconSecurityProperties", _SetBasBeaconSecurityProperties},
        {"GetBasBeaconSecurityProperties", _GetBasBeaconSecurityProperties},
        {"SetWPABeaconSecurityProperties", _SetWPABeaconSecurityProperties},
        {"GetWPABeaconSecurityProperties", _GetWPABeaconSecurityProperties},
        {"GetStatistics", _WLANConfigurationGetStatistics},
    },
    // LANUSBInterfaceConfig
    {},
    // Hosts
    {},
};
