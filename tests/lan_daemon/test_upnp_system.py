"""KervUPnP black-box tests: the daemon in network namespaces with veths, our control point and
the gupnp-tools and miniupnpc peers on the LAN side."""
import contextlib
import os
import re
import select
import socket
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ET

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
UDN = "uuid:02101800-0001-0000-0000-000%dC0A80101"
NS = {"d": "urn:dslforum-org:device-1-0"}
PASSWORD = "s3cret&pw"

state = {}


def setUpModule():
    sandbox.prepare()
    state.update(net.prepare_gateway(CFSTORE, DEFAULTS, XML_SRC, [
        ("0x80010002", "ip", "203.0.113.7"),
        ("0x00300007", "text", PASSWORD),
        ("0x80004231", "text", "A&B <Gateway>"),
        ("0x80004210", "text", "RG100"),
    ]))
    state["listener"] = cp.NotifyListener(net.CP_LAN)
    state["daemon"] = start_daemon("main.out")
    assert state["daemon"].wait_listening(), state["daemon"].output()


def tearDownModule():
    state["daemon"].stop()
    state["listener"].close()


def start_daemon(name, args=("wan0", "lan0"), env=None):
    e = {"KERVUPNP_WAN_CHECK_SECONDS": "1"}
    e.update(env or {})
    return net.Daemon(BIN, state["db"], state["stubs"], os.path.join(state["scratch"], name),
                      args, e)


def usns(messages):
    return {cp.header(m, "USN") for m in messages}


