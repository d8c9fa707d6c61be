"""KervUPnP's device and LAN-side actions over the network: curl --digest and our control point
on the LAN against the daemon in its namespace, and the whole-gateway round trip through the
store: the ACS sets values through Caldrix, the LAN control point reads them and sets the ACS
URL and periodic inform, and Caldrix, restarted, uses them."""
import ctypes
import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "system"))
import sandbox  # noqa: E402

sandbox.enter()

import upnp_cp as cp  # noqa: E402
import upnp_net as net  # noqa: E402
import roundtrip  # noqa: E402

BIN = os.environ.get("KERVUPNP_BIN")
CALDRIX = os.environ.get("CALDRIX_BIN")
PARAM_XML = os.environ.get("CALDRIX_PARAM_XML")
CFSTORE = os.environ.get("CFSTORE_BIN")
DEFAULTS = os.environ.get("CFSTORE_DEFAULTS")
XML_SRC = os.environ.get("KERVUPNP_XML_SRC")
PASSWORD = "cfg&pw<1>"
state = {}


def cfstore(*args):
    return subprocess.run([CFSTORE, *args], capture_output=True, text=True, check=True,
                          env=dict(os.environ, CFSTORE_PATH=state["db"])).stdout.rstrip("\n")


def setUpModule():
    sandbox.prepare()
    state.update(net.prepare_gateway(CFSTORE, DEFAULTS, XML_SRC, [("0x00300007", "text", PASSWORD)]))


def start_daemon():
    d = net.Daemon(BIN, state["db"], state["stubs"], os.path.join(state["scratch"], "d.out"),
                   env={"KERVUPNP_DEFAULTS": DEFAULTS})
    assert d.wait_listening(), d.output()
    return d


def curl_action(service, action, args=(), password=PASSWORD):
    return roundtrip.curl_action(service, action, args, password)


def status_of(resp):
    return roundtrip.status_of(resp)


def body_of(resp):
    # curl's output was read as text: its line ends are "\n" already.
    return resp.partition("\n\n")[2]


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

    def test_gupnp_reads_what_curl_set(self):
        try:
            subprocess.run([sys.executable, "-c", "import gi; gi.require_version('GUPnP', '1.6')"],
                           check=True, capture_output=True)
        except subprocess.CalledProcessError:
            self.skipTest("GUPnP introspection data not installed")
        cases = [("LANHostConfigManagement", "SetDomainName", [("NewDomainName", "R&D<lan>")],
                  "GetDomainName", "NewDomainName=R&D<lan>"),
                 ("ManagementServer", "SetPeriodicInform",
                  [("NewPeriodicInformEnable", "1"), ("NewPeriodicInformInterval", "4321")],
                  "ManagementServerGetInfo", "NewPeriodicInformInterval=4321")]
        for service, setter, args, getter, line in cases:
            with self.subTest(getter=getter):
                self.assertEqual(status_of(curl_action(service, setter, args)), 200)
                out = subprocess.run([sys.executable, os.path.join(HERE, "gupnp_get.py"), "cp0",
                                      service, getter, line.split("=")[0]],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
                self.assertIn(line + "\n", out.stdout)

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
        def reboots():
            with open(state["tools_log"]) as f:
                return f.read().count("reboot")

        before = reboots()
        r = curl_action("DeviceConfig", "Reboot")
        self.assertEqual(status_of(r), 200, r)
        sandbox.wait_for(lambda: reboots() == before + 1,
                         what="the reboot stand-in")


class AgentQueue:
    """The agent's command queue, made and read here the way Caldrix does (System V, keyed from
    /etc/Caldrix/conf/param.xml in the sandbox), removed again at the end."""

    def __init__(self):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.msgrcv.restype = ctypes.c_ssize_t
        os.makedirs("/etc/Caldrix/conf", exist_ok=True)
        if not os.path.exists("/etc/Caldrix/conf/param.xml"):
            open("/etc/Caldrix/conf/param.xml", "w").close()
        key = self.libc.ftok(b"/etc/Caldrix/conf/param.xml", 255)
        self.qid = self.libc.msgget(key, 0o1000 | 0o600)  # IPC_CREAT
        assert self.qid >= 0, os.strerror(ctypes.get_errno())

    def commands(self):
        class Msg(ctypes.Structure):
            _fields_ = [("mtype", ctypes.c_long), ("mtext", ctypes.c_char * 512)]
        out = []
        while True:
            m = Msg()
            n = self.libc.msgrcv(self.qid, ctypes.byref(m), 512, 0, 0o4000)  # IPC_NOWAIT
            if n < 0:
                return out
            out.append(m.mtext[:n].decode())

    def close(self):
        self.libc.msgctl(self.qid, 0, None)  # IPC_RMID


class PeriodicInformToTheAgent(unittest.TestCase):
    def test_set_periodic_inform_tells_a_running_agent(self):
        queue = AgentQueue()
        daemon = start_daemon()
        try:
            r = curl_action("ManagementServer", "SetPeriodicInform",
                            [("NewPeriodicInformEnable", "0"), ("NewPeriodicInformInterval", "86400")])
            self.assertEqual(status_of(r), 200, r)
            # Enable, then interval: the commands the agent's queue defines for them.
            self.assertEqual(queue.commands(), ["8 0", "5 86400"])
            r = curl_action("ManagementServer", "SetPeriodicInform",
                            [("NewPeriodicInformEnable", "2"), ("NewPeriodicInformInterval", "60")])
            self.assertEqual(status_of(r), 500, r)
            self.assertEqual(queue.commands(), [], "a refused set tells the agent nothing")
        finally:
            daemon.stop()
            queue.close()


class RoundTrip(unittest.TestCase):
    def test_acs_lan_acs(self):
        seen = roundtrip.run(CALDRIX, PARAM_XML, BIN, CFSTORE, state["db"], state["stubs"],
                             state["scratch"], PASSWORD, DEFAULTS)
        self.assertEqual(seen["spv_status"], "0")
        self.assertEqual(seen["lan_interval"], "1234")
        self.assertEqual(seen["lan_url"], seen["first_acs"])
        self.assertEqual(seen["lan_domain"], "acs.lan")
        self.assertEqual(seen["sets"], [200, 200])
        self.assertEqual(seen["agent_conf"][0], seen["second_acs"])
        self.assertEqual(seen["agent_conf"][3:5], ["1", "777"])
        self.assertGreaterEqual(seen["second_informs"], 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
