"""KervUPnP WAN-side actions black-box: the daemon in network namespaces with veths, protected
actions through curl --digest, store effects read back with cfstore, interface counters of the
real veth, and events to GUPnP and raw GENA subscribers."""
import os
import re
import socket
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "system"))
import sandbox  # noqa: E402

sandbox.enter()

import upnp_cp as cp  # noqa: E402
import upnp_net as net  # noqa: E402

BIN = os.environ.get("KERVUPNP_BIN")
CFSTORE = os.environ.get("CFSTORE_BIN")
DEFAULTS = os.environ.get("CFSTORE_DEFAULTS")
XML_SRC = os.environ.get("KERVUPNP_XML_SRC")
GW = net.GW_LAN
PASSWORD = "wan&pw<1"
USER = "dslf-config"
state = {}


def setUpModule():
    sandbox.prepare()
    state.update(net.prepare_gateway(CFSTORE, DEFAULTS, XML_SRC, [
        ("0x00300007", "text", PASSWORD),
        ("0x00010003", "u32", "64"),
        ("0x80010007", "u32", "2"),
        ("0x80040200", "ip", "198.51.100.9"),
    ]))
    state["daemon"] = net.Daemon(BIN, state["db"], state["stubs"],
                                 os.path.join(state["scratch"], "daemon.out"),
                                 env={"KERVUPNP_WAN_CHECK_SECONDS": "30"})
    assert state["daemon"].wait_listening(), state["daemon"].output()


def tearDownModule():
    state["daemon"].stop()


def store_get(csid, typ="text"):
    r = subprocess.run([CFSTORE, "get", csid, "--as", typ], capture_output=True, text=True,
                       env=dict(os.environ, CFSTORE_PATH=state["db"]))
    return r.stdout.rstrip("\n") if r.returncode == 0 else None


def curl(service, action, args=(), password=PASSWORD, user=USER):
    """A call through curl; credentials only when a password is given. (status, body)."""
    body = cp.envelope(service, action, args)
    cmd = ["curl", "-s", "-i", "--max-time", "20", "-H",
           'SOAPACTION: "urn:dslforum-org:service:%s:1#%s"' % (service, action),
           "-H", "Content-Type: text/xml", "--data-binary", body,
           "http://%s:8080/upnp/service/%s" % (GW, service)]
    if password is not None:
        cmd[1:1] = ["--digest", "-u", "%s:%s" % (user, password)]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    statuses = re.findall(r"^HTTP/1.1 (\d+)", out, re.M)
    return int(statuses[-1]) if statuses else 0, out


def call(service, action, args=()):
    head, body = cp.split_response(cp.soap_request(GW, service, action, args))
    return int(head.split()[1]), body.decode()


def fault(text):
    m = re.search(r"<errorCode>(\d+)</errorCode>", text)
    return m.group(1) if m else ""


def mapping(ext, internal, client, desc="web"):
    return [("NewRemoteHost", ""), ("NewExternalPort", ext), ("NewProtocol", "TCP"),
            ("NewInternalPort", internal), ("NewInternalClient", client), ("NewEnabled", "1"),
            ("NewLeaseDuration", "0"), ("NewPortMappingDescription", desc)]


def key(ext):
    return [("NewRemoteHost", ""), ("NewExternalPort", ext), ("NewProtocol", "TCP")]


