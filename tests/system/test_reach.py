"""Reaching the agent: connection requests over TCP (curl --digest as the ACS) and UDP, the STUN
client against coturn and a scripted STUN peer, and caldrix-msg commands."""
import hashlib
import hmac
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import acs  # noqa: E402
import sandbox  # noqa: E402
from agent_run import AgentRun, CONF, cfstore  # noqa: E402

MSG = os.environ.get("CALDRIX_MSG_BIN", "")
STORE = "/var/lib/cfstore/cfstore.db"
CR_PORT, CR_USER, CR_PASS = 30005, "acs", "changeme-cr"   # the reference gateway's defaults
CR_URL = f"http://127.0.0.1:{CR_PORT}/0"
STUN_LOCAL = 50001
CRB = b"dslforum.org/TR-111 "


def read(path):
    with open(path) as f:
        return f.read()


def stun_conf(enable=1, server="", port=3478, user="", password="", keepalive=10, retries=3,
              wait=2, retry_wait=30):
    lines = ["", "10", str(enable), server, str(port), user, password, str(keepalive),
             str(keepalive), "0", str(retries), str(wait), str(retry_wait), str(STUN_LOCAL)]
    fd = os.open(CONF + "stun.conf", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(lines) + "\n")


def curl(*args, timeout=20):
    """(exit status, HTTP code, body) of one curl run against the connection request URL."""
    start = time.monotonic()
    p = subprocess.run(["curl", "-s", "-m", "15", "-w", "\n%{http_code}", *args, CR_URL],
                       capture_output=True, text=True, timeout=timeout)
    body, _, code = p.stdout.rpartition("\n")
    return p.returncode, code, body, time.monotonic() - start


def udp_request(ts, msg_id, user=CR_USER, key=CR_PASS, cn="XTGU4xXUgk", lower=False, port=None):
    sig = hmac.new(key.encode(), f"{ts}{msg_id}{user}{cn}".encode(), hashlib.sha1).hexdigest()
    sig = sig if lower else sig.upper()
    text = (f"GET http://127.0.0.1:{port or STUN_LOCAL}?ts={ts}&id={msg_id}&un={user}&cn={cn}"
            f"&sig={sig} HTTP/1.1\r\nHost: 127.0.0.1:{STUN_LOCAL}\r\n\r\n")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(text.encode(), ("127.0.0.1", STUN_LOCAL))


def stun_attrs(body):
    out, pos = [], 0
    while pos + 4 <= len(body):
        t, n = struct.unpack_from("!HH", body, pos)
        out.append((t, body[pos + 4:pos + 4 + n]))
        pos += 4 + ((n + 3) & ~3)
    return out


class StunPeer:
    """A scripted STUN server on 127.0.0.1: records requests, answers through `answer`."""

    def __init__(self, answer, port=3478):
        self.answer, self.requests = answer, []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.sock.settimeout(0.1)
        self.cv = threading.Condition()
        self.stopping = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping:
            try:
                data, addr = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            typ, length = struct.unpack_from("!HH", data)
            req = dict(time=time.monotonic(), type=typ, length=length, tid=data[4:20],
                       attrs=stun_attrs(data[20:]), raw=data, addr=addr)
            with self.cv:
                self.requests.append(req)
                self.cv.notify_all()
            reply = self.answer(req, len(self.requests))
            if reply:
                self.sock.sendto(reply, addr)

    def wait(self, n, timeout=30):
        with self.cv:
            if not self.cv.wait_for(lambda: len(self.requests) >= n, timeout):
                raise AssertionError(f"{len(self.requests)} STUN requests, wanted {n}")
            return list(self.requests)

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()


def response(req, ip="203.0.113.5", port=40000, mtype=0x0101, attrs=None, key=None, tid=None):
    body = b""
    if attrs is None:
        attrs = [(0x0001, struct.pack("!BBH4s", 0, 1, port, socket.inet_aton(ip)))]
    for t, v in attrs:
        body += struct.pack("!HH", t, len(v)) + v + b"\0" * (-len(v) % 4)
    tid = req["tid"] if tid is None else tid
    if key is None:
        return struct.pack("!HH", mtype, len(body)) + tid + body
    head = struct.pack("!HH", mtype, len(body) + 24) + tid + body
    return head + struct.pack("!HH", 0x0008, 20) + hmac.new(key.encode(), head,
                                                            hashlib.sha1).digest()


