#!/usr/bin/python3
"""Writes the service descriptions (SCPDs) of KervUPnP into this folder.

Each action lists its arguments in the order the handler reads them, then the ones it answers,
named as the handlers name them. Run it again after changing the tables below.
"""
import os

PM_KEY = ["NewRemoteHost", "NewExternalPort", "NewProtocol"]
PM_ADD = ["NewRemoteHost", "NewExternalPort", "NewProtocol", "NewInternalPort",
          "NewInternalClient", "NewEnabled", "NewLeaseDuration", "NewPortMappingDescription"]
PM_GEN_OUT = ["NewRemoteHost", "NewExternalPort", "NewProtocol", "NewInternalPort",
              "NewInternalClient", "NewEnabled", "NewPortMappingDescription", "NewLeaseDuration"]
PM_SPEC_OUT = ["NewInternalPort", "NewInternalClient", "NewEnabled", "NewPortMappingDescription",
               "NewLeaseDuration"]
FWD_KEY = ["NewDestIPAddress", "NewDestSubnetMask", "NewSourceIPAddress", "NewSourceSubnetMask"]
PPP_INFO = ["NewEnable", "NewConnectionType", "NewPossibleConnectionTypes", "NewConnectionStatus",
            "NewName", "NewUptime", "NewUpstreamMaxBitRate", "NewDownstreamMaxBitRate",
            "NewLastConnectionError", "NewAutoDisconnectedTime", "NewIdleDisconnectedTime",
            "NewWarnDisconnectedTime", "NewConnectionTrigger", "NewRSIPAvailable",
            "NewNATEnabled", "NewUserName", "NewPPPEncryptionProtocol",
            "NewPPPCompressionProtocol", "NewPPPAuthenticationProtocol", "NewExternalIPAddress",
            "NewRemoteIPAddress", "NewMACAddress", "NewMACAddressOverride", "NewMaxMRUSize",
            "NewCurrentMRUSize", "NewDNSEnabled", "NewDNSOverrideAllowed", "NewDNSServers",
            "NewTransportType", "NewPPPoEACName", "NewPPPoEServiceName", "NewRouteProtocolRx",
            "NewPPPLCPEcho", "NewPPPLCPEchoRetry"]

