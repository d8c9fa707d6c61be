#!/usr/bin/python3
"""Builds the reference gateway's data models from the public TR-098 and TR-181 models.

Outputs (each optional):
  --param FILE     the curated param.xml the reference device serves (kept as param.xml.in)
  --full FILE      a param.xml with every TR-098 object and parameter, for scale tests
  --param181 FILE  the curated Device:2 param.xml (kept as param-tr181.xml.in); needs --tr181
  --full181 FILE   a param.xml with every TR-181 object and parameter
  --table FILE     the C++ table of the device library: one entry per curated parameter of
                   both profiles
--lib names the device library written into the "lib" entry of the param.xml files.

Every curated parameter is taken from TR-098 (type, access, sizes, ranges, enumerations) and
given its place in the configuration store: the item the LAN daemon uses for the same
setting where there is one, otherwise an item of the device's own groups:

  0x00A0nnnn / 0x80A0nnnn   settings / status values of fixed objects, numbered in model order
  0x00A0FFxx / 0x80A0FFxx   items the device's code refers to (first use, pending firmware,
                            the DSL line's downstream PSD mask)
  0x00A1kkss                per-route values of Layer3Forwarding.Forwarding (k value, s slot)
  0x00A2kkss                per-rule values of the port mappings (k value, s slot)
  0x80A3kkss                LAN hosts as the DHCP server publishes them (k value, s slot)
  0x00A4nnnn / 0x80A4nnnn   DownloadDiagnostics settings / results
  0x00A5nnnn / 0x80A5nnnn   UploadDiagnostics settings / results
  0x00A6nnnn / 0x80A6nnnn   UDPEchoConfig settings / results

The ManagementServer's STUN parameters are lines of the agent's stun.conf instead (kind "stun").
The Device:2 profile allocates nothing of its own: each of its parameters is stored where its
TR-098 counterpart is, so both models show and change the same settings.

Standard library only; runs with Debian's /usr/bin/python3.
"""
import argparse
import sys
import xml.etree.ElementTree as ET

ROOT = "InternetGatewayDevice."

# ---- How curated parameters are stored -------------------------------------------------------
# Each item description is a dict: csid, enc (text num not ip mac code dectext numtext port b64 iplist),
# plus optional keys: codes ("64=PPPoE|..."), max (text width), default, flags, aux, fn,
# level and stride (per-instance items), const.


def item(csid, enc=None, **kw):
    return dict(kind="item", csid=csid, enc=enc, **kw)


def own(enc=None, **kw):
    """A value kept in the device's own group; the generator numbers it."""
    return dict(kind="own", enc=enc, **kw)


def const(value):
    return dict(kind="const", value=value)


def fn(name, **kw):
    return dict(kind="fn", fn=name, **kw)


def stun(line, **kw):
    """A line of the agent's STUN settings file (stun.conf), which the STUN client reads at
    start and where it records the binding it learned."""
    return dict(kind="stun", aux=line, **kw)


def slot(csid, level, enc=None, stride=1, **kw):
    return dict(kind="item", csid=csid, enc=enc, level=level, stride=stride, **kw)


PPP = "ppp"  # flag: the item lives in the PPPoE (0x0004) or PPPoA (0x0037) group by WAN type
DHCP_CHANGED = "dhcp"   # flag: a write raises the DHCP-settings-changed item
ROUTE_CHANGED = "route"  # flag: a write raises the routes-changed item

ONE = "InternetGatewayDevice.LANDevice.{i}."
WAN = "InternetGatewayDevice.WANDevice.{i}."
WCD = WAN + "WANConnectionDevice.{i}."
IPC = WCD + "WANIPConnection.{i}."
PPC = WCD + "WANPPPConnection.{i}."
UNKNOWN_TIME = "0001-01-01T00:00:00Z"

STANDARD = "1=b|2=a|4=g|6=n|0=g|7=n|8=n|9=n|*=g"
DSL_MODULATION = "1=ADSL_G.lite|2=ADSL_G.dmt|3=ADSL_G.dmt.bis|4=ADSL_2plus|5=ADSL_G.dmt|*=ADSL_ANSI_T1.413"
CONN_STATUS = "0=Disconnected|1=Connecting|2=Connected|3=Disconnecting|5=Connecting|*=Unconfigured"
DSL_LINK = "3=Up|0=Down|1=Initializing|2=Initializing|*=Unavailable"


def port_mapping():
    """The port-mapping rule of the current slot: the LAN daemon's Virtual Server list."""
    lv = 3
    return [
        ("PortMappingEnabled", slot(0xC1000, lv, "num")),
        ("PortMappingLeaseDuration", slot(0x00A20400, lv, "num")),
        ("RemoteHost", slot(0x00A20500, lv, "text", max=64, default="")),
        ("ExternalPort", slot(0xC3000, lv, "port", flags=["term"])),
        ("InternalPort", slot(0xC3000, lv, "port", flags=["term", "same_port"])),
        ("PortMappingProtocol", slot(0x00A20200, lv, "text", default="TCP")),
        ("InternalClient", slot(0xC2000, lv, "ip")),
        ("PortMappingDescription", slot(0x00A20300, lv, "text", default="")),
    ]


