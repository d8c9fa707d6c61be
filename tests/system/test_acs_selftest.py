#!/usr/bin/python3
"""The scripted ACS and the case runner, exercised by a small CWMP client of our own.

Run as "test_acs_selftest.py --client URL [options]" the file is that client as a program: it
holds one boot session the way the agent does (the sample case files run it).
"""
import argparse
import base64
import dataclasses
import glob
import hashlib
import os
import re
import socket
import subprocess
import sys
import threading
import unittest
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import acs  # noqa: E402
import cases  # noqa: E402

SELFTEST_CASES = os.path.join(HERE, "cases", "selftest")
FIXED = ["InternetGatewayDevice.DeviceInfo.SpecVersion",
         "InternetGatewayDevice.DeviceInfo.HardwareVersion",
         "InternetGatewayDevice.DeviceInfo.SoftwareVersion",
         "InternetGatewayDevice.DeviceInfo.ProvisioningCode",
         "InternetGatewayDevice.ManagementServer.ConnectionRequestURL",
         "InternetGatewayDevice.ManagementServer.ParameterKey",
         "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1."
         "ExternalIPAddress"]
CNONCE = "0a4f113b0a4f113b0a4f113b0a4f113b"


def inform(events=("1 BOOT",), retry=0, with_device=True):
    el = acs.el
    evs = [el("EventStruct", el("EventCode", e), el("CommandKey", "")) for e in events]
    device = el("DeviceId", el("Manufacturer", "Test"), el("OUI", "00D09E"),
                el("ProductClass", "GW"), el("SerialNumber", "0001"))
    return acs.envelope(el("cwmp:Inform", device if with_device else None,
                           acs._array("Event", "cwmp:EventStruct", evs),
                           el("MaxEnvelopes", "1"), el("CurrentTime", "2024-01-01T00:00:00"),
                           el("RetryCount", str(retry)),
                           values([(n, "1.0") for n in FIXED])), "inform")


def values(pairs):
    """A ParameterList of xsd:string values."""
    items = [acs.el("ParameterValueStruct", acs.el("Name", n),
                    acs.el("Value", v, attrs={"xsi:type": "xsd:string"})) for n, v in pairs]
    return acs._array("ParameterList", "cwmp:ParameterValueStruct", items)


class Response:
    def __init__(self, raw):
        self.raw = raw
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status = int(lines[0].split(" ")[1])
        self.headers = [tuple(x.strip() for x in line.split(":", 1)) for line in lines[1:]]
        self.msg = acs.Message(0, 0, 0, 0, "", [], self.body, raw)
        self.msg.parse()

    def header(self, name):
        return next((v for k, v in self.headers if k.lower() == name.lower()), None)


