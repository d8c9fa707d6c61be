// The SOAP dispatch table: services in service-list order, actions in slot order.
// Slots without a handler in this build answer fault 602 after the access check.
#include "actions.h"
#include "handlers.h"
#include "wan_handlers.h"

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
        {"GetCommonLinkProperties", _GetCommonLinkProperties},
        {"GetTotalBytesSent", _GetTotalBytesSent},
        {"GetTotalBytesReceived", _GetTotalBytesReceived},
        {"GetTotalPacketsSent", _GetTotalPacketsSent},
        {"GetTotalPacketsReceived", _GetTotalPacketsReceived},
    },
    // WANDSLInterfaceConfig
    {
        {"SetEnable", _WANDSLInterfaceConfigSetEnable},
        {"GetInfo", _WANDSLInterfaceConfigGetInfo},
        {"GetStatisticsTotal", _GetStatisticsTotal},
    },
    // WANEthernetInterfaceConfig
    {},
    // WANDSLConnectionManagement
    {
        {"GetWANConnectionServiceNumberOfEntries", _GetWANConnectionServiceNumberOfEntries},
        {"GetGenericConnectionServiceEntry", _GetGenericConnectionServiceEntry},
        {"GetSpecificConnectionServiceEntry", _GetSpecificConnectionServiceEntry},
        {"AddConnectionDeviceAndService", _AddConnectionDeviceAndService},
        {"AddConnectionService", _AddConnectionService},
        {"DeleteConnectionService", _DeleteConnectionService},
    },
    // WANDSLDiagnostics
    {},
    // WANPOSTLinkConfig
    {},
    // WANDSLLinkConfig
    {
        {"SetEnable", _WANDSLLinkConfigSetEnable},
        {"GetInfo", _WANDSLLinkConfigGetInfo},
        {"SetDSLLinkType", _SetDSLLinkType},
        {"GetDSLLinkInfo", _GetDSLLinkInfo},
        {"GetAutoConfig", _GetAutoConfig},
        {"GetDestinationAddress", _GetDestinationAddress},
        {"GetStatistics", _WANDSLLinkConfigGetStatistics},
    },
    // WANCableLinkConfig
    {},
    // WANEthernetLinkConfig
    {
        {"GetEthernetLinkStatus", _GetEthernetLinkStatus},
    },
    // WANIPConnection
    {
        {"SetEnable", _WANIPConnectionSetEnable},
        {"GetInfo", _WANIPConnectionGetInfo},
        {"SetConnectionType", _WANIPConnectionSetConnectionType},
        {"GetConnectionTypeInfo", _WANIPConnectionGetConnectionTypeInfo},
        {"ForceTermination", _WANIPConnectionForceTermination},
        {"RequestConnection", _WANIPConnectionRequestConnection},
        {"GetStatusInfo", _WANIPConnectionGetStatusInfo},
        {"GetNATRSIPStatus", _WANIPConnectionGetNATRSIPStatus},
        {"GetGenericPortMappingEntry", _WANIPConnectionGetGenericPortMappingEntry},
        {"GetSpecificPortMappingEntry", _WANIPConnectionGetSpecificPortMappingEntry},
        {"AddPortMapping", _WANIPConnectionAddPortMapping},
        {"DeletePortMapping", _WANIPConnectionDeletePortMapping},
        {"GetExternalIPAddress", _WANIPConnectionGetExternalIPAddress},
        {"GetPortMappingNumberOfEntries", _WANIPConnectionGetPortMappingNumberOfEntries},
    },
    // WANPPPConnection
    {
        {"SetEnable", _WANPPPConnectionSetEnable},
        {"GetInfo", _WANPPPConnectionGetInfo},
        {"SetConnectionType", _WANPPPConnectionSetConnectionType},
        {"GetConnectionTypeInfo", _WANPPPConnectionGetConnectionTypeInfo},
        {"RequestConnection", _WANPPPConnectionRequestConnection},
        {"ForceTermination", _WANPPPConnectionForceTermination},
        {"GetStatusInfo", _WANPPPConnectionGetStatusInfo},
        {"GetLinkLayerMaxBitRates", _GetLinkLayerMaxBitRates},
        {"GetUserName", _GetUserName},
        {"SetUserName", _SetUserName},
        {"SetPassword", _SetPassword},
        {"GetNATRSIPStatus", _WANPPPConnectionGetNATRSIPStatus},
        {"SetConnectionTrigger", _SetConnectionTrigger},
        {"GetPortMappingNumberOfEntries", _GetPortMappingNumberOfEntries},
        {"GetGenericPortMappingEntry", _GetGenericPortMappingEntry},
        {"GetSpecificPortMappingEntry", _GetSpecificPortMappingEntry},
        {"AddPortMapping", _WANPPPConnectionAddPortMapping},
        {"DeletePortMapping", _WANPPPConnectionDeletePortMapping},
        {"GetExternalIPAddress", _WANPPPConnectionGetExternalIPAddress},
        {"SetMaxMRUSize", _SetMaxMRUSize},
        {"SetRouteProtocolRx", _SetRouteProtocolRx},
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