# (object path, how its instances exist, parameters). Instance kinds:
#   None                a single object
#   ("fixed", [n...])   instances that always exist, written into param.xml
#   ("table", name, max) a table whose instances live in the store
CURATED = [
    (ROOT, None, [
        ("DeviceSummary", const("InternetGatewayDevice:1.1[](Baseline:1, EthernetLAN:1, "
                                "WiFiLAN:1, ADSLWAN:1, Time:1, UDPConnReq:1, Download:1, "
                                "Upload:1, UDPEcho:1)")),
        ("LANDeviceNumberOfEntries", const("1")),
        ("WANDeviceNumberOfEntries", const("1")),
    ]),
    (ROOT + "DeviceInfo.", None, [
        ("Manufacturer", item(0x80004234)),
        ("ManufacturerOUI", item(0x80300101)),
        ("ModelName", item(0x80004232)),
        ("ModelNumber", item(0x80004233)),
        ("Description", item(0x80004235)),
        ("ProductClass", item(0x80004232)),
        ("SerialNumber", item(0x80300105)),
        ("HardwareVersion", item(0x80300106)),
        ("SoftwareVersion", item(0x8030010E)),
        ("ModemFirmwareVersion", own(default="")),
        ("SpecVersion", item(0x8030010C, default="1.0")),
        ("ProvisioningCode", own(default="")),
        ("UpTime", fn("uptime")),
        ("FirstUseDate", item(0x80A0FF03, default=UNKNOWN_TIME)),
        ("DeviceLog", fn("device_log")),
    ]),
    (ROOT + "ManagementServer.", None, [
        ("URL", item(0x300005, flags=["bootstrap"])),
        ("Username", item(0x300006)),
        ("Password", item(0x300007, flags=["secret"])),
        ("PeriodicInformEnable", item(0x300020)),
        ("PeriodicInformInterval", item(0x300021, default="3600")),
        ("PeriodicInformTime", own(default=UNKNOWN_TIME)),
        ("ParameterKey", item(0x80300110)),
        ("ConnectionRequestURL", fn("conn_req_url")),
        ("ConnectionRequestUsername", item(0x300012)),
        ("ConnectionRequestPassword", item(0x300013, flags=["secret"])),
        ("UpgradesManaged", own(default="0")),
        ("UDPConnectionRequestAddress", stun(1, default="")),
        ("UDPConnectionRequestAddressNotificationLimit", stun(2, default="10")),
        ("STUNEnable", stun(3, default="1")),
        ("STUNServerAddress", stun(4, default="")),
        ("STUNServerPort", stun(5, default="3478")),
        ("STUNUsername", stun(6, default="")),
        ("STUNPassword", stun(7, default="", flags=["secret"])),
        ("STUNMaximumKeepAlivePeriod", stun(8, default="10")),
        ("STUNMinimumKeepAlivePeriod", stun(9, default="10")),
        ("NATDetected", stun(10, default="0")),
    ]),
    (ROOT + "Time.", None, [
        ("Enable", own(default="1")),
        ("NTPServer1", own(default="pool.ntp.org")),
        ("NTPServer2", own(default="")),
        ("CurrentLocalTime", fn("now")),
        ("LocalTimeZoneName", own(default="UTC")),
        ("Status", fn("time_status")),
    ]),
    (ROOT + "Layer3Forwarding.", None, [
        ("DefaultConnectionService",
         own(default="InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1")),
        ("ForwardNumberOfEntries", fn("forward_count")),
    ]),
    (ROOT + "Layer3Forwarding.Forwarding.{i}.", ("table", "fwd", 32), [
        ("Enable", slot(0x131000, 0, "num", flags=[ROUTE_CHANGED])),
        ("Status", fn("route_status", level=0)),
        ("StaticRoute", const("1")),
        ("DestIPAddress", slot(0x132000, 0, "ip", flags=[ROUTE_CHANGED])),
        ("DestSubnetMask", slot(0x133000, 0, "ip", flags=[ROUTE_CHANGED])),
        ("SourceIPAddress", slot(0x00A10200, 0, "ip")),
        ("SourceSubnetMask", slot(0x00A10300, 0, "ip")),
        ("GatewayIPAddress", slot(0x134000, 0, "ip", flags=[ROUTE_CHANGED])),
        ("Interface", slot(0x00A10400, 0, "text", default="")),
        ("ForwardingMetric", slot(0x135000, 0, "num", flags=[ROUTE_CHANGED])),
    ]),
    (ROOT + "LANDevice.{i}.", ("fixed", [1]), [
        ("LANEthernetInterfaceNumberOfEntries", const("1")),
        ("LANWLANConfigurationNumberOfEntries", const("1")),
    ]),
    (ONE + "LANHostConfigManagement.", None, [
        ("MACAddress", item(0x8000F341)),
        ("DHCPServerConfigurable", own(default="1")),
        ("DHCPServerEnable", item(0x30001, flags=[DHCP_CHANGED])),
        ("MinAddress", item(0x30003, flags=[DHCP_CHANGED])),
        ("MaxAddress", item(0x30004, flags=[DHCP_CHANGED])),
        ("SubnetMask", item(0x10005, flags=["reboot"])),
        ("DNSServers", item(0x30006, "iplist", aux=1, flags=[DHCP_CHANGED])),
        ("DomainName", item(0x30005, max=49, flags=[DHCP_CHANGED])),
        ("IPRouters", item(0x3000A, flags=[DHCP_CHANGED])),
        ("DHCPLeaseTime", own(default="86400")),
        ("IPInterfaceNumberOfEntries", const("1")),
    ]),
    (ONE + "LANHostConfigManagement.IPInterface.{i}.", ("fixed", [1]), [
        ("Enable", const("1")),
        ("IPInterfaceIPAddress", item(0x10004, flags=["reboot"])),
        ("IPInterfaceSubnetMask", item(0x10005, flags=["reboot"])),
        ("IPInterfaceAddressingType", item(0x30001, "code", codes="0=Static|1=DHCP|*=DHCP")),
    ]),
    (ONE + "LANEthernetInterfaceConfig.{i}.", ("fixed", [1]), [
        ("Enable", own(default="1")),
        ("Status", const("Up")),
        ("Name", const("eth0")),
        ("MACAddress", item(0x8000F341)),
        ("MACAddressControlEnabled", item(0xD0001)),
        ("MaxBitRate", own(default="Auto")),
        ("DuplexMode", own(default="Auto")),
    ]),
    (ONE + "LANEthernetInterfaceConfig.{i}.Stats.", None, [
        ("BytesSent", own(default="0")),
        ("BytesReceived", own(default="0")),
        ("PacketsSent", own(default="0")),
        ("PacketsReceived", own(default="0")),
    ]),
    (ONE + "WLANConfiguration.{i}.", ("fixed", [1]), [
        ("Enable", item(0x190001)),
        ("Status", fn("wlan_status")),
        ("Name", const("wlan0")),
        ("BSSID", item(0x8000F3A1, "mac")),
        ("MaxBitRate", item(0x190500, "numtext")),
        ("Channel", item(0x190200)),
        ("SSID", item(0x190400)),
        ("BeaconType", item(0x191300, "code", codes="0=Basic|3=WPA|5=11i|6=WPAand11i|8=11i|*=Basic")),
        ("MACAddressControlEnabled", item(0xD0001)),
        ("Standard", item(0x190C00, "code", codes=STANDARD)),
        ("WEPKeyIndex", item(0x191600, default="1")),
        ("KeyPassphrase", own(default="", flags=["secret"])),
        ("BasicEncryptionModes", item(0x191400, "code", codes="0=None|1=WEPEncryption|*=None")),
        ("BasicAuthenticationMode", own(default="None")),
        ("WPAEncryptionModes",
         item(0x191400, "code", codes="2=TKIPEncryption|3=AESEncryption|4=TKIPandAESEncryption|*=AESEncryption")),
        ("WPAAuthenticationMode", own(default="PSKAuthentication")),
        ("PossibleChannels", const("1-13")),
        ("SSIDAdvertisementEnabled", own(default="1")),
        ("AutoChannelEnable", own(default="0")),
    ]),
    (ONE + "WLANConfiguration.{i}.WEPKey.{i}.", ("fixed", [1, 2, 3, 4]), [
        ("WEPKey", slot(0x191800, 2, "text", stride=0x200, flags=["secret", "term"])),
    ]),
    (ONE + "WLANConfiguration.{i}.PreSharedKey.{i}.", ("fixed", [1]), [
        ("PreSharedKey", item(0x191F00, flags=["secret", "term"])),
        ("KeyPassphrase", own(default="", flags=["secret"])),
    ]),
    (ONE + "Hosts.", None, [
        ("HostNumberOfEntries", fn("host_count")),
    ]),
    (ONE + "Hosts.Host.{i}.", ("table", "host", 32), [
        ("IPAddress", slot(0x80A30100, 1, "ip")),
        ("AddressSource", slot(0x80A30500, 1, "text", default="DHCP")),
        ("LeaseTimeRemaining", slot(0x80A30400, 1, "num")),
        ("MACAddress", slot(0x80A30200, 1, "mac")),
        ("HostName", slot(0x80A30300, 1, "text", default="")),
        ("InterfaceType", slot(0x80A30600, 1, "text", default="Ethernet")),
        ("Active", slot(0x80A30700, 1, "num")),
    ]),
    (ROOT + "WANDevice.{i}.", ("fixed", [1]), [
        ("WANConnectionNumberOfEntries", const("1")),
    ]),
    (WAN + "WANCommonInterfaceConfig.", None, [
        ("EnabledForInternet", own(default="1")),
        ("WANAccessType", const("DSL")),
        ("Layer1UpstreamMaxBitRate", item(0x80410017, "dectext")),
        ("Layer1DownstreamMaxBitRate", item(0x80410018, "dectext")),
        ("PhysicalLinkStatus", item(0x80410100, "code", codes="1=Up|*=Down")),
        ("TotalBytesSent", own(default="0")),
        ("TotalBytesReceived", own(default="0")),
    ]),
    (WAN + "WANDSLInterfaceConfig.", None, [
        ("Enable", own(default="1")),
        ("Status", item(0x80410011, "code", codes="3=Up|2=Initializing|1=EstablishingLink|0=NoSignal|*=Error")),
        ("ModulationType", item(0x8041001C, "code", codes=DSL_MODULATION)),
        ("DataPath", const("Interleaved")),
        ("UpstreamCurrRate", item(0x80410017, "dectext")),
        ("DownstreamCurrRate", item(0x80410018, "dectext")),
        ("UpstreamNoiseMargin", item(0x80410013, "dectext")),
        ("DownstreamNoiseMargin", item(0x80410014, "dectext")),
        ("UpstreamAttenuation", item(0x80410015, "dectext")),
        ("DownstreamAttenuation", item(0x80410016, "dectext")),
        ("ShowtimeStart", own(default="0")),
        ("MREFPSDds", item(0x80A0FF04, "b64", default="")),
    ]),
    (WAN + "WANDSLInterfaceConfig.Stats.", None, []),
    (WAN + "WANDSLInterfaceConfig.Stats.Total.", None, [
        ("ReceiveBlocks", item(0x80410031)),
        ("TransmitBlocks", item(0x80410030)),
    ]),
    (WCD, ("fixed", [1]), [
        ("WANIPConnectionNumberOfEntries", const("1")),
        ("WANPPPConnectionNumberOfEntries", const("1")),
    ]),
    (WCD + "WANDSLLinkConfig.", None, [
        ("Enable", item(0x410001)),
        ("LinkStatus", item(0x80410011, "code", codes=DSL_LINK)),
        ("LinkType", item(0x10003, "code", flags=["reboot"],
                          codes="64=PPPoE|80=PPPoA|81=IPoA|82=IPoA|0=EoA|1=Unconfigured|*=Unconfigured")),
        ("AutoConfig", fn("auto_config")),
        ("ModulationType", item(0x8041001C, "code", codes=DSL_MODULATION)),
        ("DestinationAddress", fn("pvc", flags=["reboot"])),
        ("ATMEncapsulation", item(0x410104, "code", codes="0=LLC|1=VCMUX|*=LLC", flags=["reboot"])),
        ("ATMQoS", item(0x410105, "code", codes="0=UBR|1=CBR|2=VBR-nrt|3=GFR|*=UBR")),
        ("ATMPeakCellRate", item(0x410106)),
        ("ATMMaximumBurstSize", item(0x410108)),
        ("ATMSustainableCellRate", item(0x410107)),
        ("ATMTransmittedBlocks", item(0x80410030)),
        ("ATMReceivedBlocks", item(0x80410031)),
    ]),
    (IPC, ("fixed", [1]), [
        ("Enable", own(default="1")),
        ("ConnectionStatus", item(0x80010007, "code", codes=CONN_STATUS)),
        ("PossibleConnectionTypes", const("IP_Routed,IP_Bridged")),
        ("ConnectionType", own(default="IP_Routed")),
        ("Name", item(0x8001000B, max=31)),
        ("Uptime", item(0x8001000C)),
        ("LastConnectionError", const("ERROR_NONE")),
        ("RSIPAvailable", const("0")),
        ("NATEnabled", item(0x3500F, "not")),
        ("AddressingType", item(0x10003, "code", flags=["reboot"],
                                codes="32=Static|82=Static|0=DHCP|81=DHCP|*=DHCP")),
        ("ExternalIPAddress", item(0x80010002)),
        ("SubnetMask", item(0x80010003)),
        ("DefaultGateway", own(default="")),
        ("DNSEnabled", own(default="1")),
        ("DNSServers", item(0x80010005, "iplist", aux=1)),
        ("MACAddress", item(0x1000F)),
        ("ConnectionTrigger", item(0x3500A, "code", codes="0=OnDemand|1=AlwaysOn|2=Manual|*=OnDemand")),
        ("RouteProtocolRx", item(0x130001, "code", codes="0=Off|1=RIPv1|2=RIPv2|*=RIPv2")),
        ("PortMappingNumberOfEntries", fn("pm_count_ip")),
    ]),
    (IPC + "PortMapping.{i}.", ("table", "ipmap", 20), port_mapping()),
    (PPC, ("fixed", [1]), [
        ("Enable", own(default="1")),
        ("ConnectionStatus", item(0x80010007, "code", codes=CONN_STATUS)),
        ("PossibleConnectionTypes", const("IP_Routed")),
        ("ConnectionType", own(default="IP_Routed")),
        ("Name", own(default="Internet")),
        ("Uptime", item(0x80000100, flags=[PPP])),
        ("LastConnectionError", const("ERROR_NONE")),
        ("NATEnabled", item(0x000F, "not", flags=[PPP])),
        ("Username", item(0x0100, flags=[PPP])),
        ("Password", item(0x0200, flags=[PPP, "secret"])),
        ("PPPAuthenticationProtocol", item(0x0D00, "code", flags=[PPP],
                                           codes="1=PAP|2=CHAP|4=MS-CHAP|8=MS-CHAP|*=CHAP")),
        ("ExternalIPAddress", item(0x80000200, flags=[PPP])),
        ("DNSServers", item(0x80000500, "iplist", aux=0x100, flags=[PPP])),
        ("TransportType", fn("ppp_transport")),
        ("PPPoEServiceName", item(0x0600, max=31, flags=[PPP])),
        ("ConnectionTrigger", item(0x0900, "code", flags=[PPP], codes="0=OnDemand|1=AlwaysOn|2=Manual")),
        ("RouteProtocolRx", item(0x130001, "code", codes="0=Off|1=RIPv1|2=RIPv2|*=RIPv2")),
        ("PortMappingNumberOfEntries", fn("pm_count_ppp")),
    ]),
    (PPC + "PortMapping.{i}.", ("table", "pppmap", 20), port_mapping()),
    (ROOT + "DownloadDiagnostics.", None, [
        ("DiagnosticsState", item(0x00A40001, default="None", flags=["diag"])),
        ("Interface", item(0x00A40002, default="")),
        ("DownloadURL", item(0x00A40003, default="http://127.0.0.1/diagnostics/download.bin")),
        ("DSCP", item(0x00A40004, default="0")),
        ("EthernetPriority", item(0x00A40005, default="0")),
        ("ROMTime", item(0x80A40001, default=UNKNOWN_TIME)),
        ("BOMTime", item(0x80A40002, default=UNKNOWN_TIME)),
        ("EOMTime", item(0x80A40003, default=UNKNOWN_TIME)),
        ("TestBytesReceived", item(0x80A40004, default="0")),
        ("TotalBytesReceived", item(0x80A40005, default="0")),
        ("TCPOpenRequestTime", item(0x80A40006, default=UNKNOWN_TIME)),
        ("TCPOpenResponseTime", item(0x80A40007, default=UNKNOWN_TIME)),
    ]),
    (ROOT + "UploadDiagnostics.", None, [
        ("DiagnosticsState", item(0x00A50001, default="None", flags=["diag"])),
        ("Interface", item(0x00A50002, default="")),
        ("UploadURL", item(0x00A50003, default="http://127.0.0.1/diagnostics/upload")),
        ("DSCP", item(0x00A50004, default="0")),
        ("EthernetPriority", item(0x00A50005, default="0")),
        ("TestFileLength", item(0x00A50006, default="4096")),
        ("ROMTime", item(0x80A50001, default=UNKNOWN_TIME)),
        ("BOMTime", item(0x80A50002, default=UNKNOWN_TIME)),
        ("EOMTime", item(0x80A50003, default=UNKNOWN_TIME)),
        ("TotalBytesSent", item(0x80A50004, default="0")),
        ("TCPOpenRequestTime", item(0x80A50005, default=UNKNOWN_TIME)),
        ("TCPOpenResponseTime", item(0x80A50006, default=UNKNOWN_TIME)),
    ]),
    (ROOT + "UDPEchoConfig.", None, [
        ("Enable", item(0x00A60001, default="0")),
        ("Interface", item(0x00A60002, default="")),
        ("SourceIPAddress", item(0x00A60003)),
        ("UDPPort", item(0x00A60004, default="1500")),
        ("EchoPlusEnabled", item(0x00A60005, default="0")),
        ("EchoPlusSupported", const("1")),
        ("PacketsReceived", item(0x80A60001, default="0")),
        ("PacketsResponded", item(0x80A60002, default="0")),
        ("BytesReceived", item(0x80A60003, default="0")),
        ("BytesResponded", item(0x80A60004, default="0")),
        ("TimeFirstPacketReceived", item(0x80A60005, default=UNKNOWN_TIME)),
        ("TimeLastPacketReceived", item(0x80A60006, default=UNKNOWN_TIME)),
    ]),
]