class Protected(unittest.TestCase):
    def test_credentials(self):
        cases = [(None, 401), ("wrong", 401), (PASSWORD, 200)]
        for pw, status in cases:
            with self.subTest(password=pw):
                got, out = curl("WANPPPConnection", "SetRouteProtocolRx",
                                [("NewRouteProtocolRx", "RIPv2" if pw == PASSWORD else "RIPv1")],
                                password=pw)
                self.assertEqual(got, status, out)
        self.assertEqual(store_get("0x00130001", "u32"), "2")
        # Gets are open.
        self.assertEqual(call("WANPPPConnection", "GetExternalIPAddress")[0], 200)

    def test_store_effects_and_faults(self):
        cases = [
            ("WANDSLLinkConfig", "SetDSLLinkType", [("NewLinkType", "IPoA_dhcp")], "", "0x00010003",
             "u32", "81"),
            ("WANDSLLinkConfig", "SetDSLLinkType", [("NewLinkType", "ATM")], "719", "0x00010003",
             "u32", "81"),
            ("WANDSLLinkConfig", "SetDSLLinkType", [("NewLinkType", "PPPoE")], "", "0x00010003",
             "u32", "64"),
            ("WANPPPConnection", "SetUserName", [("NewUserName", "R&amp;D &lt;lab&gt;")], "",
             "0x00040100", "text", "R&D <lab>"),
            ("WANPPPConnection", "SetConnectionTrigger", [("NewConnectionTrigger", "AlwaysON")], "",
             "0x00040900", "u32", "1"),
            ("WANPPPConnection", "SetRouteProtocolRx", [("NewRouteProtocolRx", "RIPv3")], "402",
             "0x00130001", "u32", "2"),
            ("WANPPPConnection", "ForceTermination", [], "", "0x80040700", "u32", "3"),
            ("WANPPPConnection", "RequestConnection", [], "", "0x8001000E", "u32", "1"),
        ]
        for svc, action, args, code, csid, typ, value in cases:
            with self.subTest(action=action, args=args):
                status, out = curl(svc, action, args)
                self.assertEqual(fault(out), code, out)
                self.assertEqual(status, 500 if code else 200)
                got = store_get(csid, typ)
                self.assertEqual(got.rstrip("\0") if got else got, value)
        # The user name comes back escaped, so an XML parser sees the stored text.
        self.assertIn("<NewUserName>R&amp;D &lt;lab&gt;</NewUserName>",
                      call("WANPPPConnection", "GetUserName")[1])
        _, info = call("WANDSLLinkConfig", "GetInfo")
        self.assertIn('<m:GetInfoResponse xmlns:m="urn:schemas-upnp-org:service:WANDSLLinkConfig:1">'
                      "<NewEnable>1</NewEnable><NewLinkType>PPPoE</NewLinkType>", info)

    def test_port_mappings_across_services(self):
        status, out = curl("WANPPPConnection", "AddPortMapping",
                           mapping("8080", "8080", "192.168.1.5", "R&amp;D &lt;web&gt;"))
        self.assertEqual(status, 200, out)
        self.assertIn('"></m:AddPortMappingResponse>', out)
        self.assertEqual(store_get("0x000C3000"), "8080\0")
        self.assertEqual(store_get("0x000C2000", "ip"), "192.168.1.5")
        _, n = call("WANIPConnection", "GetPortMappingNumberOfEntries")
        self.assertIn("<NewPortMappingNumberOfEntries>1<", n)
        _, by_key = call("WANIPConnection", "GetSpecificPortMappingEntry", key("8080"))
        self.assertIn("<NewPortMappingDescription>R&amp;D &lt;web&gt;</NewPortMappingDescription>",
                      by_key)
        for args, code in [(mapping("8081", "80", "192.168.1.5"), "715"),
                           (mapping("70000", "70000", "192.168.1.5"), "402"),
                           (mapping("8082", "8082", "192.168.1.x"), "402")]:
            with self.subTest(args=args[1]):
                status, out = curl("WANIPConnection", "AddPortMapping", args)
                self.assertEqual(fault(out), code, out)
        # Only the accepted rule holds a client in the virtual-server list.
        clients = [store_get("0x%08X" % (0xC2000 + i), "ip") for i in range(20)]
        self.assertEqual([c for c in clients if c not in (None, "0.0.0.0")], ["192.168.1.5"])
        self.assertEqual(fault(curl("WANIPConnection", "DeletePortMapping", key("9"))[1]), "714")
        self.assertEqual(curl("WANIPConnection", "DeletePortMapping", key("8080"))[0], 200)
        self.assertEqual(store_get("0x000C2000", "ip"), "0.0.0.0")

    def test_parallel_add_delete(self):
        errors = []

        def worker(i):
            port = str(9100 + i)
            svc = "WANIPConnection" if i % 2 else "WANPPPConnection"
            for _ in range(3):
                for action, args in (("AddPortMapping", mapping(port, port, "192.168.1.%d" % (20 + i))),
                                     ("DeletePortMapping", key(port))):
                    data = cp.soap_call_auth(GW, svc, action, args, USER, PASSWORD)
                    if not data.startswith(b"HTTP/1.1 200 "):
                        errors.append((i, action, data[:200]))

        ts = [threading.Thread(target=worker, args=(i,)) for i in range(6)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        self.assertEqual(errors, [])
        self.assertIn("<NewPortMappingNumberOfEntries>0<",
                      call("WANPPPConnection", "GetPortMappingNumberOfEntries")[1])


class Counters(unittest.TestCase):
    def sysfs(self, name):
        return int(net.sh("ip", "netns", "exec", "gw", "cat",
                          "/sys/class/net/wan0/statistics/" + name).stdout)

    def value(self, what):
        status, body = call("WANCommonInterfaceConfig", "GetTotal" + what)
        self.assertEqual(status, 200, body)
        m = re.search(r'<u:GetTotal%sResponse xmlns:u="urn:dslforum-org:service:'
                      r'WANCommonInterfaceConfig:1">\n<NewTotal%s>(\d+)</NewTotal%s>\n'
                      r"</u:GetTotal%sResponse>" % (what, what, what, what), body)
        self.assertIsNotNone(m, body)
        return int(m.group(1))

    def test_veth_counters(self):
        cases = [("PacketsReceived", "rx_packets"), ("BytesReceived", "rx_bytes"),
                 ("PacketsSent", "tx_packets"), ("BytesSent", "tx_bytes")]
        before = {what: self.sysfs(name) for what, name in cases}
        # Three datagrams from the WAN peer; the gateway answers each with an ICMP error.
        code = ("import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                "[s.sendto(b'x' * 100, (%r, 9)) for _ in range(3)]" % net.GW_WAN)
        net.sh("ip", "netns", "exec", "wan", sys.executable, "-c", code)
        sandbox.wait_for(lambda: self.sysfs("rx_packets") >= before["PacketsReceived"] + 3, 5,
                         "datagrams on wan0")
        for what, name in cases:
            with self.subTest(what=what):
                low = before[what] + 3
                got = self.value(what)
                self.assertGreaterEqual(got, low)
                self.assertLessEqual(got, self.sysfs(name))


class Events(unittest.TestCase):
    def subscribers(self, path):
        a, b, gone = (cp.CallbackServer(net.CP_LAN) for _ in range(3))
        sids = []
        for s in (a, b, gone):
            ans = cp.subscribe(GW, path, "http://%s:%d/ev" % (net.CP_LAN, s.port))
            sids.append(cp.header(ans, "SID"))
        sandbox.wait_for(lambda: all(s.events for s in (a, b, gone)), 5, "initial events")
        self.assertTrue(cp.unsubscribe(GW, path, sids[2]).startswith("HTTP/1.1 200"))
        return (a, b, gone), sids

    def check(self, servers, sids):
        a, b, gone = servers
        sandbox.wait_for(lambda: len(a.events) >= 2 and len(b.events) >= 2, 5, "change events")
        for s, sid in ((a, sids[0]), (b, sids[1])):
            self.assertIn("SID: %s\r\nSEQ: 1\r\n" % sid, s.events[1][0])
        time.sleep(0.3)
        self.assertEqual(len(gone.events), 1)
        for s in servers:
            s.close()

    def test_add_port_mapping_event(self):
        servers, sids = self.subscribers("/WANIPConnection")
        self.assertEqual(curl("WANPPPConnection", "AddPortMapping",
                              mapping("6100", "6100", "192.168.1.30"))[0], 200)
        self.check(servers, sids)
        curl("WANPPPConnection", "DeletePortMapping", key("6100"))

    def test_silent_subscribers_hold_no_action(self):
        # Eight subscriptions of a second host whose callback takes no connection: its accept
        # queue is full, so every SYN is dropped. Each used to hold the action for 2 s.
        live = cp.CallbackServer(net.CP_LAN)
        with net.second_host() as other:
            hole = socket.socket()
            hole.bind((other, 0))
            hole.listen(0)
            filler = socket.create_connection(hole.getsockname())
            silent = []
            try:
                for _ in range(8):
                    ans = cp.subscribe(GW, "/WANIPConnection", "http://%s:%d/ev"
                                       % hole.getsockname(), source=other)
                    silent.append(cp.header(ans, "SID"))
                sid = cp.header(cp.subscribe(GW, "/WANIPConnection",
                                             "http://%s:%d/ev" % (net.CP_LAN, live.port)), "SID")
                t0 = time.monotonic()
                for port in ("6201", "6202"):
                    data = cp.soap_call_auth(GW, "WANIPConnection", "AddPortMapping",
                                             mapping(port, port, "192.168.1.30"), USER, PASSWORD)
                    self.assertTrue(data.startswith(b"HTTP/1.1 200 "), data[:200])
                # Generous: each call used to keep its connection 16 s.
                self.assertLess(time.monotonic() - t0, 5.0)
                mine = lambda: [cp.header(h, "SEQ") for h, _ in live.events if sid in h]  # noqa
                sandbox.wait_for(lambda: len(mine()) >= 3, 5, "the live subscriber's events")
                self.assertEqual(mine(), ["0", "1", "2"])
            finally:
                for s in silent:
                    cp.unsubscribe(GW, "/WANIPConnection", s, source=other)
                filler.close()
                hole.close()
                live.close()
                for port in ("6201", "6202"):
                    curl("WANIPConnection", "DeletePortMapping", key(port))

    def test_request_connection_event_with_gupnp(self):
        try:
            subprocess.run([sys.executable, "-c", "import gi; gi.require_version('GUPnP', '1.6')"],
                           check=True, capture_output=True)
        except subprocess.CalledProcessError:
            self.skipTest("GUPnP introspection data not installed")
        self.assertEqual(curl("WANIPConnection", "AddPortMapping",
                              mapping("6200", "6200", "192.168.1.31", "R&amp;D"))[0], 200)
        out_path = os.path.join(state["scratch"], "gupnp_wan.out")
        with open(out_path, "w") as out:
            p = subprocess.Popen([sys.executable, os.path.join(HERE, "gupnp_wan_cp.py"), "cp0", "2"],
                                 stdout=out, stderr=subprocess.STDOUT)

        def text():
            with open(out_path) as f:
                return f.read()
        try:
            servers, sids = self.subscribers("/WANCommonInterfaceConfig")
            sandbox.wait_for(lambda: "event PhysicalLinkStatus=Up" in text(), 30,
                             "the initial event in GUPnP")
            self.assertEqual(curl("WANIPConnection", "RequestConnection")[0], 200)
            self.check(servers, sids)
            self.assertEqual(p.wait(20), 0, text())
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            curl("WANIPConnection", "DeletePortMapping", key("6200"))
        out = text()
        self.assertEqual(out.count("event PhysicalLinkStatus=Up"), 2, out)
        self.assertIn("GetGenericPortMappingEntry NewPortMappingDescription=R&D\n", out)
        self.assertIn("GetCommonLinkProperties NewWANAccessType=DSL\n", out)


class ZConnectionDevices(unittest.TestCase):
    def test_add_device_and_service_announced(self):
        listener = cp.NotifyListener(net.CP_LAN)
        try:
            status, out = curl("WANDSLConnectionManagement", "AddConnectionDeviceAndService",
                               [("NewDestinationAddress", "PVC:8/35"), ("NewLinkType", "PPPoE"),
                                ("NewConnectionType", "IP_Routed"), ("NewName", "Internet")])
            self.assertEqual(status, 200, out)
            self.assertIn("<NewWANConnectionDevice>urn:dslforum-org:device:WANConnectionDevice:2,",
                          out)
            sandbox.wait_for(lambda: listener.with_nts("alive"), 5, "re-announcement")
            self.assertTrue(listener.with_nts("byebye"))
        finally:
            listener.close()
        self.assertEqual(store_get("0x00940400"), "Internet\0")
        _, desc = cp.split_response(cp.http_get(GW, "/desc.xml"))
        self.assertIn(b"urn:dslforum-org:service:WANPPPConnection:2", desc)
        _, gen = call("WANDSLConnectionManagement", "GetGenericConnectionServiceEntry",
                      [("NewConnectionServiceIndex", "0")])
        self.assertIn("<NewWANConnecitonService>urn:dslforum-org:service:WANPPPConnection:2,", gen)
        self.assertNotIn(PASSWORD, state["daemon"].output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
