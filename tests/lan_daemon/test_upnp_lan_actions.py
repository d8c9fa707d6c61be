"""KervUPnP's device and LAN-side actions over the network: curl --digest and our control point
on the LAN against the daemon in its namespace, and the whole-gateway round trip through the
store: the ACS sets values through Caldrix, the LAN control point reads them and sets the ACS
URL and periodic inform, and Caldrix, restarted, uses them."""
import os
import shutil
import signal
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

BIN = os.environ.get("KERVUPNP_BIN")
CALDRIX = os.environ.get("CALDRIX_BIN")
PARAM_XML = os.environ.get("CALDRIX_PARAM_XML")
CFSTORE = os.environ.get("CFSTORE_BIN")
DEFAULTS = os.environ.get("CFSTORE_DEFAULTS")
XML_SRC = os.environ.get("KERVUPNP_XML_SRC")
CONF = "/etc/Caldrix/conf/"
PASSWORD = "cfg&pw<1>"
state = {}


def cfstore(*args):
    return subprocess.run([CFSTORE, *args], capture_output=True, text=True, check=True,
                          env=dict(os.environ, CFSTORE_PATH=state["db"])).stdout.rstrip("\n")


def setUpModule():
    sandbox.prepare()
    net.build()
    scratch = os.environ["GATEWAY_TEST_SCRATCH"]
    state["scratch"] = scratch
    state["db"] = os.path.join(scratch, "store.db")
    state["stubs"] = os.path.join(scratch, "stubs")
    state["tools_log"] = os.path.join(scratch, "tools.log")
    net.make_stubs(state["stubs"], state["tools_log"])
    net.seed_store(CFSTORE, DEFAULTS, state["db"], [("0x00300007", "text", PASSWORD)])
    net.install_scpds(XML_SRC)


def start_daemon():
    d = net.Daemon(BIN, state["db"], state["stubs"], os.path.join(state["scratch"], "d.out"),
                   env={"KERVUPNP_DEFAULTS": DEFAULTS})
    assert d.wait_listening(), d.output()
    return d


def curl_action(service, action, args=(), password=PASSWORD):
    """A protected action as a TR-064 control point sends it: curl --digest, the password on
    curl's standard input."""
    body = cp.envelope(service, action, [(k, xml_text(v)) for k, v in args])
    url = "http://%s:8080/upnp/service/%s" % (net.GW_LAN, service)
    out = subprocess.run(
        ["curl", "-s", "-i", "--digest", "-K", "-", "-H", "Content-Type: text/xml; charset=\"utf-8\"",
         "-H", "SOAPACTION: \"urn:dslforum-org:service:%s:1#%s\"" % (service, action),
         "--data-binary", body, url],
        input='user = "dslf-config:%s"\n' % password.replace("\\", "\\\\").replace('"', '\\"'),
        capture_output=True, text=True, timeout=30)
    # The answer to the authenticated request is the last response curl shows.
    text = out.stdout
    last = text.rfind("HTTP/1.1 ")
    return text[last:] if last >= 0 else text


def xml_text(v):
    return v.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def status_of(resp):
    return int(resp.split(" ", 2)[1]) if resp.startswith("HTTP/1.1 ") else 0


def body_of(resp):
    return resp.partition("\r\n\r\n")[2]


def get(service, action):
    head, body = cp.split_response(cp.soap_request(net.GW_LAN, service, action))
    return head, body.decode()


