"""The gateway with its Device:2 (TR-181) model: a gateway managed under InternetGatewayDevice
moves to the Device:2 profile and keeps its settings; Caldrix against the scripted ACS playing
GenieACS (a refresh of the whole tree, a queued port mapping, the "inform" provision), then
KervUPnP on the LAN reading what the ACS set and the same port mappings, and the ACS seeing
and deleting a mapping a LAN control point added. Both programs share one store: a setting
made under Device. is the setting the LAN side has."""
import os
import re
import shutil
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "system"))
import sandbox  # noqa: E402

sandbox.enter()

import acs  # noqa: E402
import upnp_cp as cp  # noqa: E402
import upnp_net as net  # noqa: E402
import roundtrip  # noqa: E402

BIN = os.environ.get("KERVUPNP_BIN")
CALDRIX = os.environ.get("CALDRIX_BIN")
PARAM_XML = os.environ.get("CALDRIX_PARAM_TR181_XML")
PARAM_XML_TR098 = os.environ.get("CALDRIX_PARAM_XML")
CFSTORE = os.environ.get("CFSTORE_BIN")
DEFAULTS = os.environ.get("CFSTORE_DEFAULTS")
XML_SRC = os.environ.get("KERVUPNP_XML_SRC")
CONF = roundtrip.CONF
PASSWORD = "tr181&pw<1>"
NAT = "Device.NAT.PortMapping."
INFORM_FIXED = ["Device.RootDataModelVersion", "Device.DeviceInfo.HardwareVersion",
                "Device.DeviceInfo.SoftwareVersion", "Device.DeviceInfo.ProvisioningCode",
                "Device.ManagementServer.ConnectionRequestURL",
                "Device.ManagementServer.ParameterKey"]
state = {}


def cfstore(*args):
    return subprocess.run([CFSTORE, *args], capture_output=True, text=True, check=True,
                          env=dict(os.environ, CFSTORE_PATH=state["db"])).stdout.rstrip("\n")


def setUpModule():
    sandbox.prepare()
    state.update(net.prepare_gateway(CFSTORE, DEFAULTS, XML_SRC, [("0x00300007", "text", PASSWORD)]))


def lan_call(service, action, args=()):
    """An unprotected action from the control point: (HTTP status, body)."""
    head, body = cp.split_response(cp.soap_request(net.GW_LAN, service, action, args))
    return int(head.split()[1]), body.decode()


def lan_mappings():
    """KervUPnP's port-mapping table, by index until it answers with a fault: (external port,
    internal client, enabled) of each rule. Protocol, description and lease are the daemon's
    own; the store holds them for neither side."""
    rows = []
    for index in range(32):
        status, body = lan_call("WANIPConnection", "GetGenericPortMappingEntry",
                                [("NewPortMappingIndex", str(index))])
        if status != 200:
            break
        rows.append((cp.element(body, "NewExternalPort"), cp.element(body, "NewInternalClient"),
                     cp.element(body, "NewEnabled")))
    return rows


