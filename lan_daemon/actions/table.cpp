// The SOAP dispatch table: services in service-list order, actions in slot order.
// Slots without a handler in this build answer fault 602 after the access check.
#include "actions.h"
#include "handlers.h"

const soap_slot IGD_soap_tab[SOAP_SERVICES][SOAP_SLOTS] = {
    // Layer3Forwarding
    {
        {"GetDefaultConnectionService", _NotImplemented},
        {"SetDefaultConnectionService", _NotImplemented},
        {"GetForwardNumberOfEntries", _NotImplemented},
        {"AddForwardingEntry", _NotImplemented},
        {"DeleteForwardingEntry", _NotImplemented},
        {"GetSpecificForwardingEntry", _NotImplemented},
        {"GetGenericForwardingEntry", _NotImplemented},
        {"SetForwardingEntryEnable", _NotImplemented},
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
        {"FactoryReset", _NotImplemented},
        {"Reboot", _NotImplemented},
    },
    // LANConfigSecurity
    {
        {"SetConfigPassword", _NotImplemented},
    },
    // ManagementServer
    {
        {"ManagementServerGetInfo", _NotImplemented},
        {"SetManagementServerURL", _NotImplemented},
        {"SetManagementServerPassword", _NotImplemented},
        {"SetPeriodicInform", _NotImplemented},
        {"SetConnectionRequestAuthentication", _NotImplemented},
        {"SetUpgradeManagement", _NotImplemented},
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
        {"GetInfo", _NotImplemented},
        {"SetDHCPServerConfigurable", _NotImplemented},
        {"GetDHCPServerConfigurable", _NotImplemented},
        {"GetDHCPRelay", _NotImplemented},
        {"SetSubnetMask", _NotImplemented},
        {"GetSubnetMask", _NotImplemented},
        {"SetIPRouter", _NotImplemented},
        {"GetIPRoutersList", _NotImplemented},
        {"SetDomainName", _NotImplemented},
        {"GetDomainName", _NotImplemented},
        {"SetAddressRange", _NotImplemented},
        {"GetAddressRange", _NotImplemented},
        {"SetReservedAddress", _NotImplemented},
        {"DeleteReservedAddress", _NotImplemented},
        {"GetReservedAddresses", _NotImplemented},
        {"SetDNSServer", _NotImplemented},
        {"DeleteDNSServer", _NotImplemented},
        {"GetDNSServers", _NotImplemented},
        {"SetDHCPServerEnable", _NotImplemented},
        {"GetIPInterfacetNumberOfEntries", _NotImplemented},
        {"SetIPInterface", _NotImplemented},
        {"GetIPInterfaceSpecificEntry", _NotImplemented},
        {"GetIPInterfaceGenericEntry", _NotImplemented},
    },
    // LANEthernetInterfaceConfig
    {
        {"SetEnable", _NotImplemented},
        {"SetMaxBitRate", _NotImplemented},
        {"SetDuplexMode", _NotImplemented},
        {"LANEthernetInterfaceConfigGetInfo", _NotImplemented},
        {"GetStatistics", _NotImplemented},
        {"SetMACAddressControlEnabled", _NotImplemented},
    },
    // WLANConfiguration
    {
        {"SetEnable", _NotImplemented},
        {"GetInfo", _NotImplemented},
        {"SetConfig", _NotImplemented},
        {"SetSecurityKeys", _NotImplemented},
        {"GetSecurityKeys", _NotImplemented},
        {"SetDefaultWEPKeyIndex", _NotImplemented},
        {"GetDefaultWEPKeyIndex", _NotImplemented},
        {"SetBasBeaconSecurityProperties", _NotImplemented},
        {"GetBasBeaconSecurityProperties", _NotImplemented},
        {"SetWPABeaconSecurityProperties", _NotImplemented},
        {"GetWPABeaconSecurityProperties", _NotImplemented},
        {"GetStatistics", _NotImplemented},
    },
    // LANUSBInterfaceConfig
    {},
    // Hosts
    {},
};