def error_response(req, cls, number):
    return response(req, mtype=0x0111, attrs=[(0x0009, bytes([0, 0, cls, number]))])


class ReachTest(AgentRun, unittest.TestCase):
    def setUp(self):
        self.fresh_agent_state()
        stun_conf(enable=0)
        self.peer = None
        self.turn = None

    def tearDown(self):
        self.stop_agent()
        if self.peer:
            self.peer.stop()
        if self.turn:
            self.turn.terminate()
            self.turn.wait(10)
        self.check_acs_messages_valid()
        log = read(CONF + "cpe.log") if os.path.exists(CONF + "cpe.log") else ""
        for secret in (CR_PASS, "pass1234"):
            self.assertNotIn(secret, log)

    def start_agent(self, boot=True):
        super().start_agent()
        if boot:
            self.wait_informs(1)
            self.wait_session_end(1)
            self.wait_idle(1)

    def wait_idle(self, n):
        """Until the agent has closed its n-th session (its handler outlives the ACS's 204)."""
        sandbox.wait_for(lambda: read(CONF + "cpe.log").count("Handler thread will closed") >= n,
                         what=f"the agent closing session {n}")

    def no_new_inform(self, count, seconds=1.5):
        time.sleep(seconds)  # proving that nothing happens takes a while by nature
        self.assertEqual(len(self.informs()), count)