class Tr181Gateway(unittest.TestCase):
    def session(self, server, what):
        env = dict(os.environ, CFSTORE_PATH=state["db"])
        server.start()
        cfstore("set", "0x00300005", server.url)
        roundtrip.caldrix_session(CALDRIX, env, server, os.path.join(state["scratch"], "caldrix.out"),
                                  what)
        server.wait_validated()
        self.assertEqual([m.validation for m in server.invalid()], [])
        server.stop()

    def test_genieacs_provisions_device_and_the_lan_side_sees_it(self):
        sandbox.stun_off(CONF)
        cfstore("set", "0x00300006", "cpe")
        cfstore("set", "0x00300020", "0", "--as", "u32")
        # Managed under InternetGatewayDevice first: a setting, and a notification in attri.conf
        # that names a TR-098 path.
        shutil.copy(PARAM_XML_TR098, CONF + "param.xml")
        igd = acs.ACS([acs.inform_response(),
                       acs.set_parameter_values([("InternetGatewayDevice.Time.NTPServer1",
                                                  "ntp.before.example")], key="tr098"),
                       acs.set_parameter_attributes([("InternetGatewayDevice.ManagementServer."
                                                      "PeriodicInformInterval", True, 2, False, [])]),
                       acs.no_content()], port=7547, auth="digest", user="cpe", password=PASSWORD)
        self.session(igd, "the session under InternetGatewayDevice")
        self.assertEqual([m.rpc for m in igd.messages if m.rpc and m.rpc != "Inform"],
                         ["SetParameterValuesResponse", "SetParameterAttributesResponse"])
        shutil.copy(PARAM_XML, CONF + "param.xml")
        added = [("{added}ExternalPort", "8081", "xsd:unsignedInt"),
                 ("{added}InternalPort", "8081", "xsd:unsignedInt"),
                 ("{added}InternalClient", "192.168.1.20", "xsd:string"),
                 ("{added}Protocol", "TCP", "xsd:string"),
                 ("{added}Description", "from-acs", "xsd:string"),
                 ("{added}Enable", "true", "xsd:boolean")]
        provision = acs.GenieACSProvision(interval=1234, declared=None,
                                          tasks=[("addObject", NAT), ("setParameterValues", added)])
        server = acs.ACS(mode="genieacs", default=provision, port=7547, auth="digest", user="cpe",
                         password=PASSWORD)
        self.session(server, "the GenieACS boot session")

        inform = next(m for m in server.messages if m.rpc == "Inform")
        self.assertEqual([name for name, _, _ in inform.params], INFORM_FIXED)
        self.assertEqual(inform.param("Device.RootDataModelVersion"), "2.17")
        self.assertEqual(inform.param("Device.DeviceInfo.SoftwareVersion"),
                         cfstore("get", "0x8030010E"))
        # The whole tree was walked and read.
        found = provision.discovered
        self.assertEqual(next(iter(found)), "Device.")
        self.assertEqual(found[NAT], "1", "the ACS may add port mappings")
        self.assertEqual(found["Device.Hosts.Host."], "0")
        self.assertEqual(found["Device.DHCPv4.Server.Pool.1.MinAddress"], "1")
        values = provision.values
        self.assertGreater(len(values), 150)
        self.assertEqual(values["Device.WiFi.SSID.1.SSID"], cfstore("get", "0x00190400"))
        self.assertEqual(values["Device.ManagementServer.Password"], "")
        self.assertEqual(values["Device.Time.NTPServer1"], "ntp.before.example")
        log = provision.task_log
        self.assertRegex(log[0], rf"^addObject {re.escape(NAT)} AddObjectResponse [0-9]+$")
        self.assertEqual(log[1:], ["setParameterValues SetParameterValuesResponse 0",
                                   "provision SetParameterValuesResponse 0"])
        self.assertEqual([n for n, _, _ in provision.sets],
                         ["Device.ManagementServer." + n for n in
                          ("ConnectionRequestUsername", "ConnectionRequestPassword",
                           "PeriodicInformEnable", "PeriodicInformInterval")])
        # The store holds what the ACS set under Device.
        self.assertEqual(cfstore("get", "0x00300021", "--as", "u32"), "1234")
        self.assertEqual(cfstore("get", "0x00300012"), provision.cr_user)

        daemon = net.Daemon(BIN, state["db"], state["stubs"],
                            os.path.join(state["scratch"], "kervupnp.out"),
                            env={"KERVUPNP_DEFAULTS": DEFAULTS})
        try:
            self.assertTrue(daemon.wait_listening(), daemon.output())
            status, body = lan_call("ManagementServer", "ManagementServerGetInfo")
            self.assertEqual(status, 200, body)
            info = ET.fromstring(body)
            self.assertEqual(info.find(".//NewPeriodicInformInterval").text, "1234")
            self.assertEqual(info.find(".//NewPeriodicInformEnable").text, "1")
            self.assertEqual(info.find(".//NewConnectionRequestUsername").text, provision.cr_user)
            self.assertEqual(lan_mappings(), [("8081", "192.168.1.20", "1")])
            # A control point on the LAN adds a mapping of its own.
            r = roundtrip.curl_action("WANIPConnection", "AddPortMapping",
                                      [("NewRemoteHost", ""), ("NewExternalPort", "9090"),
                                       ("NewProtocol", "UDP"), ("NewInternalPort", "9090"),
                                       ("NewInternalClient", "192.168.1.30"), ("NewEnabled", "1"),
                                       ("NewLeaseDuration", "0"),
                                       ("NewPortMappingDescription", "from-lan")], PASSWORD)
            self.assertEqual(roundtrip.status_of(r), 200, r)
            self.assertEqual(lan_mappings(), [("8081", "192.168.1.20", "1"),
                                              ("9090", "192.168.1.30", "1")])

            # The ACS sees both rows under Device.NAT and deletes the LAN's.
            reader = acs.ACS([acs.inform_response(), acs.get_parameter_values([NAT]),
                              acs.no_content()], port=7547, auth="digest", user="cpe",
                             password=PASSWORD)
            self.session(reader, "the session reading the port mappings")
            gpv = next(m for m in reader.messages if m.rpc == "GetParameterValuesResponse")
            rows = {name[len(NAT):].split(".")[0]: value for name, value, _ in gpv.params
                    if name.endswith(".ExternalPort")}
            self.assertEqual(sorted(rows.values()), ["8081", "9090"], gpv.params)
            lan_row = next(n for n, port in rows.items() if port == "9090")
            self.assertEqual(gpv.param(f"{NAT}{lan_row}.InternalClient"), "192.168.1.30")
            self.assertEqual(gpv.param(f"{NAT}{lan_row}.Enable"), "1")
            deleter = acs.ACS([acs.inform_response(), acs.delete_object(f"{NAT}{lan_row}."),
                               acs.no_content()], port=7547, auth="digest", user="cpe",
                              password=PASSWORD)
            self.session(deleter, "the session deleting the LAN's mapping")
            done = next(m for m in deleter.messages if m.rpc == "DeleteObjectResponse")
            self.assertEqual(done.find("Status"), "0")
            self.assertEqual(lan_mappings(), [("8081", "192.168.1.20", "1")])
        finally:
            daemon.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