class MiniCPE:
    """Speaks to the ACS the way the agent does: its header block, keep-alive, credentials."""

    def __init__(self, url, user=None, password=None, reconnect=False, echo_cookies=True):
        u = urlsplit(url)
        self.host, self.port, self.path = u.hostname, u.port, u.path or "/"
        self.user, self.password = user, password
        self.reconnect, self.echo = reconnect, echo_cookies
        self.sock, self.buf, self.cookies, self.challenge, self.nc = None, b"", {}, None, 0

    def connect(self):
        self.close()
        self.sock = socket.create_connection((self.host, self.port), timeout=30)
        self.buf = b""

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None

    def authorization(self):
        scheme, _, rest = self.challenge.partition(" ")
        if scheme == "Basic":
            return "Authorization: Basic " + base64.b64encode(
                f"{self.user}:{self.password}".encode()).decode()
        p = dict(re.findall(r'(\w+)="([^"]*)"', rest))
        self.nc += 1
        nc = f"{self.nc:08x}"
        md5 = lambda s: hashlib.md5(s.encode()).hexdigest()  # noqa: E731
        ha1, ha2 = md5(f"{self.user}:{p['realm']}:{self.password}"), md5(f"POST:{self.path}")
        resp = md5(f"{ha1}:{p['nonce']}:{nc}:{CNONCE}:auth:{ha2}")
        return (f'Authorization: Digest username="{self.user}", realm="{p["realm"]}", qop="auth", '
                f'algorithm="MD5", uri="{self.path}", nonce="{p["nonce"]}", nc={nc}, '
                f'cnonce="{CNONCE}", response="{resp}", opaque="{p.get("opaque", "")}"')

    def request(self, body=b""):
        body = body.encode() if isinstance(body, str) else body
        lines = [f"POST {self.path} HTTP/1.1", f"Host:{self.host}", "User-Agent:TR069_AGENT/1.0",
                 f"Content-Length:{len(body)}", "Connection:keep-alive",
                 "Content-Type:text/xml; charset=utf-8", "SOAPAction:"]
        if self.cookies and self.echo:
            lines.append("Cookie: " + ";".join(f"{k}={v}" for k, v in self.cookies.items()))
        if self.challenge and self.password is not None:
            lines.append(self.authorization())
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    def send(self, body=b""):
        if self.sock is None or self.reconnect:
            self.connect()
        self.sock.sendall(self.request(body))

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("the ACS closed the connection")
        self.buf += data

    def receive(self):
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head = self.buf.split(b"\r\n\r\n", 1)[0]
        m = re.search(rb"(?i)\r\ncontent-length:\s*(\d+)", head)
        total = len(head) + 4 + (int(m.group(1)) if m else 0)
        while len(self.buf) < total:
            self._fill()
        raw, self.buf = self.buf[:total], self.buf[total:]
        r = Response(raw)
        for k, v in r.headers:
            if k.lower() in ("set-cookie", "set-cookie2"):
                name, _, rest = v.partition("=")
                self.cookies[name.strip()] = rest.split(";")[0].strip()
        if r.status == 401:
            self.challenge = r.header("WWW-Authenticate")
            self.nc = 0
        return r

    def exchange(self, body=b""):
        self.send(body)
        return self.receive()

    def session(self, events=("1 BOOT",)):
        """Inform (again after a 401, with credentials), empty POST, answers, until 204."""
        retry = 0
        r = self.exchange(inform(events, retry))
        while r.status == 401 and retry < 2:
            retry += 1
            self.connect()
            r = self.exchange(inform(events, retry))
        if r.status != 200 or r.msg.rpc != "InformResponse":
            return r
        r = self.exchange(b"")
        while r.status == 200 and r.msg.rpc:
            if r.msg.rpc == "GetParameterValues":
                names = [n.text for n in r.msg.root.iter() if acs._local(n.tag) == "string"]
                payload = acs.el("cwmp:GetParameterValuesResponse",
                                 values([(n, "x") for n in names]))
            else:
                payload = acs.fault(9000, f"{r.msg.rpc} Method not supported",
                                    faultcode="Client").payload
            r = self.exchange(acs.envelope(payload, r.msg.cwmp_id))
        return r


def client_main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True, metavar="URL")
    ap.add_argument("--events", default="1 BOOT")
    ap.add_argument("--user")
    args = ap.parse_args(argv)
    cpe = MiniCPE(args.client, args.user, os.environ.get("ACS_PASSWORD"))
    r = cpe.session(args.events.split(","))
    cpe.close()
    print(f"session ended with status {r.status}")
    return 0 if r.status == 204 else 1