# ---- The TR-181 (Device:2) profile ----------------------------------------------------------
# The same gateway under the root "Device.": each parameter is stored where its TR-098
# counterpart is (same(...) copies that parameter's item, encoding, defaults and flags), so a
# value set through either model is the value of both. Fixed instances with items of their
# own are written with their number in the path (IP.Interface.1 is the LAN, .2 the WAN).

DEV = "Device."


def same(path, **kw):
    """Stored as the TR-098 parameter `path` is; keys given here override (codes for a TR-181
    enumeration, level for a row number further up or down the path)."""
    return dict(kind="same", same=path, **kw)


IGD = "InternetGatewayDevice."
LAN1 = IGD + "LANDevice.{i}."
WLAN = LAN1 + "WLANConfiguration.{i}."
DSLIF = WAN + "WANDSLInterfaceConfig."
DSLLINK = WCD + "WANDSLLinkConfig."
IF_UP = "3=Up|*=Down"  # interface Status from the DSL line's state code

CURATED_181 = [
    (DEV, None, [
        ("RootDataModelVersion", const("2.17")),
    ]),
    (DEV + "DeviceInfo.", None, [
        ("Manufacturer", same(IGD + "DeviceInfo.Manufacturer")),
        ("ManufacturerOUI", same(IGD + "DeviceInfo.ManufacturerOUI")),
        ("ModelName", same(IGD + "DeviceInfo.ModelName")),
        ("ModelNumber", same(IGD + "DeviceInfo.ModelNumber")),
        ("Description", same(IGD + "DeviceInfo.Description")),
        ("ProductClass", same(IGD + "DeviceInfo.ProductClass")),
        ("SerialNumber", same(IGD + "DeviceInfo.SerialNumber")),
        ("HardwareVersion", same(IGD + "DeviceInfo.HardwareVersion")),
        ("SoftwareVersion", same(IGD + "DeviceInfo.SoftwareVersion")),
        ("ProvisioningCode", same(IGD + "DeviceInfo.ProvisioningCode")),
        ("UpTime", same(IGD + "DeviceInfo.UpTime")),
        ("FirstUseDate", same(IGD + "DeviceInfo.FirstUseDate")),
    ]),
    (DEV + "ManagementServer.", None, [
        (name, same(IGD + "ManagementServer." + name)) for name in (
            "URL", "Username", "Password", "PeriodicInformEnable", "PeriodicInformInterval",
            "PeriodicInformTime", "ParameterKey", "ConnectionRequestURL",
            "ConnectionRequestUsername", "ConnectionRequestPassword", "UpgradesManaged",
            "UDPConnectionRequestAddress", "STUNEnable", "STUNServerAddress", "STUNServerPort",
            "STUNUsername", "STUNPassword", "STUNMaximumKeepAlivePeriod",
            "STUNMinimumKeepAlivePeriod", "NATDetected")
    ]),
    (DEV + "Time.", None, [
        (name, same(IGD + "Time." + name)) for name in (
            "Enable", "Status", "NTPServer1", "NTPServer2", "CurrentLocalTime")
    ]),
    (DEV + "Ethernet.", None, [
        ("InterfaceNumberOfEntries", const("1")),
        ("LinkNumberOfEntries", const("1")),
    ]),
    (DEV + "Ethernet.Interface.{i}.", ("fixed", [1]), [
        ("Enable", same(LAN1 + "LANEthernetInterfaceConfig.{i}.Enable")),
        ("Status", same(LAN1 + "LANEthernetInterfaceConfig.{i}.Status")),
        ("Name", same(LAN1 + "LANEthernetInterfaceConfig.{i}.Name")),
        ("MACAddress", same(LAN1 + "LANEthernetInterfaceConfig.{i}.MACAddress")),
        ("DuplexMode", same(LAN1 + "LANEthernetInterfaceConfig.{i}.DuplexMode")),
    ]),
    (DEV + "Ethernet.Interface.{i}.Stats.", None, [
        (name, same(LAN1 + "LANEthernetInterfaceConfig.{i}.Stats." + name)) for name in (
            "BytesSent", "BytesReceived", "PacketsSent", "PacketsReceived")
    ]),
    (DEV + "Ethernet.Link.{i}.", ("fixed", [1]), [
        ("Enable", const("1")),
        ("Status", const("Up")),
        ("Name", const("br0")),
        ("LowerLayers", const("Device.Ethernet.Interface.1,Device.WiFi.SSID.1")),
        ("MACAddress", same(LAN1 + "LANHostConfigManagement.MACAddress")),
    ]),
    (DEV + "DSL.", None, [
        ("LineNumberOfEntries", const("1")),
        ("ChannelNumberOfEntries", const("1")),
    ]),
    (DEV + "DSL.Line.{i}.", ("fixed", [1]), [
        ("Enable", same(DSLIF + "Enable")),
        ("Status", same(DSLIF + "Status", codes=IF_UP)),
        ("Name", const("dsl0")),
        ("LinkStatus", same(DSLIF + "Status",
                            codes="3=Up|2=Initializing|1=EstablishingLink|0=NoSignal|*=Error")),
        ("UpstreamMaxBitRate", same(WAN + "WANCommonInterfaceConfig.Layer1UpstreamMaxBitRate")),
        ("DownstreamMaxBitRate", same(WAN + "WANCommonInterfaceConfig.Layer1DownstreamMaxBitRate")),
        ("UpstreamNoiseMargin", same(DSLIF + "UpstreamNoiseMargin")),
        ("DownstreamNoiseMargin", same(DSLIF + "DownstreamNoiseMargin")),
        ("UpstreamAttenuation", same(DSLIF + "UpstreamAttenuation")),
        ("DownstreamAttenuation", same(DSLIF + "DownstreamAttenuation")),
        ("MREFPSDds", same(DSLIF + "MREFPSDds")),
    ]),
    (DEV + "DSL.Channel.{i}.", ("fixed", [1]), [
        ("Enable", same(DSLIF + "Enable")),
        ("Status", same(DSLIF + "Status", codes=IF_UP)),
        ("Name", const("dsl0")),
        ("LowerLayers", const("Device.DSL.Line.1")),
        ("UpstreamCurrRate", same(DSLIF + "UpstreamCurrRate")),
        ("DownstreamCurrRate", same(DSLIF + "DownstreamCurrRate")),
    ]),
    (DEV + "ATM.", None, [
        ("LinkNumberOfEntries", const("1")),
    ]),
    (DEV + "ATM.Link.{i}.", ("fixed", [1]), [
        ("Enable", same(DSLLINK + "Enable")),
        ("Status", same(DSLLINK + "LinkStatus", codes=IF_UP)),
        ("Name", const("atm0")),
        ("LowerLayers", const("Device.DSL.Channel.1")),
        ("DestinationAddress", same(DSLLINK + "DestinationAddress")),
        ("Encapsulation", same(DSLLINK + "ATMEncapsulation")),
    ]),
    (DEV + "PPP.", None, [
        ("InterfaceNumberOfEntries", const("1")),
    ]),
    (DEV + "PPP.Interface.{i}.", ("fixed", [1]), [
        ("Enable", same(PPC + "Enable")),
        ("Name", same(PPC + "Name")),
        ("LowerLayers", const("Device.ATM.Link.1")),
        ("ConnectionStatus", same(PPC + "ConnectionStatus")),
        ("LastConnectionError", same(PPC + "LastConnectionError")),
        ("Username", same(PPC + "Username")),
        ("Password", same(PPC + "Password")),
        ("AuthenticationProtocol", same(PPC + "PPPAuthenticationProtocol")),
        ("ConnectionTrigger", same(PPC + "ConnectionTrigger")),
    ]),
    (DEV + "PPP.Interface.{i}.PPPoE.", None, [
        ("ServiceName", same(PPC + "PPPoEServiceName")),
    ]),
    (DEV + "PPP.Interface.{i}.IPCP.", None, [
        ("LocalIPAddress", same(PPC + "ExternalIPAddress")),
        ("DNSServers", same(PPC + "DNSServers")),
    ]),
    (DEV + "IP.", None, [
        ("InterfaceNumberOfEntries", const("2")),
    ]),
    (DEV + "IP.Interface.1.", None, [
        ("Enable", const("1")),
        ("Status", const("Up")),
        ("Name", const("br0")),
        ("LowerLayers", const("Device.Ethernet.Link.1")),
        ("Type", const("Normal")),
        ("IPv4AddressNumberOfEntries", const("1")),
    ]),
    (DEV + "IP.Interface.1.IPv4Address.1.", None, [
        ("Enable", same(LAN1 + "LANHostConfigManagement.IPInterface.{i}.Enable")),
        ("IPAddress", same(LAN1 + "LANHostConfigManagement.IPInterface.{i}.IPInterfaceIPAddress")),
        ("SubnetMask", same(LAN1 + "LANHostConfigManagement.IPInterface.{i}.IPInterfaceSubnetMask")),
        ("AddressingType", const("Static")),
    ]),
    (DEV + "IP.Interface.2.", None, [
        ("Enable", same(IPC + "Enable")),
        ("Status", same(IPC + "ConnectionStatus", codes="2=Up|*=Down")),
        ("Name", same(IPC + "Name")),
        ("LowerLayers", const("Device.ATM.Link.1")),
        ("Type", const("Normal")),
        ("IPv4AddressNumberOfEntries", const("1")),
    ]),
    (DEV + "IP.Interface.2.IPv4Address.1.", None, [
        ("Enable", const("1")),
        ("IPAddress", same(IPC + "ExternalIPAddress")),
        ("SubnetMask", same(IPC + "SubnetMask")),
        ("AddressingType", same(IPC + "AddressingType",
                                codes="32=Static|82=Static|64=IPCP|80=IPCP|*=DHCP")),
    ]),
    (DEV + "Routing.", None, [
        ("RouterNumberOfEntries", const("1")),
    ]),
    (DEV + "Routing.Router.{i}.", ("fixed", [1]), [
        ("Enable", const("1")),
        ("Status", const("Enabled")),
        ("IPv4ForwardingNumberOfEntries", same(IGD + "Layer3Forwarding.ForwardNumberOfEntries")),
    ]),
    (DEV + "Routing.Router.{i}.IPv4Forwarding.{i}.", ("table", "fwd2", 32), [
        (name, same(IGD + "Layer3Forwarding.Forwarding.{i}." + name, level=1)) for name in (
            "Enable", "Status", "StaticRoute", "DestIPAddress", "DestSubnetMask",
            "GatewayIPAddress", "Interface", "ForwardingMetric")
    ]),
    (DEV + "DNS.", None, []),
    (DEV + "DNS.Client.", None, [
        ("Enable", const("1")),
        ("Status", const("Enabled")),
        ("ServerNumberOfEntries", const("2")),
    ]),
    # The WAN side's two DNS servers, the items behind WANIPConnection's DNSServers list.
    (DEV + "DNS.Client.Server.{i}.", ("fixed", [1, 2]), [
        ("Enable", const("1")),
        ("Status", const("Enabled")),
        ("DNSServer", slot(0x80010005, 0, "ip", stride=1)),
        ("Interface", const("Device.IP.Interface.2")),
        ("Type", const("DHCPv4")),
    ]),
    (DEV + "DHCPv4.", None, []),
    (DEV + "DHCPv4.Server.", None, [
        ("Enable", same(LAN1 + "LANHostConfigManagement.DHCPServerEnable")),
        ("PoolNumberOfEntries", const("1")),
    ]),
    (DEV + "DHCPv4.Server.Pool.{i}.", ("fixed", [1]), [
        ("Enable", same(LAN1 + "LANHostConfigManagement.DHCPServerEnable")),
        ("Interface", const("Device.IP.Interface.1")),
    ] + [
        (name, same(LAN1 + "LANHostConfigManagement." + old)) for name, old in (
            ("MinAddress", "MinAddress"), ("MaxAddress", "MaxAddress"),
            ("SubnetMask", "SubnetMask"), ("DNSServers", "DNSServers"),
            ("DomainName", "DomainName"), ("IPRouters", "IPRouters"),
            ("LeaseTime", "DHCPLeaseTime"))
    ]),
    (DEV + "NAT.", None, [
        ("PortMappingNumberOfEntries", fn("pm_count")),
    ]),
    (DEV + "NAT.PortMapping.{i}.", ("table", "natmap", 20), [
        (name, same(IPC + "PortMapping.{i}." + old, level=0)) for name, old in (
            ("Enable", "PortMappingEnabled"), ("LeaseDuration", "PortMappingLeaseDuration"),
            ("RemoteHost", "RemoteHost"), ("ExternalPort", "ExternalPort"),
            ("InternalPort", "InternalPort"), ("Protocol", "PortMappingProtocol"),
            ("InternalClient", "InternalClient"), ("Description", "PortMappingDescription"))
    ]),
    (DEV + "WiFi.", None, [
        ("RadioNumberOfEntries", const("1")),
        ("SSIDNumberOfEntries", const("1")),
        ("AccessPointNumberOfEntries", const("1")),
    ]),
    (DEV + "WiFi.Radio.{i}.", ("fixed", [1]), [
        ("Enable", same(WLAN + "Enable")),
        ("Status", same(WLAN + "Enable", enc="code", codes="1=Up|*=Down")),
        ("Name", same(WLAN + "Name")),
        ("SupportedFrequencyBands", const("2.4GHz")),
        ("OperatingFrequencyBand", const("2.4GHz")),
        ("SupportedStandards", const("b,g,n")),
        ("OperatingStandards", same(WLAN + "Standard")),
        ("PossibleChannels", same(WLAN + "PossibleChannels")),
        ("Channel", same(WLAN + "Channel")),
        ("AutoChannelSupported", const("1")),
        ("AutoChannelEnable", same(WLAN + "AutoChannelEnable")),
    ]),
    (DEV + "WiFi.SSID.{i}.", ("fixed", [1]), [
        ("Enable", same(WLAN + "Enable")),
        ("Status", same(WLAN + "Enable", enc="code", codes="1=Up|*=Down")),
        ("Name", same(WLAN + "Name")),
        ("LowerLayers", const("Device.WiFi.Radio.1")),
        ("BSSID", same(WLAN + "BSSID")),
        ("MACAddress", same(WLAN + "BSSID")),
        ("SSID", same(WLAN + "SSID")),
    ]),
    (DEV + "WiFi.AccessPoint.{i}.", ("fixed", [1]), [
        ("Enable", same(WLAN + "Enable")),
        ("Status", same(WLAN + "Enable", enc="code", codes="1=Enabled|*=Disabled")),
        ("SSIDReference", const("Device.WiFi.SSID.1")),
        ("SSIDAdvertisementEnabled", same(WLAN + "SSIDAdvertisementEnabled")),
        ("MACAddressControlEnabled", same(WLAN + "MACAddressControlEnabled")),
    ]),
    (DEV + "WiFi.AccessPoint.{i}.Security.", None, [
        ("ModesSupported", const("None,WEP-64,WEP-128,WPA-Personal,WPA2-Personal,WPA-WPA2-Personal")),
        ("ModeEnabled", same(WLAN + "BeaconType",
                             codes="0=None|3=WPA-Personal|5=WPA2-Personal|6=WPA-WPA2-Personal|"
                                   "8=WPA2-Personal|*=None")),
        ("EncryptionMode", same(WLAN + "WPAEncryptionModes",
                                codes="2=TKIP|3=AES|4=AES|*=AES")),
        ("WEPKey", same(WLAN + "WEPKey.{i}.WEPKey", level=-1)),
        ("PreSharedKey", same(WLAN + "PreSharedKey.{i}.PreSharedKey")),
        ("KeyPassphrase", same(WLAN + "KeyPassphrase")),
    ]),
    (DEV + "Hosts.", None, [
        ("HostNumberOfEntries", same(LAN1 + "Hosts.HostNumberOfEntries")),
    ]),
    (DEV + "Hosts.Host.{i}.", ("table", "host2", 32), [
        (name, same(LAN1 + "Hosts.Host.{i}." + old, level=0)) for name, old in (
            ("PhysAddress", "MACAddress"), ("IPAddress", "IPAddress"),
            ("AddressSource", "AddressSource"), ("LeaseTimeRemaining", "LeaseTimeRemaining"),
            ("HostName", "HostName"), ("InterfaceType", "InterfaceType"), ("Active", "Active"))
    ]),
]