# service -> [(action, [in...], [out...])]
SERVICES = {
    "Layer3Forwarding": [
        ("GetDefaultConnectionService", [], ["NewDefaultConnectionService"]),
        ("SetDefaultConnectionService", ["NewDefaultConnectionService"], []),
        ("GetForwardNumberOfEntries", [], ["NewForwardNumberOfEntries"]),
        ("AddForwardingEntry", FWD_KEY + ["NewType", "NewGatewayIPAddress", "NewInterface",
                                          "NewForwardingMetric"], []),
        ("DeleteForwardingEntry", FWD_KEY, []),
        ("GetSpecificForwardingEntry", FWD_KEY,
         ["NewGatewayIPAddress", "NewEnable", "NewStatus", "NewType", "NewInterface",
          "NewForwardingMetric", "NewMTU"]),
        ("GetGenericForwardingEntry", ["NewForwardingIndex"],
         ["NewEnable", "NewStatus", "NewType"] + FWD_KEY +
         ["NewGatewayIPAddress", "NewInterface", "NewForwardingMetric", "NewMTU"]),
        ("SetForwardingEntryEnable", FWD_KEY + ["NewEnable"], []),
    ],
    "DeviceInfo": [
        ("DeviceInfoGetInfo", [],
         ["NewManufacturerName", "NewManufacturerOUI", "NewModelName", "NewDescription",
          "NewSerialNumber", "NewSoftwareVersion", "NewHardwareVersion", "NewSpecVersion"]),
        ("GetDeviceLog", [], ["NewDeviceLog"]),
    ],
    "DeviceConfig": [
        ("GetPersistentData", [], ["NewPersistentData"]),
        ("SetPersistentData", [], ["NewPersistentData"]),
        ("ConfigurationStarted", [], ["NewPersistentData"]),
        ("ConfigurationFinished", [], ["NewPersistentData"]),
        ("FactoryReset", [], []),
        ("Reboot", [], []),
    ],
    "LANConfigSecurity": [("SetConfigPassword", ["NewPassword"], [])],
    "ManagementServer": [
        ("ManagementServerGetInfo", [],
         ["NewURL", "NewPeriodicInformEnable", "NewPeriodicInformInterval",
          "NewPeriodicInformTime", "NewParameterKey", "NewParameterHash",
          "NewConnectionRequestURL", "NewConnectionRequestUsername", "NewUpgradesManaged"]),
        ("SetManagementServerURL", ["NewURL"], []),
        ("SetManagementServerPassword", ["NewPassword"], []),
        ("SetPeriodicInform", ["NewPeriodicInformEnable", "NewPeriodicInformInterval"], []),
        ("SetConnectionRequestAuthentication",
         ["NewConnectionRequestUsername", "NewConnectionRequestPassword"], []),
        ("SetUpgradeManagement", [], []),
    ],
    "Time": [],
    "UserInterface": [],
    "WANCommonInterfaceConfig": [
        ("GetCommonLinkProperties", [],
         ["NewWANAccessType", "NewLayer1UpstreamMaxBitRate", "NewLayer1DownstreamMaxBitRate",
          "NewPhysicalLinkStatus"]),
        ("GetTotalBytesSent", [], ["NewTotalBytesSent"]),
        ("GetTotalBytesReceived", [], ["NewTotalBytesReceived"]),
        ("GetTotalPacketsSent", [], ["NewTotalPacketsSent"]),
        ("GetTotalPacketsReceived", [], ["NewTotalPacketsReceived"]),
    ],
    "WANDSLInterfaceConfig": [
        ("SetEnable", [], ["NewEnable"]),
        ("GetInfo", [],
         ["NewEnable", "NewStatus", "NewModulationType", "NewLineEncoding", "NewLineNumber",
          "NewUpstreamCurrRate", "NewDownstreamCurrRate", "NewUpstreamMaxRate",
          "NewDownstreamMaxRate", "NewUpstreamNoiseMargin", "NewDownstreamNoiseMargin",
          "NewUpstreamAttenuation", "NewDownstreamAttenuation", "NewUpstreamPower",
          "NewDownstreamPower", "NewDataPath", "NewInterleavedDepth", "NewATURVendor",
          "NewATURCountry", "NewATURANSIStd", "NewATURANSIRev", "NewATUCVendor",
          "NewATUCCountry", "NewATUCANSIStd", "NewATUCANSIRev", "NewTotalStart",
          "NewShowtimeStart", "NewLastShowtimeStart", "NewCurrentDayStart",
          "NewQuarterHourStart"]),
        ("GetStatisticsTotal", [],
         ["NewReceiveBlocks", "NewTransmitBlocks", "NewCellDelin", "NewLinkRetrain",
          "NewInitErrors", "NewInitTimeouts", "NewLossOfFraming", "NewErroredSecs",
          "NewSeverelyErroredSecs", "NewFECErrors", "NewATUCFECErrors", "NewHECErrors",
          "NewATUCHECErrors", "NewCRCErrors", "NewATUCCRCErrors"]),
    ],
    "WANEthernetInterfaceConfig": [],
    "WANDSLConnectionManagement": [
        ("GetWANConnectionServiceNumberOfEntries", [],
         ["NewWANConnectionServiceNumberOfEntries"]),
        ("GetGenericConnectionServiceEntry", ["NewConnectionServiceIndex"],
         ["NewWANConnecitonService", "NewWANConnecitonDevice", "NewName"]),
        ("GetSpecificConnectionServiceEntry", ["NewWANConnectionService"],
         ["NewWANConnectionDevice", "NewName"]),
        ("AddConnectionDeviceAndService",
         ["NewDestinationAddress", "NewLinkType", "NewConnectionType", "NewName"],
         ["NewWANConnectionDevice", "NewWANConnectionService"]),
        ("AddConnectionService", ["NewWANConnectionDevice", "NewConnectionType", "NewName"],
         ["NewWANConnectionService"]),
        ("DeleteConnectionService", ["NewWANConnectionService"], []),
    ],
    "WANDSLDiagnostics": [],
    "WANPOSTLinkConfig": [],
    "WANDSLLinkConfig": [
        ("SetEnable", ["NewEnable"], []),
        ("GetInfo", [],
         ["NewEnable", "NewLinkType", "NewLinkStatus", "NewAutoConfig", "NewModulationType",
          "NewDestinationAddress", "NewATMEncapsulation", "NewFCSPreserved", "NewVCSearchList",
          "NewATMAAL", "NewATMQoS", "NewATMPeakCellRate", "NewATMMaximumBurstSize",
          "NewATMSustainableCellRate"]),
        ("SetDSLLinkType", ["NewLinkType"], []),
        ("GetDSLLinkInfo", [], ["NewLinkType"]),
        ("GetAutoConfig", [], ["NewAutoConfig"]),
        ("GetDestinationAddress", [], ["NewDestinationAddress"]),
        ("GetStatistics", [],
         ["NewATMTransmittedBlocks", "NewATMReceivedBlocks", "NewAAL5CRCErrors",
          "NewATMCRCErrors", "NewATMHECErrors"]),
    ],
    "WANCableLinkConfig": [],
    "WANEthernetLinkConfig": [("GetEthernetLinkStatus", [], ["NewEthernetLinkStatus"])],
    "WANIPConnection": [
        ("SetEnable", ["NewEnable"], []),
        ("GetInfo", [],
         ["NewEnable", "NewConnectionType", "NewPossibleConnectionTypes", "NewConnectionStatus",
          "NewName", "NewUptime", "NewLastConnectionError", "NewRSIPAvailable",
          "NewNATEnabled", "NewExternalIPAddress", "NewSubnetMask", "NewAddressingType",
          "NewDefaultGateway", "NewMACAddress", "NewDNSEnabled", "NewDNSOverrideAllowed",
          "NewDNSServers", "NewConnectionTrigger", "NewRouteProtocolRx"]),
        ("SetConnectionType", [], []),
        ("GetConnectionTypeInfo", [], ["NewConnectionType", "NewPossibleConnectionTypes"]),
        ("ForceTermination", [], []),
        ("RequestConnection", [], []),
        ("GetStatusInfo", [], ["NewConnectionStatus", "NewLastConnectionError", "NewUptime"]),
        ("GetNATRSIPStatus", [], ["NewRSIPAvailable", "NewNATEnabled"]),
        ("GetGenericPortMappingEntry", ["NewPortMappingIndex"], PM_GEN_OUT),
        ("GetSpecificPortMappingEntry", PM_KEY, PM_SPEC_OUT),
        ("AddPortMapping", PM_ADD, []),
        ("DeletePortMapping", PM_KEY, []),
        ("GetExternalIPAddress", [], ["NewExternalIPAddress"]),
        ("GetPortMappingNumberOfEntries", [], ["NewPortMappingNumberOfEntries"]),
    ],
    "WANPPPConnection": [
        ("SetEnable", ["NewEnable"], []),
        ("GetInfo", [], PPP_INFO),
        ("SetConnectionType", [], []),
        ("GetConnectionTypeInfo", [], ["NewConnectionType", "NewPossibleConnectionTypes"]),
        ("RequestConnection", [], []),
        ("ForceTermination", [], []),
        ("GetStatusInfo", [], ["NewConnectionStatus", "NewLastConnectionError", "NewUptime"]),
        ("GetLinkLayerMaxBitRates", [], ["NewUpstreamMaxBitRate", "NewDownstreamMaxBitRate"]),
        ("GetUserName", [], ["NewUserName"]),
        ("SetUserName", ["NewUserName"], []),
        ("SetPassword", ["NewPassword"], []),
        ("GetNATRSIPStatus", [], ["NewRSIPAvailable", "NewNATEnabled"]),
        ("SetConnectionTrigger", ["NewConnectionTrigger"], []),
        ("GetPortMappingNumberOfEntries", [], ["NewPortMappingNumberOfEntries"]),
        ("GetGenericPortMappingEntry", ["NewPortMappingIndex"], PM_GEN_OUT),
        ("GetSpecificPortMappingEntry", PM_KEY, PM_SPEC_OUT),
        ("AddPortMapping", PM_ADD, []),
        ("DeletePortMapping", PM_KEY, []),
        ("GetExternalIPAddress", [], ["NewExternalIPAddress"]),
        ("SetMaxMRUSize", [], []),
        ("SetRouteProtocolRx", ["NewRouteProtocolRx"], []),
    ],
    "LANHostConfigManagement": [
        ("GetInfo", [],
         ["NewDHCPServerConfigurable", "NewDHCPRelay", "NewSubnetMask", "NewDNSServers",
          "NewDomainName", "NewMinAddress", "NewMaxAddress", "NewIPRouters",
          "NewReservedAddresses", "NewDHCPLeaseTime", "NewDHCPServerEnable",
          "NewUseAllocatedWAN", "NewAssociatedConnection", "NewPassthroughLease",
          "NewPassthroughMACAddress", "NewAllowedMACAddresses"]),
        ("SetDHCPServerConfigurable", ["NewDHCPServerConfigurable"], []),
        ("GetDHCPServerConfigurable", [], ["NewDHCPServerConfigurable"]),
        ("GetDHCPRelay", [], ["NewDHCPRelay"]),
        ("SetSubnetMask", ["NewSubnetMask"], []),
        ("GetSubnetMask", [], ["NewSubnetMask"]),
        ("SetIPRouter", ["NewIPRouters"], []),
        ("GetIPRoutersList", [], ["NewIPRouters"]),
        ("SetDomainName", ["NewDomainName"], []),
        ("GetDomainName", [], ["NewDomainName"]),
        ("SetAddressRange", ["NewMinAddress", "NewMaxAddress"], []),
        ("GetAddressRange", [], ["NewMinAddress", "NewMaxAddress"]),
        ("SetReservedAddress", ["NewReservedAddresses"], []),
        ("DeleteReservedAddress", [], ["NewDeviceLog"]),
        ("GetReservedAddresses", [], ["NewDeviceLog"]),
        ("SetDNSServer", ["NewDNSServers"], []),
        ("DeleteDNSServer", ["NewDNSServers"], []),
        ("GetDNSServers", [], ["NewDNSServers"]),
        ("SetDHCPServerEnable", [], ["NewDeviceLog"]),
        ("GetIPInterfacetNumberOfEntries", [], ["NewIPInterfaceNumberOfEntries"]),
        ("SetIPInterface",
         ["NewIPAddress", "NewSubnetMask", "NewIPAddressingType", "NewEnable"], []),
        ("GetIPInterfaceSpecificEntry", ["NewIPAddress", "NewSubnetMask"],
         ["NewEnable", "NewIPAddressingType"]),
        ("GetIPInterfaceGenericEntry", ["NewIPInterfaceIndex"],
         ["NewEnable", "NewIPAddress", "NewSubnetMask", "NewIPAddressingType",
          "NewIPInterfaceNumberOfEntries"]),
    ],
    "LANEthernetInterfaceConfig": [
        ("SetEnable", ["NewEnable"], []),
        ("SetMaxBitRate", ["NewMaxBitRate"], []),
        ("SetDuplexMode", ["NewDuplexMode"], []),
        ("LANEthernetInterfaceConfigGetInfo", [],
         ["NewEnable", "NewStatus", "NewMACAddress", "NewMACAddressControlEnabled",
          "NewMaxBitRate", "NewDuplexMode"]),
        ("GetStatistics", [],
         ["NewBytesSend", "NewBytesReceived", "NewPacketsSend", "NewPacketsReceived"]),
        ("SetMACAddressControlEnabled", ["NewMACAddressControlEnabled"], []),
    ],
    "WLANConfiguration": [
        ("SetEnable", ["NewEnable"], []),
        ("GetInfo", [],
         ["NewEnable", "NewStatus", "NewMaxBitRate", "NewChannel", "NewSSID", "NewBeaconType",
          "NewMACAddressControlEnabled", "NewStandard", "NewBSSID", "NewBasicEncryptionModes",
          "NewBasicAuthenticationMode"]),
        ("SetConfig",
         ["NewBasicEncryptionModes", "NewBasicAuthenticationMode", "NewMaxBitRate",
          "NewChannel", "NewSSID", "NewMACAddressControlEnabled"], []),
        ("SetSecurityKeys",
         ["NewWEPKey0", "NewWEPKey1", "NewWEPKey2", "NewWEPKey3", "NewPreSharedKey",
          "NewKeyPassphrase"], []),
        ("GetSecurityKeys", [],
         ["NewWEPKey0", "NewWEPKey1", "NewWEPKey2", "NewWEPKey3", "NewPreSharedKey",
          "NewKeyPassphrase"]),
        ("SetDefaultWEPKeyIndex", ["NewDefaultWEPKeyIndex"], []),
        ("GetDefaultWEPKeyIndex", [], ["NewDefaultWEPKeyIndex"]),
        ("SetBasBeaconSecurityProperties",
         ["NewBasicEncryptionModes", "NewBasicAuthenticationMode"], []),
        ("GetBasBeaconSecurityProperties", [],
         ["NewBasicEncryptionModes", "NewBasicAuthenticationMode"]),
        ("SetWPABeaconSecurityProperties",
         ["NewWPAEncryptionModes", "NewWPAAuthenticationMode"], []),
        ("GetWPABeaconSecurityProperties", [],
         ["NewWPAEncryptionModes", "NewWPAAuthenticationMode"]),
        ("GetStatistics", [],
         ["NewTotalBytesSent", "NewTotalBytesReceived", "NewTotalPacketsSent",
          "NewTotalPacketsReceived"]),
    ],
    "LANUSBInterfaceConfig": [],
    "Hosts": [],
}