class ConnectionRequestTest(ReachTest):
    def setUp(self):
        super().setUp()
        self.start_agent()
        sandbox.wait_for(lambda: sandbox.listening(CR_PORT), what="the connection request server")

    def test_digest_request_opens_a_session(self):
        rc, code, body, _ = curl("--digest", "-u", f"{CR_USER}:{CR_PASS}")
        answered = time.monotonic()
        self.assertEqual((rc, code, body), (0, "200", "Connection Request OK"))
        inform = self.wait_informs(2)[1]
        self.assertEqual(self.events(inform), ["6 CONNECTION REQUEST"])
        self.assertLess(inform.monotonic - answered, 1.0)
        self.wait_session_end(2)

    def test_refused_requests_open_no_session(self):
        cases = [
            (["--digest", "-u", f"{CR_USER}:wrong"], 0, "401"),
            (["--digest", "-u", f"other:{CR_PASS}"], 0, "401"),
            (["--basic", "-u", f"{CR_USER}:{CR_PASS}"], 52, "000"),
            (["--digest", "-u", f"{CR_USER}:{CR_PASS}", "-X", "POST"], 52, "000"),
        ]
        for args, want_rc, want_code in cases:
            rc, code, _, _ = curl(*args)
            self.assertEqual((rc, code), (want_rc, want_code), args)
        p = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--digest",
                            "-u", f"{CR_USER}:{CR_PASS}", f"http://127.0.0.1:{CR_PORT}/1"],
                           capture_output=True, text=True, timeout=20)
        self.assertEqual((p.returncode, p.stdout), (52, "000"))
        self.no_new_inform(1)

    def test_silent_overlong_and_concurrent_clients(self):
        silent = socket.create_connection(("127.0.0.1", CR_PORT))
        rc, code, _, took = curl("--digest", "-u", f"{CR_USER}:{CR_PASS}")
        self.assertEqual((rc, code), (0, "200"))
        self.assertLess(took, 10)  # the silent client was dropped after its read timeout
        self.assertEqual(silent.recv(16), b"")
        silent.close()
        with socket.create_connection(("127.0.0.1", CR_PORT)) as s:
            s.settimeout(10)
            try:
                s.sendall(b"GET /0 HTTP/1.1\r\nX-Long: " + b"a" * 5000 + b"\r\n\r\n")
                got = s.recv(4096)
            except (ConnectionResetError, BrokenPipeError):
                got = b""
            self.assertTrue(got == b"" or got.startswith(b"HTTP/1.1 401 "), got[:40])
        results = []

        def one():
            results.append(curl("--digest", "-u", f"{CR_USER}:{CR_PASS}")[:2])
        threads = [threading.Thread(target=one) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(results, [(0, "200")] * 4)  # each answer carries its own nonce
        self.assertGreaterEqual(len(self.wait_informs(3)), 3)

    def test_requests_pass_during_a_scan(self):
        """Another source challenged many times a second, holding idle connections open, keeps
        no Digest request of the ACS from passing."""
        stop = threading.Event()
        idle = []
        scanned = [0]

        def scan():
            while not stop.is_set():
                while len(idle) < 8:
                    idle.append(socket.create_connection(("127.0.0.1", CR_PORT)))
                try:
                    with socket.create_connection(("127.0.0.1", CR_PORT), timeout=5) as s:
                        s.sendall(b"GET /0 HTTP/1.1\r\nHost: gw\r\n\r\n")
                        s.recv(1024)
                    scanned[0] += 1
                except OSError:
                    pass
                for s in idle[:]:  # the server drops them after its head deadline
                    s.setblocking(False)
                    try:
                        if s.recv(1) == b"":
                            idle.remove(s)
                            s.close()
                    except BlockingIOError:
                        pass
        scanner = threading.Thread(target=scan)
        scanner.start()
        try:
            results = [curl("--digest", "-u", f"{CR_USER}:{CR_PASS}")[:2] for _ in range(5)]
        finally:
            stop.set()
            scanner.join(30)
            for s in idle:
                s.close()
        self.assertEqual(results, [(0, "200")] * 5)
        self.assertGreaterEqual(len(self.wait_informs(2)), 2)
        # The lines of what others send are limited: a few requests' worth a minute.
        self.assertGreater(scanned[0], 50)
        logs = "".join(read(CONF + n) for n in ("cpe.log.bak", "cpe.log") if os.path.exists(CONF + n))
        self.assertLessEqual(logs.count("send 401 package"), 2 * 5, "401 lines of the scan")


class UdpRequestTest(ReachTest):
    def setUp(self):
        super().setUp()
        self.peer = StunPeer(lambda req, n: response(req, "127.0.0.1", STUN_LOCAL))
        stun_conf(server="127.0.0.1", wait=1)
        self.start_agent()
        self.peer.wait(1)

    def test_signed_requests(self):
        udp_request(1000, 7)
        self.assertEqual(self.events(self.wait_informs(2)[1]), ["6 CONNECTION REQUEST"])
        self.wait_session_end(2)
        for ts, msg_id, kw in [(1000, 8, {}), (1001, 7, {}), (1002, 9, {"key": "guess"}),
                               (1003, 10, {"user": "other"})]:
            udp_request(ts, msg_id, **kw)
        self.no_new_inform(2)
        udp_request(1004, 4294967295, lower=True)
        self.assertEqual(self.events(self.wait_informs(3)[2]), ["6 CONNECTION REQUEST"])


class StunTest(ReachTest):
    def test_coturn_answers_and_the_binding_is_recorded(self):
        if shutil.which("turnserver") is None:
            self.skipTest("coturn is not installed (scripts/setup.sh installs it)")
        self.turn = subprocess.Popen(
            ["turnserver", "-n", "--stun-only", "--listening-ip", "127.0.0.1",
             "--listening-port", "3478", "--no-cli", "--log-file", "stdout", "--simple-log"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sandbox.wait_for(lambda: ":0D96 " in read("/proc/net/udp"), what="coturn")
        stun_conf(server="127.0.0.1")
        self.start_agent(boot=False)
        sandbox.wait_for(lambda: read(CONF + "stun.conf").startswith("127.0.0.1:50001\n"),
                         what="the binding in stun.conf")
        self.assertEqual(read(CONF + "stun.conf").split("\n")[9], "0")
        log = read(CONF + "cpe.log")
        self.assertIn("no mapping ip/port exist!", log)

    def test_debian_stun_server_is_refused_without_a_flood(self):
        # stund answers with attributes a TR-111 client must refuse (XOR-MAPPED-ADDRESS as
        # 0x0020, an echoed USERNAME): every answer is refused and counts as unanswered.
        if shutil.which("stund") is None:
            self.skipTest("stun-server is not installed (scripts/setup.sh installs it)")
        self.turn = subprocess.Popen(["stund", "-h", "127.0.0.1", "-a", "127.0.0.2"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sandbox.wait_for(lambda: ":0D96 " in read("/proc/net/udp"), what="stund")
        stun_conf(server="127.0.0.1", wait=1, retry_wait=1)
        self.start_agent(boot=False)
        log = lambda: read(CONF + "cpe.log") if os.path.exists(CONF + "cpe.log") else ""
        sandbox.wait_for(lambda: "Parse msg error!" in log(), what="a refused stund answer")
        start, refused = time.monotonic(), log().count("Parse msg error!")
        time.sleep(4)  # a rate is measured over time
        self.assertLessEqual(log().count("Parse msg error!") - refused,
                             (time.monotonic() - start) + 2)
        self.assertEqual(read(CONF + "stun.conf").split("\n")[0], "")
        errors = self.acs.wait_for(lambda _: [m for m in self.informs() if any(
            c.endswith(" StunError") for c in self.events(m))], what="StunError")
        self.assertTrue(errors)

    def test_new_mapping_then_binding_change(self):
        self.peer = StunPeer(lambda req, n: response(req, "203.0.113.5", 40000 + (n > 2)))
        stun_conf(server="127.0.0.1")
        self.start_agent(boot=False)
        first = self.peer.wait(1)[0]
        self.assertEqual(first["length"], 28)
        self.assertEqual(first["attrs"], [(0xC001, CRB), (0x0006, b"")])
        reqs = self.peer.wait(2)
        self.assertIn((0xC002, b""), reqs[1]["attrs"])
        sandbox.wait_for(lambda: read(CONF + "stun.conf").startswith("203.0.113.5:40000\n"),
                         what="the mapping")
        self.assertEqual(read(CONF + "stun.conf").split("\n")[9], "1")
        # The third request comes with the keep-alive, not at once.
        self.assertGreater(self.peer.wait(3)[2]["time"] - reqs[1]["time"], 5)

    def test_the_acs_learns_each_binding_from_the_inform(self):
        ms = "InternetGatewayDevice.ManagementServer."
        with open(CONF + "param.xml") as f:
            model = f.read()
        model = model.replace('<param name="UDPConnectionRequestAddress" ',
                              '<param name="UDPConnectionRequestAddress" noti="2" ')
        with open(CONF + "param.xml", "w") as f:
            f.write(model)
        # The NAT moves the binding once the ACS has seen the first one.
        moved = threading.Event()
        self.peer = StunPeer(lambda req, n: response(req, "203.0.113.5", 40000 + moved.is_set()))
        stun_conf(server="127.0.0.1", keepalive=2)
        self.start_agent(boot=False)

        def informed(address):
            return self.acs.wait_for(lambda _: [m for m in self.informs() if
                                                m.param(ms + "UDPConnectionRequestAddress")
                                                == address], what=f"an Inform with {address}")[0]
        informed("203.0.113.5:40000")
        moved.set()
        later = informed("203.0.113.5:40001")
        self.assertIn("4 VALUE CHANGE", self.events(later))
        self.assertEqual(read(CONF + "stun.conf").split("\n")[0], "203.0.113.5:40001")

    def test_integrity_after_401(self):
        stun_conf(server="127.0.0.1", user="user", password="pass1234", wait=1)
        checked = []

        def answer(req, n):
            if n == 1:
                return error_response(req, 4, 1)
            mi = dict(req["attrs"]).get(0x0008)
            raw = req["raw"]
            ok = mi is not None and hmac.new(b"pass1234", raw[:-24], hashlib.sha1).digest() == mi
            checked.append(ok)
            if n == 2:
                return response(req, "203.0.113.9", 4000, key="wrongkey")
            return response(req, "203.0.113.9", 4000, key="pass1234")
        self.peer = StunPeer(answer)
        self.start_agent(boot=False)
        reqs = self.peer.wait(3)
        self.assertNotIn(0x0008, dict(reqs[0]["attrs"]))
        self.assertEqual(dict(reqs[0]["attrs"])[0x0006], b"user")
        self.assertEqual(checked[:2], [True, True])
        # Neither the error nor the badly signed answer made the client send at once.
        self.assertGreater(reqs[1]["time"] - reqs[0]["time"], 0.8)
        self.assertGreater(reqs[2]["time"] - reqs[1]["time"], 0.8)
        sandbox.wait_for(lambda: read(CONF + "stun.conf").startswith("203.0.113.9:4000\n"),
                         what="the signed mapping")

    def test_silence_raises_stun_error_with_growing_pauses(self):
        self.peer = StunPeer(lambda req, n: None)
        stun_conf(server="127.0.0.1", wait=1, retry_wait=2)
        self.start_agent(boot=False)
        reqs = self.peer.wait(11, timeout=40)
        gaps = [b["time"] - a["time"] for a, b in zip(reqs, reqs[1:])]
        # Four unanswered, a pause of 2 s, three more, a pause of 4 s, three more.
        self.assertTrue(all(g < 1.6 for g in gaps[0:3]), gaps)
        self.assertGreater(gaps[3], 2.6)
        self.assertTrue(all(g < 1.6 for g in gaps[4:6]), gaps)
        self.assertGreater(gaps[6], 4.6)
        errors = [m for m in self.informs() if any(c.endswith(" StunError") for c in
                                                    self.events(m))]
        self.assertTrue(errors, [self.events(m) for m in self.informs()])
        self.assertRegex(self.events(errors[0])[-1], r"^X \S+ StunError$")

    def test_garbage_and_errors_cause_no_flood(self):
        kinds = [lambda r: b"\x01\x01\x00\x00" + b"\0" * 16,
                 lambda r: response(r, tid=b"\x55" * 16),
                 lambda r: error_response(r, 5, 0),
                 lambda r: error_response(r, 4, 20),
                 lambda r: b"\xff" * 30]
        self.peer = StunPeer(lambda req, n: kinds[n % len(kinds)](req))
        stun_conf(server="127.0.0.1", wait=1, retry_wait=1)
        self.start_agent(boot=False)
        self.peer.wait(2)
        time.sleep(4)  # a rate is measured over time
        self.assertLessEqual(len(self.peer.requests), 8)


class QueueTest(ReachTest):
    def test_commands(self):
        with open(CONF + "param.xml") as f:
            model = f.read()
        model = model.replace('<param name="NTPServer1" ', '<param name="NTPServer1" noti="2" ')
        model = model.replace('<param name="NTPServer2" ', '<param name="NTPServer2" noti="1" ')
        with open(CONF + "param.xml", "w") as f:
            f.write(model)
        self.assertEqual(subprocess.run([MSG, "1"]).returncode, 1)  # no agent yet
        self.start_agent()
        sandbox.wait_for(lambda: "listen ok." in read(CONF + "cpe.log"), what="the queue")
        self.assertEqual(subprocess.run([MSG, "2", "x" * 300]).returncode, 2)
        subprocess.run([MSG, "2", "InternetGatewayDevice.Time.NTPServer2"], check=True)
        self.no_new_inform(1, 1.0)
        subprocess.run([MSG, "2", "InternetGatewayDevice.Time.NTPServer1"], check=True)
        inform = self.wait_informs(2)[1]
        self.assertEqual(self.events(inform), ["4 VALUE CHANGE"])
        names = [n for n, _, _ in inform.params]
        self.assertIn("InternetGatewayDevice.Time.NTPServer1", names)
        self.assertIn("InternetGatewayDevice.Time.NTPServer2", names)
        self.wait_session_end(2)
        subprocess.run([MSG, "1"], check=True)
        self.assertIn("0 BOOTSTRAP", self.events(self.wait_informs(3)[2]))
        self.wait_session_end(3)
        subprocess.run([MSG, "3", "4", "1", "0", "0"], check=True)
        subprocess.run([MSG, "bogus"], check=True)
        sandbox.wait_for(lambda: "Receive wrong MQ string." in read(CONF + "cpe.log"),
                         what="the unknown command")


if __name__ == "__main__":
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = STORE
    unittest.main(verbosity=2)