# Tables whose instances the device keeps: (list function, add/delete function).
TABLE_FUNCS = {
    "fwd": ("gw_fwd_list", "gw_fwd_obj"),
    "host": ("gw_host_list", "gw_host_obj"),
    "ipmap": ("gw_ipmap_list", "gw_ipmap_obj"),
    "pppmap": ("gw_pppmap_list", "gw_pppmap_obj"),
    # The TR-181 profile's: the same rows, found one level further down or up the path.
    "fwd2": ("gw_fwd_list", "gw2_fwd_obj"),
    "host2": ("gw_host_list", "gw_host_obj"),
    "natmap": ("gw2_natmap_list", "gw2_natmap_obj"),
}
# Tables the device cannot add to or delete from (their rows come from the device itself).
READ_ONLY_TABLES = {"host", "host2"}

# Device functions not tied to one parameter: (param.xml element, exported name).
DEVICE_FUNCS = [
    ("install", "gw_first_install"),
    ("manu", "gw_manufacturer"),
    ("oui", "gw_manufacturer_oui"),
    ("class", "gw_product_class"),
    ("serial", "gw_serial_number"),
    ("paramkey", "gw_parameter_key"),
    ("upfig", "gw_config_file"),
    ("uplog", "gw_log_file"),
    ("downsys", "gw_flash_size"),
    ("downkil", "gw_stop_apps"),
    ("downpar", "gw_check_image"),
    ("taskwst", "gw_write_config"),
    ("taskweb", "gw_write_web"),
    ("taskfla", "gw_flash_image"),
    ("taskreb", "gw_reboot"),
    ("wandev", "gw_wan_param_name"),
    ("trcmd", "gw_system_command"),
    ("factory_reset", "gw_factory_reset"),
    ("diagnostic", "gw_diagnostics"),
]

