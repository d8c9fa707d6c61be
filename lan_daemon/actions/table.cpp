// The SOAP dispatch table: services in service-list order, actions in slot order.
#include "actions.h"
#include "handlers.h"
#include "lan_handlers.h"
#include "wan_handlers.h"

// Position carries meaning. The empty braces hold the place of services without actions: Time and
// UserInterface take rows 5 and 6, so WANCommonInterfaceConfig stays at 7. Dropping one would
// shift each later service. Missing rows at the end would still compile, as empty ones, while too
// many are an error. Names such as SetEnable and GetInfo occur in several rows, so a name
// identifies a handler only within its service. Slots differ too: ForceTermination is slot 4 in
// WANIPConnection but 5 in WANPPPConnection.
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