# Data types and allowed values as TR-064's service definitions give them; string elsewhere.
BOOLEAN = {"Enable", "Enabled", "DHCPServerConfigurable", "DHCPRelay", "DHCPServerEnable",
           "UseAllocatedWAN", "MACAddressControlEnabled", "RSIPAvailable", "NATEnabled",
           "DNSEnabled", "DNSOverrideAllowed", "AutoConfig", "FCSPreserved",
           "PeriodicInformEnable", "UpgradesManaged", "MACAddressOverride"}
UI4 = {"ForwardNumberOfEntries", "ForwardingIndex", "PeriodicInformInterval", "Uptime",
       "Layer1UpstreamMaxBitRate", "Layer1DownstreamMaxBitRate", "TotalBytesSent",
       "TotalBytesReceived", "TotalPacketsSent", "TotalPacketsReceived", "UpstreamCurrRate",
       "DownstreamCurrRate", "UpstreamMaxRate", "DownstreamMaxRate", "InterleavedDepth",
       "ReceiveBlocks", "TransmitBlocks", "CellDelin", "LinkRetrain", "InitErrors",
       "InitTimeouts", "LossOfFraming", "ErroredSecs", "SeverelyErroredSecs", "FECErrors",
       "ATUCFECErrors", "HECErrors", "ATUCHECErrors", "CRCErrors", "ATUCCRCErrors",
       "WANConnectionServiceNumberOfEntries", "ConnectionServiceIndex", "ATMPeakCellRate",
       "ATMMaximumBurstSize", "ATMSustainableCellRate", "ATMTransmittedBlocks",
       "ATMReceivedBlocks", "AAL5CRCErrors", "ATMCRCErrors", "ATMHECErrors",
       "LeaseDuration", "UpstreamMaxBitRate", "DownstreamMaxBitRate", "AutoDisconnectedTime",
       "IdleDisconnectedTime", "WarnDisconnectedTime", "DHCPLeaseTime", "PassthroughLease",
       "IPInterfaceNumberOfEntries", "IPInterfaceIndex", "MaxBitRate", "BytesSend",
       "BytesReceived", "PacketsSend", "PacketsReceived", "PPPLCPEcho", "PPPLCPEchoRetry",
       "LineNumber", "TotalStart", "ShowtimeStart", "LastShowtimeStart", "CurrentDayStart",
       "QuarterHourStart"}