# The TR-181 profile's own (the WAN address parameter has other names there).
DEVICE_FUNCS_181 = {"wandev": "gw2_wan_param_name"}

FULL_INSTANCE_FUNC = "gw_full_list"
FULL_OBJECT_FUNC = "gw_full_obj"
FULL_MAX_UNBOUNDED = 16
OBJ_NAME_MAX = 27


# ---- The public models ------------------------------------------------------------------------

class Param:
    def __init__(self, name, access, syntax):
        self.name = name
        self.writable = access == "readWrite"
        self.base = "string"
        self.datatype = None
        self.max_len = None
        self.min = None
        self.max = None
        self.enums = []
        self.is_list = False
        for k in syntax:
            tag = local(k.tag)
            if tag == "list":
                self.is_list = True
            elif tag == "default":
                continue
            else:
                self.base = tag
                if tag == "dataType":
                    self.datatype = k.get("ref")
                for x in k:
                    t = local(x.tag)
                    if t == "size" and x.get("maxLength"):
                        self.max_len = int(x.get("maxLength"))
                    elif t == "range":
                        if x.get("minInclusive") is not None:
                            self.min = int(x.get("minInclusive"))
                        if x.get("maxInclusive") is not None:
                            self.max = int(x.get("maxInclusive"))
                    elif t == "enumeration":
                        self.enums.append(x.get("value"))

    @property
    def type_code(self):
        if self.is_list:
            return "s"
        return {"unsignedInt": "u", "int": "i", "boolean": "b", "dateTime": "d",
                "base64": "B", "unsignedLong": "u", "long": "i"}.get(self.base, "s")