class Actions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = start_daemon()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()

    def test_protected_set_needs_the_configuration_password(self):
        cases = [(PASSWORD, 200), ("wrong", 401)]
        for password, status in cases:
            with self.subTest(password=password):
                r = curl_action("LANHostConfigManagement", "SetDomainName",
                                [("NewDomainName", "x%d.lan" % status)], password)
                self.assertEqual(status_of(r), status, r)
        self.assertEqual(cfstore("get", "0x00030005"), "x200.lan")

    def test_values_with_entities_both_ways_and_well_formed_answers(self):
        r = curl_action("LANHostConfigManagement", "SetDomainName", [("NewDomainName", "R&D<lan>")])
        self.assertEqual(status_of(r), 200, r)
        ET.fromstring(body_of(r))  # a well-formed answer
        self.assertEqual(cfstore("get", "0x00030005"), "R&D<lan>")
        head, body = get("LANHostConfigManagement", "GetDomainName")
        self.assertEqual(ET.fromstring(body).find(".//NewDomainName").text, "R&D<lan>")

    def test_faults_write_nothing(self):
        before = cfstore("dump")
        cases = [("LANHostConfigManagement", "SetSubnetMask", [("NewSubnetMask", "255.255.255")], 402),
                 ("ManagementServer", "SetManagementServerURL", [("NewURL", "http://a/\nx")], 402),
                 ("Layer3Forwarding", "SetDefaultConnectionService",
                  [("NewDefaultConnectionService", "urn:dslforum-org:service:DeviceInfo:1")], 723),
                 ("LANHostConfigManagement", "DeleteDNSServer", [("NewDNSServers", "10.9.9.9")], 702),
                 ("WLANConfiguration", "SetConfig", [("NewBasicEncryptionModes", "Rot13")], 402)]
        for service, action, args, fault in cases:
            with self.subTest(action=action):
                r = curl_action(service, action, args)
                self.assertEqual(status_of(r), 500, r)
                self.assertIn("<errorCode>%d</errorCode>" % fault, r)
        self.assertEqual(cfstore("dump"), before)

    def test_lan_counters_are_the_veths(self):
        head, body = get("LANEthernetInterfaceConfig", "GetStatistics")
        self.assertTrue(head.startswith("HTTP/1.1 200"), head)
        self.assertGreater(int(ET.fromstring(body).find(".//NewPacketsReceived").text), 0)

    def test_reboot_answers_then_runs_the_stand_in_once(self):
        before = open(state["tools_log"]).read().count("reboot")
        r = curl_action("DeviceConfig", "Reboot")
        self.assertEqual(status_of(r), 200, r)
        sandbox.wait_for(lambda: open(state["tools_log"]).read().count("reboot") == before + 1,
                         what="the reboot stand-in")


def caldrix_session(server, what):
    """Caldrix started on CONF until its session with `server` has ended; then stopped."""
    log = open(os.path.join(state["scratch"], "caldrix.out"), "a")
    agent = subprocess.Popen([CALDRIX, "-F", CONF, "-M", "1"], stdin=subprocess.DEVNULL,
                             stdout=log, stderr=log, env=dict(os.environ, CFSTORE_PATH=state["db"]))
    try:
        server.wait_for(lambda a: any(m.reply_status == 204 for m in a.messages), timeout=60,
                        what=what)
    finally:
        agent.send_signal(signal.SIGTERM)
        agent.wait(10)
        log.close()


class RoundTrip(unittest.TestCase):
    def test_acs_lan_acs(self):
        shutil.copy(PARAM_XML, CONF + "param.xml")
        sandbox.stun_off(CONF)
        interval = "InternetGatewayDevice.ManagementServer.PeriodicInformInterval"
        domain = "InternetGatewayDevice.LANDevice.1.LANHostConfigManagement.DomainName"
        first = acs.ACS([acs.inform_response(),
                         acs.set_parameter_values([(interval, "1234", "xsd:unsignedInt"),
                                                   (domain, "acs.lan")], key="rt-1"),
                         acs.no_content()], port=7547, auth="digest", user="cpe",
                        password=PASSWORD).start()
        second = acs.ACS([], port=7548, path="/moved", auth="digest", user="cpe",
                         password=PASSWORD).start()
        try:
            cfstore("set", "0x00300005", first.url)
            cfstore("set", "0x00300006", "cpe")
            caldrix_session(first, "the ACS's SetParameterValues session")
            done = [m for m in first.messages if m.rpc == "SetParameterValuesResponse"]
            self.assertEqual(done[0].find("Status"), "0")

            # The LAN side reads what the ACS set.
            daemon = start_daemon()
            try:
                _, body = get("ManagementServer", "ManagementServerGetInfo")
                info = ET.fromstring(body)
                self.assertEqual(info.find(".//NewPeriodicInformInterval").text, "1234")
                self.assertEqual(info.find(".//NewURL").text, first.url)
                _, body = get("LANHostConfigManagement", "GetDomainName")
                self.assertEqual(ET.fromstring(body).find(".//NewDomainName").text, "acs.lan")
                # ... and moves the gateway to another ACS.
                for action, args in [("SetManagementServerURL", [("NewURL", second.url)]),
                                     ("SetPeriodicInform", [("NewPeriodicInformEnable", "1"),
                                                            ("NewPeriodicInformInterval", "777")])]:
                    r = curl_action("ManagementServer", action, args)
                    self.assertEqual(status_of(r), 200, r)
            finally:
                daemon.stop()

            caldrix_session(second, "the session with the new ACS")
            rows = open(CONF + "agent.conf").read().split("\n")
            self.assertEqual(rows[0], second.url)
            self.assertEqual(rows[3:5], ["1", "777"])
            self.assertTrue(any(m.rpc == "Inform" for m in second.messages))
        finally:
            first.stop()
            second.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