UI2 = {"ExternalPort", "InternalPort", "PortMappingNumberOfEntries", "PortMappingIndex",
       "MaxMRUSize", "CurrentMRUSize", "DefaultWEPKeyIndex", "MTU"}
UI1 = {"Channel"}
I4 = {"ForwardingMetric", "UpstreamNoiseMargin", "DownstreamNoiseMargin",
      "UpstreamAttenuation", "DownstreamAttenuation", "UpstreamPower", "DownstreamPower"}
ALLOWED = {
    "Protocol": ["TCP", "UDP"],
    "ConnectionStatus": ["Unconfigured", "Connecting", "Authenticating", "Connected",
                         "PendingDisconnect", "Disconnecting", "Disconnected"],
    "PhysicalLinkStatus": ["Up", "Down", "Initializing", "Unavailable"],
    "WANAccessType": ["DSL", "Ethernet", "POTS"],
    "LinkType": ["EoA", "IPoA", "PPPoA", "PPPoE", "CIP", "Unconfigured"],
    "ConnectionTrigger": ["OnDemand", "AlwaysOn", "Manual"],
    "RouteProtocolRx": ["Off", "RIPv1", "RIPv2", "OSPF"],
}
EVENTED = {("Layer3Forwarding", "DefaultConnectionService"),
           ("WANCommonInterfaceConfig", "PhysicalLinkStatus")}