class Obj:
    def __init__(self, path, writable, max_entries):
        self.path = path
        self.writable = writable
        self.max_entries = max_entries
        self.params = []


def local(tag):
    return tag.split("}")[-1]


def data_types(root):
    """Named data types and the primitive type each stands on (through its base types)."""
    direct = {}
    for d in root:
        if local(d.tag) != "dataType":
            continue
        prim = next((local(k.tag) for k in d if local(k.tag) not in
                     ("description", "size", "range", "pattern", "enumeration", "units",
                      "default", "list")), None)
        direct[d.get("name")] = (d.get("base"), prim)

    def primitive(name, depth=0):
        base, prim = direct.get(name, (None, None))
        if prim or base is None or depth > 8:
            return prim or "string"
        return primitive(base, depth + 1)
    return {name: primitive(name) for name in direct}


def load_model(path):
    root = ET.parse(path).getroot()
    types = data_types(root)
    model = next(k for k in root if local(k.tag) == "model")
    objects = {}
    for o in model:
        if local(o.tag) != "object":
            continue
        obj = Obj(o.get("name"), o.get("access") == "readWrite", o.get("maxEntries"))
        for p in o:
            if local(p.tag) != "parameter":
                continue
            syntax = next(k for k in p if local(k.tag) == "syntax")
            param = Param(p.get("name"), p.get("access"), syntax)
            if param.base == "dataType":  # typed as the primitive the named type stands on
                param.base = types.get(param.datatype, "string")
            obj.params.append(param)
        objects[obj.path] = obj
    return objects


