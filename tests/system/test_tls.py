"""The agent over TLS: HTTPS to the scripted ACS (Python's ssl) and to lighttpd (mod_openssl),
certificates checked against the CA that param.xml names, resumed sessions, client
certificates, what is refused (wrong host, expired, self-signed, unknown CA, TLS 1.1 from
`openssl s_server`, a key file others may read), redirects between http and https, and
Secure cookies. Certificates are made at run time; nothing secret is kept."""
import os
import signal
import ssl
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import acs  # noqa: E402
import certs  # noqa: E402
import fileserver  # noqa: E402
import agent_run  # noqa: E402
from agent_run import CONF, DEFAULTS, PARAM_XML, AgentRun, cfstore, sandbox  # noqa: E402

CR_PORT, CR_USER, CR_PASS = 30005, "acs", "changeme-cr"
CERTS = "/run/certs"
FILE_PASS = "file-pass-tls"


def read(path):
    with open(path) as f:
        return f.read()


def server_context(pair, client_ca=None, maximum=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*pair)
    if client_ca:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(client_ca)
    if maximum:
        ctx.maximum_version = maximum
    return ctx


class TlsTest(AgentRun, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = certs.make(CERTS)

    def setUp(self):
        for d in (CONF, "/var/lib/cfstore/"):
            for name in os.listdir(d):
                os.unlink(os.path.join(d, name))
        sandbox.stun_off(CONF)
        cfstore("load", DEFAULTS)
        cfstore("set", "0x00300020", "0", "--as", "u32")
        self.write_param_xml(ca=self.certs["ca"])
        self.agent = None
        self.servers = []

    def tearDown(self):
        self.stop_agent()
        for server in self.servers:
            server.wait_validated()
            invalid = server.invalid()
            server.stop()
            self.assertEqual([m.validation for m in invalid], [])
        for path in (CONF + "cpe.log", "/run/caldrix.console"):
            if os.path.exists(path):
                text = read(path)
                self.assertNotIn("PRIVATE KEY", text)
                self.assertNotIn(FILE_PASS, text)

    def write_param_xml(self, ca=None, client=None):
        extra = ""
        if ca:
            extra += f'    <ca_cert name="{ca}"/>\n'
        if client:
            extra += f'    <cl_cert name="{client}"/>\n'
        text = read(PARAM_XML).replace("  </functions>", extra + "  </functions>", 1)
        with open(CONF + "param.xml", "w") as f:
            f.write(text)
        os.chmod(CONF + "param.xml", 0o644)

    def start_acs(self, pair=None, point=True, **kw):
        tls = server_context(pair or self.certs["server"]) if pair is not False else None
        a = acs.ACS(tls=tls, **kw).start()
        self.servers.append(a)
        if point:
            self.acs = a
            cfstore("set", "0x00300005", a.url)
            cfstore("set", "0x00300006", a.user)
            cfstore("set", "0x00300007", a.password)
        return a

    def log(self):
        """cpe.log with what has already moved on to cpe.log.bak."""
        return "".join(read(CONF + name) for name in ("cpe.log.bak", "cpe.log")
                       if os.path.exists(CONF + name))

    def wait_log(self, text, timeout=20):
        try:
            sandbox.wait_for(lambda: text in self.log(), timeout, what=repr(text))
        except AssertionError as e:
            tail = [l for l in self.log().splitlines() if "TLS" in l or "fail" in l][-8:]
            raise AssertionError(f"{e}; the log has: " + " | ".join(tail)) from None

    def connection_request(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            p = subprocess.run(["curl", "-s", "-m", "5", "-o", "/dev/null", "-w", "%{http_code}",
                                "--digest", "-u", f"{CR_USER}:{CR_PASS}",
                                f"http://127.0.0.1:{CR_PORT}/0"], capture_output=True, text=True)
            if p.stdout == "200":
                return
            time.sleep(0.2)
        self.fail("no connection request accepted")

    def test_boot_session_with_digest_and_a_resumed_second_session(self):
        a = self.start_acs(auth="digest")
        self.start_agent()
        self.wait_informs(1)
        self.wait_session_end(1)
        self.assertTrue(a.url.startswith("https://127.0.0.1:"))
        self.assertIn("TLS with the ACS 127.0.0.1: TLSv1.3", self.log())
        self.assertIn("certificate verified", self.log())
        self.connection_request()
        a.wait_for(lambda s: [m for m in self.informs() if "6 CONNECTION REQUEST" in self.events(m)],
                   what="the connection request session")
        self.wait_session_end(2)
        # The first handshake was full; a later one resumed the kept session.
        self.assertFalse(a.tls_resumed[0])
        self.assertTrue(any(a.tls_resumed[1:]), a.tls_resumed)
        self.assertIn("session resumed", self.log())
        self.assertEqual(a.tls_failures, [])

    def test_certificates_that_must_not_pass(self):
        cases = [
            ("another host's", "other_host", "IP address mismatch"),
            ("expired", "expired", "certificate has expired"),
            ("self-signed", "self_signed", "self-signed certificate"),
            ("from an unknown CA", "unknown_ca", "unable to get local issuer certificate"),
        ]
        for what, name, reason in cases:
            with self.subTest(what):
                a = self.start_acs(self.certs[name])
                self.start_agent()
                try:
                    self.wait_log("TLS with the ACS 127.0.0.1 failed: certificate verification "
                                  "failed: " + reason)
                    self.wait_log("Start session failed.")  # and a retry is scheduled
                finally:
                    self.stop_agent()
                self.assertEqual(a.messages, [], "nothing went over a connection that failed its check")
                for name in ("cpe.log", "cpe.log.bak"):
                    if os.path.exists(CONF + name):
                        os.unlink(CONF + name)

    def test_without_the_tls_module_https_fails_with_the_reason(self):
        # A firmware image that leaves the TLS module out: HTTPS fails at each attempt, with
        # the reason, and nothing goes out in the clear.
        ldd = subprocess.run(["ldd", agent_run.CALDRIX], capture_output=True, text=True).stdout
        store_lib = next(l.split("=>")[1].split()[0] for l in ldd.splitlines() if "libcfstore" in l)
        module = os.path.join(os.path.dirname(store_lib), "libcaldrix_tls.so")
        subprocess.run(["mount", "--bind", "/dev/null", module], check=True)
        try:
            a = self.start_acs()
            self.start_agent()
            try:
                self.wait_log("TLS with the ACS 127.0.0.1 failed: TLS is not available: ")
                self.wait_log("Start session failed.")
            finally:
                self.stop_agent()
            self.assertEqual(a.messages, [])
        finally:
            subprocess.run(["umount", module], check=True)

    def test_tls_1_1_is_refused(self):
        port = fileserver.free_port()
        cert, key = self.certs["server"]
        server = subprocess.Popen(["openssl", "s_server", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0",
                                   "-cert", cert, "-key", key, "-accept", f"127.0.0.1:{port}",
                                   "-www", "-quiet"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(server.wait, 10)
        self.addCleanup(server.send_signal, signal.SIGTERM)
        sandbox.wait_for(lambda: subprocess.run(["ss", "-ltn", f"sport = :{port}"], capture_output=True,
                                                text=True).stdout.count("LISTEN") > 0,
                         what="openssl s_server")
        cfstore("set", "0x00300005", f"https://127.0.0.1:{port}/acs")
        self.start_agent()
        self.wait_log("TLS with the ACS 127.0.0.1 failed:")
        line = next(l for l in self.log().splitlines() if "TLS with the ACS 127.0.0.1 failed" in l)
        self.assertRegex(line, "protocol|version")

    def test_client_certificate(self):
        a = self.start_acs(auth="digest", point=True)
        a.tls = server_context(self.certs["server"], client_ca=self.certs["ca"])
        # Without a client certificate the server refuses the handshake (under TLS 1.3 the
        # client learns it at its first read: the session fails and is retried).
        self.start_agent()
        a.wait_for(lambda s: s.tls_failures, what="a refused handshake")
        self.stop_agent()
        self.assertEqual(a.messages, [])
        # A key file others may read is not used.
        os.chmod(self.certs["client"], 0o644)
        self.write_param_xml(ca=self.certs["ca"], client=self.certs["client"])
        self.start_agent()
        self.wait_log("is readable by group or others; not used")
        self.stop_agent()
        # With ours, the session runs.
        os.chmod(self.certs["client"], 0o600)
        self.start_agent()
        self.wait_informs(1)
        self.wait_session_end(1)

    def test_redirects_between_http_and_https(self):
        secure = self.start_acs(point=False)
        plain = self.start_acs(pair=False, point=False)
        plain.push(acs.redirect(secure.url))
        cfstore("set", "0x00300005", plain.url)
        self.start_agent()
        secure.wait_for(lambda s: [m for m in s.messages if m.rpc == "Inform"], what="http to https")
        self.stop_agent()

        secure.push(acs.redirect(plain.url))
        cfstore("set", "0x00300005", secure.url)
        before = len(plain.messages)
        self.start_agent()
        self.wait_log("redirect from https to a URL that is not https refused")
        time.sleep(0.5)
        self.assertEqual(len(plain.messages), before, "nothing followed the redirect to http")

    def test_secure_cookies_only_over_https(self):
        cookies = [("Set-Cookie", "sid=1; Secure"), ("Set-Cookie", "plain=2")]
        for scheme, pair, sent in (("http", False, "plain=2"), ("https", None, "sid=1;plain=2")):
            with self.subTest(scheme):
                a = self.start_acs(pair=pair, cookies=cookies)
                self.start_agent()
                a.wait_for(lambda s: len(s.messages) >= 2, what="the empty POST")
                self.assertEqual(a.messages[1].header("Cookie").replace(" ", ""), sent)
                self.stop_agent()

    def test_download_and_upload_from_lighttpd_over_https(self):
        a = self.start_acs()
        files = fileserver.Lighttpd("/run/files-tls", password=FILE_PASS,
                                    tls=self.certs["server"]).start()
        self.addCleanup(files.stop)
        self.assertTrue(files.url.startswith("https://127.0.0.1:"), files.url)
        self.upload_then_firmware(a, files, FILE_PASS, "GW-7.0.1")
        self.assertIn("TLS with the file server 127.0.0.1", self.log())

if __name__ == "__main__":
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = "/var/lib/cfstore/cfstore.db"
    unittest.main(verbosity=2)