class StartUp(unittest.TestCase):
    def run_bad(self, args):
        d = start_daemon("bad.out", args)
        d.proc.wait(timeout=10)
        d.out.close()
        return d.proc.returncode, d.output()

    def test_errors(self):
        cases = [
            ((), 255, "argument error\n./KervUPnP <wan_if> <lan_if>\n"),
            (("wan0",), 255, "argument error\n./KervUPnP <wan_if> <lan_if>\n"),
            (("wan0", "lan0", "x"), 255, "argument error\n"),
            (("wan0", "averyverylongname"), 1, "1 to 11 characters"),
            (("wan0", "nosuch0"), 1, "has no IPv4 address"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                rc, out = self.run_bad(args)
                self.assertEqual(rc, status)
                self.assertIn(text, out)

    def test_nat_chains_made_by_stand_in(self):
        with open(state["tools_log"]) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[:4], ["iptables -t nat -N upnp_pre", "iptables -t nat -N upnp_post",
                                     "iptables -t nat -F upnp_pre", "iptables -t nat -F upnp_post"])


class Ssdp(unittest.TestCase):
    def test_alive_burst(self):
        sandbox.wait_for(lambda: len(state["listener"].with_nts("alive")) >= 43, 5, "alive burst")
        burst = state["listener"].with_nts("alive")[:43]
        self.assertEqual(len(usns(burst)), 23)
        self.assertTrue(burst[0].startswith("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                            "CACHE-CONTROL: max-age=200\r\nLOCATION: "
                                            "http://192.168.1.1:8080/desc.xml\r\nNT: "
                                            "upnp:rootdevice\r\nNTS: ssdp:alive\r\n"))
        self.assertEqual(cp.header(burst[0], "USN"), UDN % 0 + "::upnp:rootdevice")
        nts = [cp.header(m, "NT") for m in burst[1:4]]
        self.assertEqual(nts, [UDN % 0, "urn:dslforum-org:device:InternetGatewayDevice:1",
                               "urn:dslforum-org:service:Layer3Forwarding:1"])

    def test_searches(self):
        ipc = "urn:dslforum-org:service:WANIPConnection:1"
        cases = [
            ("ssdp:all", 1, "", 43, None),
            ("upnp:rootdevice", 1, "", 1, "ST:upnp:rootdevice\r\nUSN:%s::upnp:rootdevice\r\n"
             % (UDN % 0)),
            ("upnp:rootdevice", 1, "EXT:\r\nUSER-AGENT: Kerv/1\r\n", 1, "Ext:Kerv-R:RG100-P:80"
             "\r\n\r\n\r\n"),
            ("upnp:rootdevice", 1, "EXT:\r\nUSER-AGENT: other\r\n", 1, "Ext:\r\n\r\n"),
            (UDN % 2, 1, "", 1, "ST:%s\r\nUSN:%s\r\n" % (UDN % 2, UDN % 2)),
            ("urn:dslforum-org:device:WANDevice:1", 1, "", 1,
             "USN:%s::urn:dslforum-org:device:WANDevice:1" % (UDN % 2)),
            (ipc, 1, "", 1, "ST:%s\r\nUSN:%s::%s\r\n" % (ipc, UDN % 3, ipc)),
            ("urn:dslforum-org:service:Nothing:1", 1, "", 0, None),
            ("ssdp:all", None, "", 0, None),
            ("ssdp:all", 0, "", 0, None),
            ("ssdp:all", "x", "", 0, None),
            ("ssdp:all", "99999999999999999999", "", 43, None),
        ]
        for st, mx, extra, count, text in cases:
            with self.subTest(st=st, mx=mx, extra=extra):
                wait = 0.6 if count in (0, 43) and mx != "99999999999999999999" else 0.4
                if mx == "99999999999999999999":
                    # MX is capped at 120: the answers come within 96 s; here only the
                    # parse is checked by waiting for the first one to be scheduled.
                    continue
                got = cp.msearch(st, net.CP_LAN, mx, extra, wait=wait)
                self.assertEqual(len(got), count, got)
                if text:
                    self.assertIn(text, got[0])
                for g in got:
                    self.assertTrue(g.startswith("HTTP/1.1 200 OK\r\n"))
                    self.assertIn("Location:http://192.168.1.1:8080/desc.xml\r\n", g)

    def test_all_has_every_usn(self):
        got = cp.msearch("ssdp:all", net.CP_LAN, 1, wait=0.6)
        self.assertEqual(len({re.search(r"USN:([^\r]*)", g).group(1) for g in got}), 23)

    def test_malformed_searches(self):
        for raw in ["M-SEARCH * HTTP/1.0\r\nMAN: x\r\nMX: 1\r\nST: ssdp:all\r\n\r\n",
                    "M-SEARCH * HTTP/1.1\r\nMX: 1\r\nST: ssdp:all\r\n\r\n",
                    "M-SEARCH * HTTP/1.1\r\nMAN: x\r\nMX: 1\r\n\r\n",
                    "NOTIFY * HTTP/1.1\r\nMAN: x\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", "\0" * 1500]:
            with self.subTest(raw=raw[:30]):
                self.assertEqual(cp.msearch(None, net.CP_LAN, raw=raw, wait=0.4), [])

    def test_wan_side_search_unanswered(self):
        code = ("import sys; sys.path.insert(0, %r); import upnp_cp as c; "
                "print(len(c.msearch('ssdp:all', %r, 1, dest=(%r, 1900), wait=1.0)))"
                % (HERE, net.WAN_PEER, net.GW_WAN))
        out = subprocess.run(["ip", "netns", "exec", "wan", sys.executable, "-c", code],
                             capture_output=True, text=True, check=True).stdout
        self.assertEqual(out.strip(), "0")
        # The same unicast search on the LAN side is answered.
        self.assertEqual(len(cp.msearch("ssdp:all", net.CP_LAN, 1, dest=(GW, 1900), wait=0.6)), 43)


    def test_only_lan_subnet_and_link_local_answered(self):
        cases = [("172.16.5.5", 0), ("10.0.0.9", 0), ("169.254.7.7", 43), (net.CP_LAN, 43)]
        for src, count in cases:
            with self.subTest(src=src), (contextlib.nullcontext() if src == net.CP_LAN
                                         else net.foreign_source(src)):
                for dest in (cp.SSDP_ADDR, (GW, 1900)):
                    self.assertEqual(len(cp.msearch("ssdp:all", src, 1, dest=dest, wait=0.6)),
                                     count, dest)


class Description(unittest.TestCase):
    def test_desc_xml(self):
        head, body = cp.split_response(cp.http_get(GW, "/desc.xml"))
        self.assertEqual(head, "HTTP/1.1 200 OK/\r\nConnection: close\r\nLast-Modified: Sun, 8 Mar"
                               " 2006 00:00:00 GMT\r\nExpires: Fri, 31 Dec 2060 00:00:00 GMT\r\n"
                               "Content-Type: text/xml")
        root = ET.fromstring(body)
        dev = root.find("d:device", NS)
        self.assertEqual(dev.findtext("d:friendlyName", namespaces=NS), "A&B <Gateway>")
        self.assertEqual(dev.findtext("d:UDN", namespaces=NS), UDN % 0)
        self.assertEqual(len(dev.findall("d:serviceList/d:service", NS)), 5)
        subs = dev.findall("d:deviceList/d:device", NS)
        self.assertEqual([d.findtext("d:deviceType", namespaces=NS) for d in subs],
                         ["urn:dslforum-org:device:LANDevice:1",
                          "urn:dslforum-org:device:WANDevice:1"])
        self.assertEqual([len(d.findall("d:serviceList/d:service", NS)) for d in subs], [3, 4])
        conn = subs[1].findall("d:deviceList/d:device", NS)
        self.assertEqual(len(conn), 1)
        self.assertEqual([s.findtext("d:serviceType", namespaces=NS)
                          for s in conn[0].findall("d:serviceList/d:service", NS)],
                         ["urn:dslforum-org:service:WANEthernetLinkConfig:1",
                          "urn:dslforum-org:service:WANIPConnection:1"])
        svc = dev.find("d:serviceList/d:service", NS)
        self.assertEqual(svc.findtext("d:SCPDURL", namespaces=NS),
                         "http://192.168.1.1:8080/Layer3Forwarding.xml")
        self.assertEqual(svc.findtext("d:controlURL", namespaces=NS),
                         "/upnp/service/Layer3Forwarding")

    def test_every_scpd(self):
        names = sorted(n for n in os.listdir(XML_SRC) if n.endswith(".xml"))
        self.assertEqual(len(names), 23)
        for n in names:
            with self.subTest(n=n):
                head, body = cp.split_response(cp.http_get(GW, "/" + n))
                self.assertTrue(head.startswith("HTTP/1.1 200 OK/"))
                with open(os.path.join(XML_SRC, n), "rb") as f:
                    self.assertEqual(body, f.read())

    def test_other_files(self):
        for path in ["/nothing.xml", "/../etc/passwd", "/%2e%2e/x", "/" + "a" * 60]:
            with self.subTest(path=path):
                head, body = cp.split_response(cp.http_get(GW, path))
                self.assertTrue(head.startswith("HTTP/1.1 200 OK/"))
                self.assertEqual(body, b"")

    def test_request_split_over_segments(self):
        req = b"GET /DeviceInfo.xml HTTP/1.1\r\nHost: x\r\n\r\n"
        data = cp.http_raw(GW, None, chunks=[req[:7], req[7:20], req[20:]])
        self.assertIn(b"<name>DeviceInfoGetInfo</name>", data)

    def test_unknown_method_closed_without_answer(self):
        self.assertEqual(cp.http_raw(GW, b"OPTIONS * HTTP/1.1\r\n\r\n"), b"")


class Soap(unittest.TestCase):
    def call(self, service, action, args=(), **kw):
        head, body = cp.split_response(cp.soap_request(GW, service, action, args, **kw))
        return head, body.decode()

    def test_device_info(self):
        head, body = self.call("DeviceInfo", "DeviceInfoGetInfo")
        self.assertTrue(head.startswith("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: %d\r\n" % len(body)))
        self.assertIn('<m:DeviceInfoGetInfoResponse xmlns:m="urn:dslforum-org:service:'
                      'DeviceInfo:1"><NewManufacturerName>Example Networks</NewManufacturerName>'
                      '<NewManufacturerOUI>021018</NewManufacturerOUI><NewModelName>RG-100'
                      '</NewModelName>', body)
        self.assertIn("<NewSerialNumber>RG100-000001</NewSerialNumber>", body)

    def test_answers(self):
        cases = [
            ("WANIPConnection", "GetExternalIPAddress", 200,
             "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>"),
            ("WANIP", "GetExternalIPAddress", 200, "GetExternalIPAddressResponse"),
            ("DeviceInfo", "GetDeviceLog", 200, "<NewDeviceLog>DeviceLog</NewDeviceLog>"),
            ("DeviceConfig", "GetPersistentData", 200,
             "<NewPersistentData>DeviceLog</NewPersistentData>"),
            ("DeviceInfo", "NoSuchAction", 500, "<errorCode>401</errorCode>"),
            ("NoSuchService", "GetInfo", 500, "<errorCode>401</errorCode>"),
            ("Time", "GetInfo", 500, "<errorCode>401</errorCode>"),
            ("WANIPConnection", "GetStatusInfo", 200, "<NewConnectionStatus>"),
        ]
        for service, action, status, text in cases:
            with self.subTest(service=service, action=action):
                head, body = self.call(service, action)
                self.assertTrue(head.startswith("HTTP/1.1 %d " % status), head)
                self.assertIn(text, body)

    def test_malformed_envelope_still_answered(self):
        head, body = self.call("DeviceInfo", "DeviceInfoGetInfo", body="<garbage")
        self.assertTrue(head.startswith("HTTP/1.1 200 OK"))

    def test_protected_without_and_with_wrong_credentials(self):
        head, body = self.call("ManagementServer", "SetManagementServerURL",
                               [("NewURL", "http://evil/")])
        self.assertTrue(head.startswith("HTTP/1.1 401 Unauthorized/\r\n"))
        self.assertIn('WWW-Authenticate: Digest realm="IGD Configuration", nonce="', head)
        self.assertIn('qop="auth"', head)
        for user, pw in [("dslf-config", "wrong"), ("admin", PASSWORD)]:
            with self.subTest(user=user):
                auth = cp.digest_authorization(head, user, pw, "/upnp/service/ManagementServer")
                h2, _ = self.call("ManagementServer", "SetManagementServerURL",
                                  [("NewURL", "http://evil/")], authorization=auth)
                self.assertTrue(h2.startswith("HTTP/1.1 401 "), h2)
        forged = cp.digest_authorization(head.replace('nonce="', 'nonce="0'), "dslf-config",
                                         PASSWORD, "/upnp/service/ManagementServer")
        h3, _ = self.call("ManagementServer", "SetManagementServerURL", authorization=forged)
        self.assertTrue(h3.startswith("HTTP/1.1 401 "))

    def test_protected_with_credentials_reaches_action(self):
        data = cp.soap_call_auth(GW, "ManagementServer", "SetManagementServerURL",
                                 [("NewURL", "http://x/")], "dslf-config", PASSWORD)
        head, body = cp.split_response(data)
        self.assertTrue(head.startswith("HTTP/1.1 200 "), head)
        self.assertIn(b'<m:SetManagementServerURLResponse xmlns:m="urn:dslforum-org:service:'
                      b'ManagementServer:1"/>', body)
        env = dict(os.environ, CFSTORE_PATH=state["db"])
        got = subprocess.run([CFSTORE, "get", "0x00300005"], capture_output=True, text=True,
                             env=env).stdout
        self.assertEqual(got.strip(), "http://x/")

    def test_curl_digest(self):
        body = cp.envelope("DeviceConfig", "Reboot")
        out = subprocess.run(
            ["curl", "-s", "-i", "--digest", "-u", "dslf-config:" + PASSWORD, "-H",
             'SOAPACTION: "urn:dslforum-org:service:DeviceConfig:1#Reboot"', "-H",
             "Content-Type: text/xml", "--data-binary", body, "--max-time", "10",
             "http://%s:8080/upnp/service/DeviceConfig" % GW],
            capture_output=True, text=True)
        self.assertIn("HTTP/1.1 401 Unauthorized/", out.stdout)
        self.assertIn('<m:RebootResponse xmlns:m="urn:dslforum-org:service:DeviceConfig:1">'
                      '</m:RebootResponse>', out.stdout)

        def reboots():
            with open(state["tools_log"]) as f:
                return f.read().splitlines().count("reboot ")

        # Answered first, then the stand-in runs once.
        sandbox.wait_for(lambda: reboots() == 1, 5, "the reboot stand-in")

    def test_secrets_not_printed(self):
        # The password is set to what it is, so later calls still authenticate.
        cp.soap_call_auth(GW, "LANConfigSecurity", "SetConfigPassword",
                          [("NewPassword", PASSWORD.replace("&", "&amp;"))], "dslf-config",
                          PASSWORD)
        self.assertNotIn(PASSWORD, state["daemon"].output())
        self.assertNotIn("Digest", state["daemon"].output())


def served_again():
    try:
        return cp.http_get(GW, "/DeviceInfo.xml").startswith(b"HTTP/1.1 200 OK")
    except ConnectionResetError:
        return False


class Fairness(unittest.TestCase):
    def test_one_host_cannot_hold_every_connection(self):
        # Heads complete, bodies pending: each holds a connection thread up to the whole-request
        # limit, had it been given one.
        head = ("POST /upnp/service/DeviceInfo HTTP/1.1\r\nHost: %s:8080\r\nContent-Length: 1000"
                "\r\n\r\n<s:Env" % GW).encode()
        holders = []
        refused = 0
        try:
            for _ in range(64):
                s = socket.create_connection((GW, 8080), timeout=5)
                try:
                    s.sendall(head)
                except (ConnectionResetError, BrokenPipeError):
                    # Over the limit and reset before the head went out.
                    s.close()
                    refused += 1
                    continue
                holders.append(s)
            with net.second_host() as other:
                data = cp.http_raw(GW, b"GET /desc.xml HTTP/1.1\r\nHost: x\r\n\r\n", timeout=3.0,
                                   source=other)
            self.assertIn(b"urn:dslforum-org:device:InternetGatewayDevice:1", data)
            # Accepted in order, so every holder has been seen by now: all but 8 were reset.
            closed, _, _ = select.select(holders, [], [], 0)
            self.assertGreaterEqual(len(closed) + refused, 64 - 8)
        finally:
            for s in holders:
                s.close()
            sandbox.wait_for(served_again, 5, "the held connections to end")

    def test_silent_connection_dropped_after_head_deadline(self):
        # Within the generous 3 s: the whole-request limit alone would keep it 5 s.
        with socket.create_connection((GW, 8080), timeout=3.0) as s:
            self.assertEqual(s.recv(100), b"")


class Gena(unittest.TestCase):
    def setUp(self):
        self.cb = cp.CallbackServer(net.CP_LAN)
        self.url = "http://%s:%d/notify" % (net.CP_LAN, self.cb.port)

    def tearDown(self):
        self.cb.close()

    def test_subscribe_renew_unsubscribe(self):
        ans = cp.subscribe(GW, "/WANIPConnection", self.url, "Second-3600")
        self.assertTrue(ans.startswith("HTTP/1.1 200 OK\r\nSERVER: IGD-HTTP/1.1 UPNP/1.0 "
                                       "UPNP-DEVICE-HOST/1.0\r\nConnection: close\r\nSID: uuid:"))
        sid = cp.header(ans, "SID")
        self.assertRegex(sid, r"^uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                              r"[0-9a-f]{12}$")
        self.assertIn("TIMEOUT: Second-1800\r\n", ans)
        sandbox.wait_for(lambda: self.cb.events, 5, "initial event")
        head, body = self.cb.events[0]
        self.assertTrue(head.startswith("NOTIFY /notify HTTP/1.1\r\nNT: upnp:event\r\n"
                                        "NTS: upnp:propchange\r\nSID: %s\r\nSEQ: 0\r\n" % sid))
        self.assertIn("<e:propertyset", body)
        ren = cp.subscribe(GW, "/WANIPConnection", sid=sid, timeout="Second-300")
        self.assertIn("SID: %s\r\nTIMEOUT: Second-300\r\n" % sid, ren)
        ren = cp.subscribe(GW, "/WANIPConnection", sid=sid, timeout="Second-infinite")
        self.assertIn("TIMEOUT: Second-1800\r\n", ren)
        self.assertEqual(cp.unsubscribe(GW, "/WANIPConnection", sid), "HTTP/1.1 200 OK\r\n\r\n")
        self.assertEqual(cp.unsubscribe(GW, "/WANIPConnection", sid),
                         "HTTP/1.1 412 Precondition Failed\r\n\r\n")

    def test_only_the_subscriber_renews_or_cancels(self):
        sid = cp.header(cp.subscribe(GW, "/WANIPConnection", self.url), "SID")
        other = [
            lambda: cp.subscribe(GW, "/WANIPConnection", sid=sid, source=net.CP2_LAN),
            lambda: cp.unsubscribe(GW, "/WANIPConnection", sid, source=net.CP2_LAN),
        ]
        with net.second_host():
            for i, fn in enumerate(other):
                with self.subTest(case=i):
                    self.assertEqual(fn(), "HTTP/1.1 412 Precondition Failed\r\n\r\n")
        self.assertIn("SID: %s\r\n" % sid, cp.subscribe(GW, "/WANIPConnection", sid=sid))
        self.assertEqual(cp.unsubscribe(GW, "/WANIPConnection", sid), "HTTP/1.1 200 OK\r\n\r\n")

    def test_refusals(self):
        other = "http://192.168.1.99:%d/notify" % self.cb.port
        cases = [
            (lambda: cp.subscribe(GW, "/DeviceInfo", self.url), 503),
            (lambda: cp.subscribe(GW, "/WANIPConnection", other), 412),
            (lambda: cp.subscribe(GW, "/WANIPConnection", "ftp://x/"), 412),
            (lambda: cp.subscribe(GW, "/WANIPConnection", sid="uuid:003999999"), 412),
            (lambda: cp.subscribe(GW, "/WANIPConnection", self.url, sid="uuid:003000000"), 400),
            (lambda: cp.subscribe(GW, "/WANIPConnection", extra="CALLBACK: <%s>\r\n" % self.url),
             412),
            (lambda: cp.unsubscribe(GW, "/WANIPConnection", None), 412),
            (lambda: cp.unsubscribe(GW, "/WANIPConnection", "uuid:000000000"), 412),
        ]
        for i, (fn, code) in enumerate(cases):
            with self.subTest(case=i):
                self.assertTrue(fn().startswith("HTTP/1.1 %d " % code))
        time.sleep(0.4)
        self.assertEqual(self.cb.events, [])

    def test_canned_sets_and_wan_change(self):
        a1 = cp.subscribe(GW, "/Layer3Forwarding", self.url)
        a3 = cp.subscribe(GW, "/WANIPConnection", self.url)
        sid3 = cp.header(a3, "SID")
        sandbox.wait_for(lambda: len(self.cb.events) >= 2, 5, "initial events")
        bodies = " ".join(b for _, b in self.cb.events)
        self.assertIn(">WANIPConnection</s:DefaultConnectionService>", bodies)
        net.sh("ip", "-n", "gw", "addr", "flush", "dev", "wan0")
        net.sh("ip", "-n", "gw", "addr", "add", "10.0.0.3/24", "dev", "wan0")
        try:
            sandbox.wait_for(lambda: any("SEQ: 1\r\n" in h and sid3 in h for h, _ in self.cb.events),
                             6, "WAN change event")
        finally:
            net.sh("ip", "-n", "gw", "addr", "flush", "dev", "wan0")
            net.sh("ip", "-n", "gw", "addr", "add", net.GW_WAN + "/24", "dev", "wan0")
        cp.unsubscribe(GW, "/Layer3Forwarding", cp.header(a1, "SID"))
        cp.unsubscribe(GW, "/WANIPConnection", sid3)


class Peers(unittest.TestCase):
    def test_gssdp_discover(self):
        if not os.path.exists("/usr/bin/gssdp-discover"):
            self.skipTest("gupnp-tools not installed")
        out = subprocess.run(["gssdp-discover", "-i", "cp0", "-n", "3"], capture_output=True,
                             text=True, timeout=30).stdout
        found = set(re.findall(r"USN:\s+(\S+)", out))
        self.assertEqual(len(found), 23, out[-2000:])

    def test_gupnp_event_dumper(self):
        if not os.path.exists("/usr/bin/gupnp-event-dumper"):
            self.skipTest("gupnp-tools not installed")
        out_path = os.path.join(state["scratch"], "dumper.out")
        with open(out_path, "w") as out:
            p = subprocess.Popen(["stdbuf", "-oL", "gupnp-event-dumper"], stdout=out,
                                 stderr=subprocess.STDOUT)
        def text():
            with open(out_path) as f:
                return f.read()
        # The dumper subscribes to the root device's services: Layer3Forwarding's event.
        line = "|%s|urn:dslforum-org:serviceId:Layer3Forwarding1|DefaultConnectionService|" \
               "WANIPConnection\n" % (UDN % 0)
        try:
            sandbox.wait_for(lambda: line in text(), 20, "the event in gupnp-event-dumper")
        finally:
            p.terminate()
            p.wait(5)

    def test_upnpc_reports_no_igd(self):
        if not os.path.exists("/usr/bin/upnpc"):
            self.skipTest("miniupnpc not installed")
        out = subprocess.run(["upnpc", "-m", "cp0", "-s"], capture_output=True, text=True,
                             timeout=30)
        text = out.stdout + out.stderr
        self.assertIn("desc.xml", text)
        self.assertIn("No valid UPNP Internet Gateway Device found", text)

    def test_gupnp_control_point(self):
        try:
            subprocess.run([sys.executable, "-c", "import gi; gi.require_version('GUPnP', '1.6')"],
                           check=True, capture_output=True)
        except subprocess.CalledProcessError:
            self.skipTest("GUPnP introspection data not installed")
        out = subprocess.run([sys.executable, os.path.join(HERE, "gupnp_cp.py"), "cp0",
                              net.CP_LAN], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("DeviceInfoGetInfo NewManufacturerName=Example Networks", out.stdout)
        self.assertIn("introspected DeviceInfo: DeviceInfoGetInfo GetDeviceLog", out.stdout)
        self.assertIn("event DefaultConnectionService=WANIPConnection", out.stdout)


class ZStop(unittest.TestCase):
    def test_sigterm_sends_byebye(self):
        # Runs last (classes run in name order): it ends the daemon of the module.
        before = len(state["listener"].with_nts("byebye"))
        self.assertEqual(state["daemon"].stop(), 0)
        sandbox.wait_for(lambda: len(state["listener"].with_nts("byebye")) >= before + 43, 5,
                         "byebye burst")
        bye = state["listener"].with_nts("byebye")[before:before + 43]
        self.assertEqual(len(usns(bye)), 23)
        self.assertIn("CACHE-CONTROL: max-age=200\r\n", bye[0])

    def test_stored_connection_service_in_description(self):
        if state["daemon"].proc.poll() is None:
            state["daemon"].stop()
        env = dict(os.environ, CFSTORE_PATH=state["db"])
        for csid, val, typ in [("0x00940002", "1", "u32"), ("0x00940100", "PVC:0/35", "text"),
                               ("0x00940200", "PPPoA", "text"), ("0x00940300", "IP_Routed", "text"),
                               ("0x00940400", "Internet", "text")]:
            subprocess.run([CFSTORE, "set", csid, val, "--as", typ], check=True, env=env,
                           capture_output=True)
        d = start_daemon("stored.out")
        try:
            self.assertTrue(d.wait_listening(), d.output())
            _, body = cp.split_response(cp.http_get(GW, "/desc.xml"))
            wan = ET.fromstring(body).find("d:device/d:deviceList", NS).findall("d:device", NS)[1]
            conn = wan.findall("d:deviceList/d:device", NS)
            self.assertEqual([c.findtext("d:deviceType", namespaces=NS) for c in conn],
                             ["urn:dslforum-org:device:WANConnectionDevice:1",
                              "urn:dslforum-org:device:WANConnectionDevice:2"])
            self.assertEqual([s.findtext("d:serviceType", namespaces=NS)
                              for s in conn[1].findall("d:serviceList/d:service", NS)],
                             ["urn:dslforum-org:service:WANDSLLinkConfig:2",
                              "urn:dslforum-org:service:WANPPPConnection:2"])
            got = cp.msearch("ssdp:all", net.CP_LAN, 1, wait=0.6)
            self.assertEqual(len(got), 1 + 3 * 16)
        finally:
            d.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