# ---- Curated model ---------------------------------------------------------------------------

def root_of(path):
    return path.split(".", 1)[0] + "."


def func_name(path, name):
    prefix = "gw_" if root_of(path) == ROOT else "gw2_"
    parts = [c for c in path[len(root_of(path)):].split(".") if c and c != "{i}"]
    return prefix + "_".join(parts + [name])


def model_path(path):
    """The model's name for a path that may carry fixed instance numbers: "{i}" for each."""
    return ".".join("{i}" if c.isdigit() else c for c in path.split("."))


# What a TR-181 parameter copies from its TR-098 counterpart: everything that says where and
# how the value is kept.
STORAGE_KEYS = ("kind", "csid", "enc", "codes", "default", "flags", "aux", "fn", "stride",
                "level", "slots", "max", "value")


class Curated:
    """The curated objects and parameters, checked against the public model, with store items
    assigned. `base`: the TR-098 profile, whose items the parameters given as same(...) take."""

    def __init__(self, model, curated=None, base=None, label="TR-098"):
        self.model = model
        self.params = []   # dicts for the C++ table, in model order
        self.objects = []  # (path, instances, [(param dict)])
        by_path = {d["path"]: d for d in base.params} if base else {}
        next_cfg, next_st = 1, 1
        for path, inst, plist in (curated or CURATED):
            tro = model.get(model_path(path))
            if tro is None:
                sys.exit(f"gen_model: {path} is not a {label} object")
            entries = []
            for name, item in plist:
                trp = next((p for p in tro.params if p.name == name), None)
                if trp is None:
                    sys.exit(f"gen_model: {path}{name} is not a {label} parameter")
                d = dict(item)
                if d["kind"] == "same":
                    src = by_path.get(d.pop("same"))
                    if src is None:
                        sys.exit(f"gen_model: {path}{name} names no curated TR-098 parameter")
                    over = {k: v for k, v in d.items() if k != "kind"}
                    d = {k: src[k] for k in STORAGE_KEYS if k in src}
                    if d["kind"] == "item":
                        d["enc"] = encoding(src)
                    d.update(over)
                    if "level" in src and "level" not in over and inst is not None:
                        sys.exit(f"gen_model: {path}{name}: say which row number picks the item")
                    if d.get("level") == -1:  # one item of a row stands for the parameter
                        for k in ("level", "stride", "slots"):
                            d.pop(k, None)
                d["path"] = path + name
                d["func"] = func_name(path, name)
                d["type"] = trp.type_code
                d["rw"] = 2 if trp.writable else 0
                if base is not None and d["kind"] == "const":
                    d["rw"] = 0  # what this gateway cannot change is not offered as writable
                d["tr"] = trp
                if d["kind"] == "stun":
                    # These were items of the device's own group once: their numbers stay
                    # taken, so the items after them keep theirs in existing stores.
                    if trp.writable:
                        next_cfg += 1
                    else:
                        next_st += 1
                if d["kind"] == "own":
                    if trp.writable:
                        d["csid"] = 0x00A00000 | next_cfg
                        next_cfg += 1
                    else:
                        d["csid"] = 0x80A00000 | next_st
                        next_st += 1
                    d["kind"] = "item"
                if "level" in d and inst is not None:
                    # A per-instance item: as many items as the object has instances.
                    d["slots"] = inst[2] if inst[0] == "table" else len(inst[1])
                if len(d["func"]) >= 150 or len(name) >= 60:
                    sys.exit(f"gen_model: {d['path']} does not fit param.xml")
                entries.append(d)
                self.params.append(d)
            self.objects.append((path, inst, entries))


def encoding(d):
    """The store encoding of an item parameter: given, or from its TR-098 type."""
    if d.get("enc"):
        return d["enc"]
    trp = d["tr"]
    if trp.datatype == "IPAddress":
        return "ip"
    if trp.datatype == "MACAddress":
        return "mac"
    if d["type"] in ("u", "i", "b"):
        return "num"
    if d["type"] == "B":
        return "b64"
    return "text"


def c_string(s):
    if s is None:
        return "nullptr"
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_table(params, out):
    lines = ["// Generated by device/gen_model.py from TR-098 and TR-181; do not edit.", ""]
    lines.append("#define GW_PARAM_TABLE \\")
    for i, d in enumerate(params):
        trp = d["tr"]
        flags = d.get("flags", [])
        kind = {"item": "K_ITEM", "const": "K_CONST", "fn": "K_FN", "stun": "K_STUN"}[d["kind"]]
        enc = "E_" + encoding(d).upper() if d["kind"] == "item" else "E_TEXT"
        # The agent's value buffer holds 256 characters: TR-098's longest strings (URLs).
        maxlen = d.get("max") or trp.max_len or 256
        maxlen = min(maxlen, 256)
        lo = trp.min if trp.min is not None else "GW_NO_LIMIT"
        hi = trp.max if trp.max is not None else "GW_NO_LIMIT"
        enums = "|".join(trp.enums) if trp.enums and d.get("enc") not in ("code",) else None
        default = d.get("default") if d["kind"] != "const" else d["value"]
        fl = " | ".join("F_" + f.upper() for f in flags) or "0"
        fn_id = "FN_" + d["fn"].upper() if d["kind"] == "fn" else "FN_NONE"
        lines.append(
            "  {%s, '%s', %d, %s, %s, 0x%08Xu, 0x%Xu, %d, %d, %d, %s, %s, %s, %s, %s, %s, %s, 0x%Xu}, \\" % (
                c_string(d["path"]), d["type"], d["rw"], kind, enc, d.get("csid", 0),
                d.get("stride", 1), d.get("level", -1), d.get("slots", 0), maxlen, lo, hi,
                c_string(enums), c_string(d.get("codes")), c_string(default), fl, fn_id,
                d.get("aux", 0)))
    lines.append("")
    lines.append("#define GW_PARAM_FUNCS \\")
    for i, d in enumerate(params):
        lines.append("  GW_FUNC(%s, %d) \\" % (d["func"], i))
    lines.append("")
    out.write("\n".join(lines) + "\n")


# ---- param.xml -------------------------------------------------------------------------------

def xml_attr(v):
    return str(v).replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


class Node:
    def __init__(self, name, rw=0):
        self.name = name
        self.rw = rw
        self.max = None
        self.obj_dev_func = None
        self.obj_instance_func = None
        self.params = []    # (name, type, rw, func)
        self.children = []  # Node

    def child(self, name):
        for c in self.children:
            if c.name == name:
                return c
        c = Node(name)
        self.children.append(c)
        return c


def emit(node, depth, out):
    pad = "  " * depth
    attrs = f'name="{xml_attr(node.name)}" rw="{node.rw}"'
    if node.max is not None:
        attrs += f' max="{node.max}"'
    if node.obj_dev_func:
        attrs += f' obj_dev_func="{node.obj_dev_func}"'
    if node.obj_instance_func:
        attrs += f' obj_instance_func="{node.obj_instance_func}"'
    if not node.params and not node.children:
        out.append(f"{pad}<obj {attrs}/>")
        return
    out.append(f"{pad}<obj {attrs}>")
    for name, typ, rw, func in node.params:
        out.append(f'{pad}  <param name="{name}" type="{typ}" rw="{rw}" dev_func="{func}"/>')
    for c in node.children:
        emit(c, depth + 1, out)
    out.append(f"{pad}</obj>")


