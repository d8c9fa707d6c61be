// Handlers of the WAN-side services: common interface, DSL interface, link and connection
// management, Ethernet link, and the IP and PPP connections with their shared port mappings.
#pragma once

#include <string>

// Gives the handlers one signature: the socket to answer on, the request body, and an index that
// they hand on to the response functions. A definition whose parameters differ would be a separate
// overload, and the mismatch would show up only when linking.
#define WAN_HANDLER(name) int name(int sock, const std::string &body, int index)

// WANCommonInterfaceConfig
WAN_HANDLER(_GetCommonLinkProperties);
WAN_HANDLER(_GetTotalBytesSent);
WAN_HANDLER(_GetTotalBytesReceived);
WAN_HANDLER(_GetTotalPacketsSent);
WAN_HANDLER(_GetTotalPacketsReceived);

// WANDSLInterfaceConfig
WAN_HANDLER(_WANDSLInterfaceConfigSetEnable);
WAN_HANDLER(_WANDSLInterfaceConfigGetInfo);
WAN_HANDLER(_GetStatisticsTotal);

// WANDSLConnectionManagement
WAN_HANDLER(_GetWANConnectionServiceNumberOfEntries);
// Answers 402 for an index that is not a number from 0 to 0x7fffffff, and 713 when the table has
// no entry to give for it.
WAN_HANDLER(_GetGenericConnectionServiceEntry);
WAN_HANDLER(_GetSpecificConnectionServiceEntry);
// Creates the device first and then a service on it, both under one hold of model_lock, so that
// the last array element is still the new device when its name is read.
WAN_HANDLER(_AddConnectionDeviceAndService);
WAN_HANDLER(_AddConnectionService);
// The service text in the request is the key; 714 means the table did not delete an entry for it.
WAN_HANDLER(_DeleteConnectionService);

// WANDSLLinkConfig
WAN_HANDLER(_WANDSLLinkConfigSetEnable);
WAN_HANDLER(_WANDSLLinkConfigGetInfo);
WAN_HANDLER(_SetDSLLinkType);
WAN_HANDLER(_GetDSLLinkInfo);
WAN_HANDLER(_GetAutoConfig);
WAN_HANDLER(_GetDestinationAddress);
WAN_HANDLER(_WANDSLLinkConfigGetStatistics);

// WANEthernetLinkConfig
WAN_HANDLER(_GetEthernetLinkStatus);

// WANIPConnection (GetExternalIPAddress is declared with the first handlers, in handlers.h)
WAN_HANDLER(_WANIPConnectionSetEnable);
WAN_HANDLER(_WANIPConnectionGetInfo);
WAN_HANDLER(_WANIPConnectionSetConnectionType);
WAN_HANDLER(_WANIPConnectionGetConnectionTypeInfo);
WAN_HANDLER(_WANIPConnectionForceTermination);
// Unlike _WANIPConnectionForceTermination, which only acknowledges, this one also notifies
// subscribers after its answer.
WAN_HANDLER(_WANIPConnectionRequestConnection);
WAN_HANDLER(_WANIPConnectionGetStatusInfo);
WAN_HANDLER(_WANIPConnectionGetNATRSIPStatus);
WAN_HANDLER(_WANIPConnectionGetGenericPortMappingEntry);
WAN_HANDLER(_WANIPConnectionGetSpecificPortMappingEntry);
WAN_HANDLER(_WANIPConnectionAddPortMapping);
WAN_HANDLER(_WANIPConnectionDeletePortMapping);
WAN_HANDLER(_WANIPConnectionGetPortMappingNumberOfEntries);

// WANPPPConnection
WAN_HANDLER(_WANPPPConnectionSetEnable);
WAN_HANDLER(_WANPPPConnectionGetInfo);
WAN_HANDLER(_WANPPPConnectionSetConnectionType);
WAN_HANDLER(_WANPPPConnectionGetConnectionTypeInfo);
WAN_HANDLER(_WANPPPConnectionRequestConnection);
WAN_HANDLER(_WANPPPConnectionForceTermination);
WAN_HANDLER(_WANPPPConnectionGetStatusInfo);
WAN_HANDLER(_GetLinkLayerMaxBitRates);
WAN_HANDLER(_GetUserName);
WAN_HANDLER(_SetUserName);
WAN_HANDLER(_SetPassword);
WAN_HANDLER(_WANPPPConnectionGetNATRSIPStatus);
WAN_HANDLER(_SetConnectionTrigger);
// The handlers are global functions, so names shared between services need telling apart: this one
// and the two after it serve PPP, while their IP counterparts carry the _WANIPConnection prefix.
WAN_HANDLER(_GetPortMappingNumberOfEntries);
WAN_HANDLER(_GetGenericPortMappingEntry);
WAN_HANDLER(_GetSpecificPortMappingEntry);
WAN_HANDLER(_WANPPPConnectionAddPortMapping);
WAN_HANDLER(_WANPPPConnectionDeletePortMapping);
WAN_HANDLER(_WANPPPConnectionGetExternalIPAddress);
WAN_HANDLER(_SetMaxMRUSize);
WAN_HANDLER(_SetRouteProtocolRx);

#undef WAN_HANDLER

// The two connection services' enable flags; not stored, 1 at start.
int wan_ip_enable();
int wan_ppp_enable();
