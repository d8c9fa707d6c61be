"""The agent over IPv6 and host names: an ACS on an IPv6 literal, a name whose IPv6 address does
not answer, a name with both families, a redirect from IPv4 to IPv6, connection requests over
either family, a 256-character ACS URL, and Download and Upload from lighttpd on IPv6.

Runs in private mount and network namespaces: ::1 and 127.0.0.1 on the namespace's loopback,
a veth pair with a ULA address (fd00:1::2) whose routed prefix fd00:dead::/64 has nobody on
it, and host names from the namespace's own /etc/hosts."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import acs  # noqa: E402
import fileserver  # noqa: E402
from agent_run import CONF, DEFAULTS, PARAM_XML, AgentRun, cfstore, sandbox  # noqa: E402

CR_PORT, CR_USER, CR_PASS = 30005, "acs", "changeme-cr"  # the reference gateway's defaults
CRURL = "InternetGatewayDevice.ManagementServer.ConnectionRequestURL"
FILE_PASS = "file-pass-6"
SILENT_V6 = "fd00:dead::1"


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def set_hosts(*lines):
    with open("/etc/hosts", "w") as f:
        f.write("\n".join(lines) + "\n")


def curl_cr(family_flag, url):
    """(exit status, HTTP code) of one Digest connection request with curl."""
    p = subprocess.run(["curl", family_flag, "-s", "-m", "10", "-o", "/dev/null", "-w",
                        "%{http_code}", "--digest", "-u", f"{CR_USER}:{CR_PASS}", url],
                       capture_output=True, text=True, timeout=20)
    return p.returncode, p.stdout


class Ipv6Test(AgentRun, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # An address that exists (a source for fd00:: destinations) and a prefix routed onto a
        # link where nobody has it: SYNs to fd00:dead::1 are never answered.
        for cmd in (["ip", "link", "add", "v6a", "type", "veth", "peer", "name", "v6b"],
                    ["ip", "link", "set", "v6a", "up"],
                    ["ip", "link", "set", "v6b", "up"],
                    ["ip", "-6", "addr", "add", "fd00:1::2/64", "dev", "v6a", "nodad"],
                    ["ip", "-6", "route", "add", "fd00:dead::/64", "dev", "v6a"]):
            subprocess.run(cmd, check=True)

    def setUp(self):
        for d in (CONF, "/var/lib/cfstore/"):
            for name in os.listdir(d):
                os.unlink(os.path.join(d, name))
        subprocess.run(["cp", PARAM_XML, CONF + "param.xml"], check=True)
        sandbox.stun_off(CONF)
        cfstore("load", DEFAULTS)
        cfstore("set", "0x00300020", "0", "--as", "u32")
        self.acs = None
        self.agent = None
        self.others = []

    def tearDown(self):
        self.stop_agent()
        for server in [self.acs] + self.others:
            if server is None:
                continue
            server.wait_validated()
            invalid = server.invalid()
            server.stop()
            self.assertEqual([m.validation for m in invalid], [])

    def use_acs(self, url=None, **kw):
        self.acs = acs.ACS(**kw).start()
        cfstore("set", "0x00300005", url or self.acs.url)
        cfstore("set", "0x00300006", self.acs.user)
        cfstore("set", "0x00300007", self.acs.password)
        return self.acs

    def log(self):
        return read(CONF + "cpe.log") if os.path.exists(CONF + "cpe.log") else ""

    def test_ipv6_literal_with_digest_and_connection_requests_over_both_families(self):
        a = self.use_acs(host="::", auth="digest")  # both families reach this ACS
        cfstore("set", "0x00300005", f"http://[::1]:{a.port}/acs")
        self.start_agent()
        boot = self.wait_informs(1)[0]
        self.wait_session_end(1)
        self.assertEqual(boot.header("Host"), f"[::1]:{a.port}")
        auth = [m.header("Authorization") for m in a.messages if m.header("Authorization")]
        self.assertTrue(auth and auth[0].startswith("Digest") and 'uri="/acs"' in auth[0], auth)
        self.assertEqual(boot.param(CRURL), f"http://[::1]:{CR_PORT}/0")
        # The server listens on both families; either reaches it and starts a session.
        sandbox.wait_for(lambda: "Init CRS successful" in self.log(), what="the server")
        for flag, url, n in (("-6", f"http://[::1]:{CR_PORT}/0", 1),
                             ("-4", f"http://127.0.0.1:{CR_PORT}/0", 2)):
            rc, code = None, None
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and code != "200":
                rc, code = curl_cr(flag, url)
                if code != "200":
                    time.sleep(0.2)
            self.assertEqual((flag, rc, code), (flag, 0, "200"))
            a.wait_for(lambda _: len([m for m in self.informs()
                                      if "6 CONNECTION REQUEST" in self.events(m)]) >= n,
                       what=f"connection request session {n}")
            self.wait_session_end(n + 1)

    def test_name_whose_ipv6_address_is_silent_falls_back_to_ipv4(self):
        set_hosts(f"{SILENT_V6} acs.test", "127.0.0.1 acs.test")
        a = self.use_acs()
        cfstore("set", "0x00300005", f"http://acs.test:{a.port}/acs")
        start = time.monotonic()
        self.start_agent()
        # Without a hand-over the silent address would hold the connect for 30 s.
        inform = self.wait_informs(1, timeout=8)[0]
        took = time.monotonic() - start
        log = self.log()
        self.assertIn(f"connecting to {SILENT_V6} port {a.port}", log)
        self.assertLess(log.index(f"connecting to {SILENT_V6}"),
                        log.index(f"connecting to 127.0.0.1 port {a.port}"))
        self.assertEqual(inform.header("Host"), "127.0.0.1")
        self.assertEqual(inform.param(CRURL), f"http://127.0.0.1:{CR_PORT}/0")
        print(f"\nboot Inform over the IPv4 address after a silent IPv6 one: {took * 1000:.0f} ms")

    def test_name_with_both_families_and_a_redirect_from_ipv4_to_ipv6(self):
        set_hosts("::1 both.test", "127.0.0.1 both.test")
        v6 = acs.ACS(host="::1").start()
        self.others.append(v6)
        a = self.use_acs(host="::")
        cfstore("set", "0x00300005", f"http://both.test:{a.port}/acs")
        self.start_agent()
        inform = self.wait_informs(1)[0]
        self.wait_session_end(1)
        # Whichever family the resolver put first, the URL given to the ACS is of that family.
        if inform.header("Host").startswith("["):
            self.assertEqual(inform.header("Host"), f"[::1]:{a.port}")
            self.assertEqual(inform.param(CRURL), f"http://[::1]:{CR_PORT}/0")
        else:
            self.assertEqual(inform.param(CRURL), f"http://127.0.0.1:{CR_PORT}/0")
        self.stop_agent()

        # An IPv4 ACS sends the agent on to an IPv6 one.
        v4 = acs.ACS().start()
        self.others.append(v4)
        v4.push(acs.redirect(v6.url))
        cfstore("set", "0x00300005", v4.url)
        self.start_agent()
        moved = v6.wait_for(lambda s: [m for m in s.messages if m.rpc == "Inform"], what="Inform")
        self.assertEqual(moved[0].header("Host"), f"[::1]:{v6.port}")
        self.assertEqual(moved[0].param(CRURL), f"http://[::1]:{CR_PORT}/0")
        self.assertEqual(v4.messages[0].rpc, "Inform")

    def test_a_256_character_url_works_and_257_is_refused(self):
        prefix = "http://127.0.0.1:"
        probe = acs.ACS().start()  # a port first: the path fills the URL up to 256
        port = probe.port
        probe.stop()
        path = "/acs/" + "p" * (256 - len(prefix) - len(str(port)) - 5 - 9) + "?serial=1"
        url = f"{prefix}{port}{path}"
        self.assertEqual(len(url), 256)
        self.use_acs(url=url, port=port, path=path)
        self.start_agent()
        inform = self.wait_informs(1)[0]
        self.assertEqual(inform.path, path)
        self.assertEqual(read(CONF + "agent.conf").split("\n")[0], url)
        self.wait_session_end(1)
        self.stop_agent()

        cfstore("set", "0x00300005", url + "x")
        self.start_agent()
        sandbox.wait_for(lambda: "longer than 256 characters" in self.log(), what="the refusal")
        self.assertEqual(read(CONF + "agent.conf").split("\n")[0], "")
        self.assertEqual(len(self.informs()), 1, "no session at a cut URL")

    def test_download_and_upload_from_lighttpd_on_ipv6(self):
        a = self.use_acs()
        files = fileserver.Lighttpd("/run/files6", password=FILE_PASS, host="::1").start()
        self.addCleanup(files.stop)
        self.assertTrue(files.url.startswith("http://[::1]:"), files.url)
        self.assertIn("::1", self.upload_then_firmware(a, files, FILE_PASS, "GW-6.0.1"))

if __name__ == "__main__":
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = "/var/lib/cfstore/cfstore.db"
    unittest.main(verbosity=2)