SOURCES = {ROOT: "TR-098 (tr-098-1-8-0-full.xml)", "Device.": "TR-181 (tr-181-2-17-0-cwmp-full.xml)"}


def document(tree, lib, title):
    if len(lib) >= 256:
        sys.exit("gen_model: library path too long for param.xml")
    root = tree.name + "."
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           f"<!-- Generated by device/gen_model.py from {SOURCES[root]}. -->",
           f"<!--Param.xml {title}-->",
           "<TR069>",
           "  <functions>",
           f'    <lib name="{xml_attr(lib)}"/>']
    for element, name in DEVICE_FUNCS:
        if root != ROOT:
            name = DEVICE_FUNCS_181.get(element, name)
        out.append(f'    <{element} name="{name}"/>')
    out.append("  </functions>")
    out.append("  <tree>")
    emit(tree, 2, out)
    out.append("  </tree>")
    out.append("</TR069>")
    return "\n".join(out) + "\n"


def components(path):
    return [c for c in path[len(root_of(path)):].split(".") if c]


def table_writable(tr098, path, kind):
    """Whether the ACS may add and delete rows: the model must allow it (readWrite) and the
    device must be able to do it."""
    entry = tr098.get(model_path(path))
    if entry is None:
        sys.exit(f"gen_model: {path} is not a table of the model")
    if kind not in READ_ONLY_TABLES and not entry.writable:
        sys.exit(f"gen_model: {path} is read-only in the model, its rows cannot be added")
    return entry.writable and kind not in READ_ONLY_TABLES


def set_table(table, writable, list_func, object_func):
    """A table node and its instance template. A writable table is rw 2 (AddObject, rows listed
    at start) and its rows rw 1 (DeleteObject); a read-only one is rw 0 with its list function
    still named, so its rows are listed but neither added nor deleted by the ACS."""
    table.rw = 2 if writable else 0
    table.obj_instance_func = list_func
    table.obj_dev_func = object_func
    table.child("0").rw = 1 if writable else 0


def curated_tree(cur):
    """Fixed instances are written out; store-backed tables get a "0" template."""
    top = root_of(cur.objects[0][0])
    root = Node(top[:-1])
    insts = {}  # path prefix -> list of instance numbers for fixed tables
    for path, inst, _ in cur.objects:
        if inst and inst[0] == "fixed":
            insts[path] = inst[1]

    def nodes_for(path):
        """All nodes that stand for `path` (one per fixed instance combination)."""
        nodes = [root]
        prefix = top
        for comp in components(path):
            prefix += comp + "."
            nxt = []
            for n in nodes:
                if comp == "{i}":
                    if prefix in insts:
                        nxt.extend(n.child(str(k)) for k in insts[prefix])
                    else:
                        nxt.append(n.child("0"))
                else:
                    nxt.append(n.child(comp))
            nodes = nxt
        return nodes

    for path, inst, entries in cur.objects:
        if inst and inst[0] == "table":
            kind, max_entries = inst[1], inst[2]
            table_path = path[: -len("{i}.")]
            writable = table_writable(cur.model, path, kind)
            for t in nodes_for(table_path):
                set_table(t, writable, TABLE_FUNCS[kind][0],
                          TABLE_FUNCS[kind][1] if writable else None)
                t.max = max_entries
        for n in nodes_for(path):
            for d in entries:
                n.params.append((d["path"].rsplit(".", 1)[1], d["type"], d["rw"], d["func"]))
    # Templates must be the first child of their table.
    def order(n):
        n.children.sort(key=lambda c: 0 if c.name == "0" else 1)
        for c in n.children:
            order(c)
    order(root)
    return root


def full_tree(tr098, cur):
    """Every TR-098 object and parameter; tables are fetched with one instance each."""
    funcs = {d["path"]: d["func"] for d in cur.params}
    table_of = {}
    for path, inst, _ in cur.objects:
        if inst and inst[0] == "table":
            table_of[path] = (inst[1], inst[2])
    stub = {"s": "gw_full_s", "u": "gw_full_u", "i": "gw_full_i", "b": "gw_full_b",
            "d": "gw_full_d", "B": "gw_full_B"}
    top = root_of(cur.objects[0][0])
    root = Node(top[:-1])
    for path in tr098:
        if not path.startswith(top):
            continue
        node = root
        prefix = top
        parent = root
        for comp in components(path):
            prefix += comp + "."
            if comp == "{i}":
                table = node
                entry = tr098.get(prefix)
                m = entry.max_entries if entry is not None else None
                table.max = int(m) if m and m.isdigit() else FULL_MAX_UNBOUNDED
                kind, size = table_of.get(prefix, (None, None))
                if kind:
                    # The device lists as many instances as its own table holds.
                    table.max = size
                    writable = table_writable(tr098, prefix, kind)
                    set_table(table, writable, TABLE_FUNCS[kind][0],
                              TABLE_FUNCS[kind][1] if writable else None)
                else:
                    writable = entry is not None and entry.writable
                    set_table(table, writable, FULL_INSTANCE_FUNC,
                              FULL_OBJECT_FUNC if writable else None)
                node = table.child("0")
            else:
                node = node.child(comp[:OBJ_NAME_MAX])
            parent = node
        obj = tr098[path]
        for p in obj.params:
            f = funcs.get(path + p.name) or stub[p.type_code]
            parent.params.append((p.name, p.type_code, 2 if p.writable else 0, f))

    def order(n):
        n.children.sort(key=lambda c: 0 if c.name == "0" else 1)
        for c in n.children:
            order(c)
    order(root)
    return root


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tr098", required=True)
    ap.add_argument("--tr181", help="the TR-181 model, for the Device: 2 outputs")
    ap.add_argument("--lib", default="@GWDEVICE_LIB@")
    ap.add_argument("--param")
    ap.add_argument("--full")
    ap.add_argument("--param181")
    ap.add_argument("--full181")
    ap.add_argument("--table")
    ap.add_argument("--check", help="exit 1 unless FILE is the curated param.xml as generated")
    ap.add_argument("--check181", help="the same for the curated TR-181 param.xml")
    a = ap.parse_args()
    tr098 = load_model(a.tr098)
    cur = Curated(tr098)
    tr181 = cur181 = None
    if a.tr181:
        tr181 = load_model(a.tr181)
        cur181 = Curated(tr181, CURATED_181, cur, "TR-181")
    elif a.param181 or a.full181 or a.check181:
        sys.exit("gen_model: the TR-181 outputs need --tr181")
    title = "reference gateway data model"
    checks = [(a.check, cur), (a.check181, cur181)]
    for path, c in checks:
        if not path:
            continue
        want = document(curated_tree(c), a.lib, title)
        with open(path) as f:
            if f.read() != want:
                sys.exit(f"gen_model: {path} differs from the generated model; "
                         "regenerate it with --param / --param181")
    outputs = [(a.param, lambda: curated_tree(cur), title),
               (a.full, lambda: full_tree(tr098, cur), "complete TR-098 data model"),
               (a.param181, lambda: curated_tree(cur181), title),
               (a.full181, lambda: full_tree(tr181, cur181), "complete TR-181 data model")]
    for path, tree, what in outputs:
        if path:
            with open(path, "w") as f:
                f.write(document(tree(), a.lib, what))
    if a.table:
        with open(a.table, "w") as f:
            write_table(cur.params + (cur181.params if cur181 else []), f)


if __name__ == "__main__":
    main()