class ACSSelfTest(unittest.TestCase):
    def server(self, *script, **opts):
        a = acs.ACS(script, **opts).start()

        def stop():
            a.stop()
            self.assertEqual([t for t in a._threads if t.is_alive()], [], "threads left running")
        self.addCleanup(stop)
        return a

    def client(self, a, **opts):
        c = MiniCPE(a.url, **opts)
        self.addCleanup(c.close)
        return c

    def assert_all_valid(self, a):
        a.wait_validated()
        self.assertEqual([(m.index, m.validation) for m in a.invalid()], [])

    def test_boot_session(self):
        for reconnect in (False, True):  # keep-alive, and a new connection per request
            with self.subTest(reconnect=reconnect):
                a = self.server()
                c = self.client(a, reconnect=reconnect)
                r = c.exchange(inform(("0 BOOTSTRAP", "1 BOOT")))
                self.assertEqual((r.status, r.msg.rpc, r.msg.cwmp_id, r.msg.max_envelopes),
                                 (200, "InformResponse", "inform", 1))
                r = c.exchange(b"")
                self.assertEqual((r.status, r.body), (204, b""))
                sessions = a.session_list()
                self.assertEqual(len(sessions), 1)
                self.assertEqual(sessions[0].methods(), ["Inform", "empty"])
                self.assertEqual(len(sessions[0].connections), 2 if reconnect else 1)
                m = a.wait_message(0)
                self.assertEqual(m.events, [("0 BOOTSTRAP", ""), ("1 BOOT", "")])
                self.assertEqual((m.max_envelopes, m.retry_count, len(m.params)), (1, 0, 7))
                self.assertEqual(m.header("User-Agent"), "TR069_AGENT/1.0")
                self.assertEqual(m.field("param:" + FIXED[0]), "1.0")
                self.assert_all_valid(a)
                # A second Inform on a fresh connection is a second session.
                c.connect()
                c.exchange(inform())
                self.assertEqual(len(a.session_list()), 2)

    def test_authentication(self):
        for scheme in ("basic", "digest"):
            with self.subTest(scheme=scheme):
                a = self.server(auth=scheme, user="cpe", password="right")
                r = self.client(a).exchange(inform())
                self.assertEqual(r.status, 401)
                challenge = r.header("WWW-Authenticate")
                self.assertTrue(challenge.lower().startswith(scheme), challenge)
                if scheme == "digest":
                    for item in ("realm=", 'qop="auth"', "nonce=", "opaque="):
                        self.assertIn(item, challenge)
                wrong = self.client(a, user="cpe", password="wrong")
                wrong.challenge = challenge
                wrong.connect()
                self.assertEqual(wrong.exchange(inform(retry=1)).status, 401)
                right = self.client(a, user="cpe", password="right")
                right.challenge = wrong.challenge
                right.connect()
                self.assertEqual(right.exchange(inform(retry=1)).status, 200)
                self.assertEqual(right.exchange(b"").status, 204)  # next nc, same connection
                got = [(m.retry_count, m.auth, m.auth_ok, m.reply_status) for m in a.messages]
                name = "Basic" if scheme == "basic" else "Digest"
                self.assertEqual(got, [(0, None, None, 401), (1, name, False, 401),
                                       (1, name, True, 200), (None, name, True, 204)])
                self.assertEqual(len(a.session_list()), 1, "the follow-ups of a 401 stay in it")

    def test_cookies_set_and_echoed(self):
        cookies = [("Set-Cookie", "sid=abc; Version=1; Path=/"),
                   ("Set-Cookie2", 'lang=en; Version="1"; Path=/acs')]
        for echo in (True, False):
            with self.subTest(echo=echo):
                a = self.server(cookies=cookies)
                c = self.client(a, echo_cookies=echo)
                self.assertEqual(c.exchange(inform()).header("Set-Cookie"), cookies[0][1])
                self.assertEqual(c.exchange(b"").header("Set-Cookie"), None, "first 200 only")
                s = a.session_list()[0]
                self.assertEqual(s.cookie_echoed("sid", "abc"), echo)
                self.assertEqual(s.cookie_echoed("lang", "en"), echo)

    def test_statuses_stall_and_early_close(self):
        a = self.server(acs.redirect("http://127.0.0.1:9/elsewhere"), acs.status(500),
                        acs.inform_response(stall=1), acs.Reply(close="after"),
                        acs.Reply(close="before"))
        c = self.client(a)
        r = c.exchange(inform())
        self.assertEqual((r.status, r.header("Location")), (307, "http://127.0.0.1:9/elsewhere"))
        self.assertEqual(c.exchange(inform()).status, 500)
        c.send(inform())
        c.sock.settimeout(0.1)  # nothing may come before the stall is over
        with self.assertRaises(socket.timeout):
            c.receive()
        c.sock.settimeout(30)
        self.assertEqual(c.receive().msg.rpc, "InformResponse")
        for closing in ("after", "before"):
            c.send(inform())
            with self.assertRaises((EOFError, ConnectionResetError)):
                c.receive()
            c.connect()
        a.wait_for(lambda s: not s.script, what="every step used")
        self.assertEqual([m.reply_status for m in a.messages], [307, 500, 200, None],
                         "a request closed before reading is not recorded")

    def test_split_answer(self):
        release = threading.Event()
        a = self.server(acs.inform_response(split=True, pause=release))
        c = self.client(a)
        c.send(inform())
        first = c.sock.recv(65536)
        self.assertIn(b"\r\n\r\n", first)
        whole = a.render(a.messages[0], acs.inform_response())
        self.assertLess(len(first), len(whole))
        release.set()
        c.buf = first
        r = c.receive()
        self.assertEqual((r.status, r.msg.rpc, r.msg.max_envelopes), (200, "InformResponse", 1))

    def test_rpc_and_its_response_recorded(self):
        names = ["InternetGatewayDevice.DeviceInfo.SoftwareVersion"]
        a = self.server(acs.inform_response(max_envelopes=2),
                        acs.get_parameter_values(names, cwmp_id="gpv-7", hold=1),
                        acs.rpc("Frobnicate", ("A", "1")))
        r = self.client(a).session()
        self.assertEqual(r.status, 204)
        gpv, unknown = a.messages[2], a.messages[3]
        self.assertEqual((gpv.rpc, gpv.cwmp_id, gpv.params),
                         ("GetParameterValuesResponse", "gpv-7", [(names[0], "x", "xsd:string")]))
        self.assertEqual((unknown.rpc, unknown.cwmp_id, unknown.fault_code, unknown.fault_string),
                         ("Fault", "acs-1", 9000, "Frobnicate Method not supported"))
        self.assertEqual(unknown.field("FaultCode"), "9000")
        self.assert_all_valid(a)

    def test_envelopes_sent_and_received_are_schema_checked(self):
        replies = [acs.inform_response(5, hold=0), acs.transfer_complete_response(),
                   acs.get_rpc_methods(), acs.get_parameter_values(["A.", "B.C"]),
                   acs.set_parameter_values([("A.B", "x"), ("A.C", 1, "xsd:unsignedInt")], "k1"),
                   acs.get_parameter_names("A.", True),
                   acs.set_parameter_attributes([("A.B", True, 2, True, ["Subscriber"])]),
                   acs.get_parameter_attributes(["A.B"]), acs.add_object("A.B.", "k"),
                   acs.delete_object("A.B.1.", "k"), acs.reboot("rk"), acs.factory_reset(),
                   acs.schedule_inform(30, "sk"),
                   acs.download("dk", "1 Firmware Upgrade Image", "http://127.0.0.1/f", "u", "p",
                                1024, "f.img", 0),
                   acs.upload("uk", "1 Vendor Configuration File", "http://127.0.0.1/u"),
                   acs.fault(8005, "Retry request"), acs.rpc("Frobnicate", ("Arg", "1"))]
        a = self.server()
        for reply in replies:
            with self.subTest(method=reply.method):
                body = a.render(None, reply).partition(b"\r\n\r\n")[2]
                self.assertEqual(acs.validate(body), (True, ""))
        c = self.client(a)
        c.exchange(inform(with_device=False))
        a.wait_validated()
        self.assertEqual([m.index for m in a.invalid()], [0], "a broken Inform is caught")
        self.assertIn("DeviceId", a.messages[0].validation)

    def test_case_runner(self):
        for name, methods in [("boot_session", ["Inform", "empty", "GetParameterValuesResponse"]),
                              ("reply_forms", ["Inform", "empty", "Fault"])]:
            good = cases.run_case(os.path.join(SELFTEST_CASES, name + ".case"))
            self.assertTrue(good.ok, good.text())
            self.assertEqual([m.field("method") for m in good.messages], methods)
        bad = cases.run_case(os.path.join(SELFTEST_CASES, "mismatch.case"))
        self.assertFalse(bad.ok)
        text = bad.text()
        self.assertIn("FAIL", text)
        self.assertIn("header:Connection: expected 'close', received 'keep-alive'", text)
        diff = [line.strip() for line in bad.report if line.strip()[:1] in "+-"]
        self.assertEqual(diff, ["--- expected", "+++ received", "-User-Agent:TR069_AGENT/2.0",
                                "+User-Agent:TR069_AGENT/1.0"], "masked and equal lines agree")

    def test_genieacs_mode(self):
        a = self.server(mode="genieacs")
        c = self.client(a)
        r = c.exchange(inform())
        self.assertEqual([k for k, _ in r.headers], ["Content-Length", "Server", "SOAPServer",
                                                     "Content-Type", "Set-Cookie", "Date",
                                                     "Connection"])
        self.assertEqual(r.header("Content-Type"), 'text/xml; charset="utf-8"')
        self.assertRegex(r.header("Set-Cookie"), r"^session=[0-9a-f]{16}$")
        self.assertTrue(r.body.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\n'
                                          b'<soap-env:Envelope '), r.body[:80])
        self.assertNotIn(b"\n", r.body.split(b"\n", 1)[1], "one line, no trailing newline")
        self.assertIn(b"<MaxEnvelopes>1</MaxEnvelopes>", r.body)
        # Without the cookie the session is gone.
        c.echo = False
        r = c.exchange(b"")
        self.assertEqual((r.status, r.body, r.header("Connection")),
                         (400, b"Invalid session", "close"))
        c.echo = True
        c.connect()
        c.exchange(inform())
        a.push(acs.get_parameter_names("", True))
        r = c.exchange(b"")
        self.assertIn(b"<NextLevel>1</NextLevel>", r.body)
        self.assertRegex(r.msg.cwmp_id, r"^[0-9a-f]{15,}$")
        self.assertEqual(c.exchange(b"").body, b"Bad session state")
        c.connect()
        c.exchange(inform())
        r = c.exchange(b"")
        self.assertEqual((r.status, r.header("Connection"), r.header("Content-Length")),
                         (204, "close", "0"))
        with self.assertRaises(EOFError):
            c.receive()

    def test_genieacs_provision_walks_towards_what_it_declares(self):
        ms = "InternetGatewayDevice.ManagementServer."
        hosts = "InternetGatewayDevice.LANDevice.1.Hosts.Host."
        tree = {"": [("InternetGatewayDevice.", "0")],
                "InternetGatewayDevice.": [("InternetGatewayDevice.DeviceInfo.", "0"),
                                           ("InternetGatewayDevice.ManagementServer.", "0"),
                                           ("InternetGatewayDevice.Time.", "0")],
                "InternetGatewayDevice.DeviceInfo.": [
                    ("InternetGatewayDevice.DeviceInfo.SoftwareVersion", "0"),
                    ("InternetGatewayDevice.DeviceInfo.Manufacturer", "0")],
                ms: [(ms + n, "1") for n in ("URL", "ConnectionRequestUsername",
                                             "ConnectionRequestPassword", "PeriodicInformEnable",
                                             "PeriodicInformInterval", "PeriodicInformTime")],
                hosts: [(hosts + "3.", "0")]}
        current = {ms + "PeriodicInformEnable": "true", ms + "PeriodicInformInterval": "300",
                   ms + "ConnectionRequestUsername": "00D09E-GW-0001"}
        prov = acs.GenieACSProvision(interval=300, inform_time=1797573600.25,
                                     tasks=[("deleteObject", hosts + "3.")])
        a = self.server(mode="genieacs", default=prov)
        c = self.client(a)
        self.assertEqual(c.exchange(inform()).msg.rpc, "InformResponse")
        r = c.exchange(b"")
        asked = []
        while r.status == 200:
            m = r.msg
            if m.rpc == "GetParameterNames":
                path = m.find("ParameterPath") or ""
                asked.append(path)
                self.assertEqual(m.find("NextLevel"), "1")
                infos = [acs.el("ParameterInfoStruct", acs.el("Name", n), acs.el("Writable", w))
                         for n, w in tree.get(path, [])]
                payload = acs.el("cwmp:GetParameterNamesResponse",
                                 acs._array("ParameterList", "cwmp:ParameterInfoStruct", infos))
            elif m.rpc == "GetParameterValues":
                names = [n.text for n in m.root.iter() if acs._local(n.tag) == "string"]
                payload = acs.el("cwmp:GetParameterValuesResponse",
                                 values([(n, current.get(n, "")) for n in names]))
            elif m.rpc == "SetParameterValues":
                payload = acs.el("cwmp:SetParameterValuesResponse", acs.el("Status", "0"))
            else:
                self.fail(f"unexpected {m.rpc}")
            r = c.exchange(acs.envelope(payload, m.cwmp_id))
        self.assertEqual(r.status, 204)
        # Level by level from the empty path, never into what no declaration names (Time.).
        self.assertEqual(asked, ["", "InternetGatewayDevice.", "InternetGatewayDevice.DeviceInfo.",
                                 ms, hosts])
        self.assertEqual(sorted(prov.values), sorted(
            ["InternetGatewayDevice.DeviceInfo.SoftwareVersion"]
            + [ms + n for n in ("ConnectionRequestUsername", "ConnectionRequestPassword",
                                "PeriodicInformEnable", "PeriodicInformInterval",
                                "PeriodicInformTime")]))
        self.assertEqual(prov.task_log[0], f"deleteObject {hosts}3. not writable: nothing done")
        # Only what differs (and the password, which reads back empty), in one request.
        self.assertEqual([(n, v if isinstance(v, str) else "bool") for n, v, _ in prov.sets],
                         [(ms + "ConnectionRequestPassword", "genie-cr-pw"),
                          (ms + "PeriodicInformTime", "2026-12-18T06:00:00.250Z")])
        # A later session only informs.
        c.connect()
        c.exchange(inform())
        self.assertEqual(c.exchange(b"").status, 204)
        self.assert_all_valid(a)

    def test_genieacs_digest_is_bound_to_the_connection(self):
        a = self.server(mode="genieacs", auth="digest", user="cpe", password="pw")
        c = self.client(a, user="cpe", password="pw")
        r = c.exchange(inform())
        self.assertEqual((r.status, r.body, r.header("Connection")), (401, b"Unauthorized", "keep-alive"))
        self.assertRegex(r.header("WWW-Authenticate"),
                         r'^Digest realm="GenieACS",qop="auth,auth-int",nonce="[0-9a-f]{32}"$')
        c.connect()  # the nonce does not count on another connection
        r = c.exchange(inform())
        self.assertEqual(r.status, 401)
        r = c.exchange(inform())  # now on the connection that issued it
        self.assertEqual(r.status, 200)
        c.password = None  # later requests on it are not checked again
        self.assertEqual(c.exchange(b"").status, 204)
        bad = self.client(a, user="cpe", password="wrong")
        self.assertEqual(bad.exchange(inform()).status, 401)
        r = bad.exchange(inform())
        self.assertEqual((r.status, r.header("Connection"), r.header("WWW-Authenticate")),
                         (401, "close", None))

    def test_freeacs_mode(self):
        a = self.server(mode="freeacs")
        self.assertTrue(a.url.endswith("/tr069"))
        c = self.client(a)
        r = c.exchange(inform())
        self.assertEqual([k for k, _ in r.headers],
                         ["Date", "Set-Cookie", "Content-Type", "SOAPAction", "Content-Length"])
        self.assertRegex(r.header("Set-Cookie"), r"^JSESSIONID=node0[0-9a-f]+\.node0; Path=/; HttpOnly$")
        self.assertEqual((r.header("Content-Type"), r.header("SOAPAction")), ("text/xml", '""'))
        self.assertTrue(r.body.startswith(b"<soapenv:Envelope "), r.body[:40])
        self.assertIn(b"\n<soapenv:Header>\n\t<cwmp:ID soapenv:mustUnderstand=\"1\">inform</cwmp:ID>", r.body)
        self.assertIn(b"<soapenv:Body>\n\t\t<cwmp:InformResponse>\n\t\t\t<MaxEnvelopes>", r.body)
        a.push(acs.get_parameter_names("InternetGatewayDevice.", False))
        r = c.exchange(b"")
        self.assertIn(b"\t\t\t<NextLevel>false</NextLevel>", r.body)
        self.assertRegex(r.msg.cwmp_id, r"^FREEACS-[0-9]+$")
        c.echo = False  # a POST without the cookie opens a new session, which ends at once
        r = c.exchange(b"")
        self.assertEqual((r.status, r.header("Connection")), (204, "close"))

    def test_case_files_are_well_formed(self):
        a = self.server()
        modes = [a] + [acs.ACS(mode=m) for m in acs.MODES if m != "plain"]
        paths = glob.glob(os.path.join(HERE, "cases", "**", "*.case"), recursive=True)
        for path in sorted(paths):
            with self.subTest(case=os.path.relpath(path, HERE)):
                case = cases.parse_file(path)
                case.acs_options()
                variables = cases.case_variables(a, path)
                for line in case.before + [case.command]:
                    cases.expand(line, variables)
                for step in case.steps:
                    for text in [t for _, t in step.expects] + (step.request or []):
                        cases.expand(text, variables, masks=True)
                    reply = step.build(variables)
                    if reply.payload is not None:
                        # Every mode's layout of the envelope, before any chunking.
                        whole = dataclasses.replace(reply, chunked=None)
                        for server in modes:
                            body = server.render(None, whole).partition(b"\r\n\r\n")[2]
                            self.assertEqual(acs.validate(body), (True, ""),
                                             f"line {step.line}, mode {server.mode}")

    def test_command_line(self):
        env = dict(os.environ, ACS_PASSWORD="pw")
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "acs.py"), "--port", "0",
                                 "--auth", "digest", "--user", "cpe", "--sessions", "1",
                                 "--script", os.path.join(SELFTEST_CASES, "boot_session.case")],
                                stdout=subprocess.PIPE, text=True, env=env)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        first = proc.stdout.readline()
        self.assertTrue(first.startswith("listening on http://127.0.0.1:"), first)
        c = MiniCPE(first.split()[-1], "cpe", "pw")
        self.addCleanup(c.close)
        self.assertEqual(c.session().status, 204)
        out, _ = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, out)
        self.assertIn("Inform", out)
        self.assertIn("auth=Digest:ok", out)
        self.assertIn("GetParameterValuesResponse id=gpv-1", out, "the script was played")
        self.assertIn("ParameterKey=***", out)


if __name__ == "__main__":
    if "--client" in sys.argv:
        sys.exit(client_main(sys.argv[1:]))
    unittest.main(verbosity=2)