def var_type(var):
    if var in BOOLEAN:
        return "boolean"
    if var in UI4:
        return "ui4"
    if var in UI2:
        return "ui2"
    if var in UI1:
        return "ui1"
    if var in I4:
        return "i4"
    return "string"


def scpd(service, actions):
    out = ['<?xml version="1.0"?>',
           '<scpd xmlns="urn:dslforum-org:service-1-0">',
           "<specVersion><major>1</major><minor>0</minor></specVersion>",
           "<actionList>"]
    variables = []
    for name, ins, outs in actions:
        out.append("<action><name>%s</name><argumentList>" % name)
        for direction, args in (("in", ins), ("out", outs)):
            for a in args:
                var = a[3:] if a.startswith("New") else a
                if var not in variables:
                    variables.append(var)
                out.append("<argument><name>%s</name><direction>%s</direction>"
                           "<relatedStateVariable>%s</relatedStateVariable></argument>"
                           % (a, direction, var))
        out.append("</argumentList></action>")
    out.append("</actionList>")
    out.append("<serviceStateTable>")
    for var in variables:
        ev = "yes" if (service, var) in EVENTED else "no"
        line = '<stateVariable sendEvents="%s"><name>%s</name><dataType>%s</dataType>' % (
            ev, var, var_type(var))
        if var in ALLOWED:
            line += "<allowedValueList>%s</allowedValueList>" % "".join(
                "<allowedValue>%s</allowedValue>" % v for v in ALLOWED[var])
        out.append(line + "</stateVariable>")
    out.append("</serviceStateTable>")
    out.append("</scpd>")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for service, actions in SERVICES.items():
        with open(os.path.join(here, service + ".xml"), "w") as f:
            f.write(scpd(service, actions))


if __name__ == "__main__":
    main()
