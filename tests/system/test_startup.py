"""Start-up of the agent as its init script runs it: command line, directories, logs, settings."""
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox  # noqa: E402

CALDRIX = os.environ.get("CALDRIX_BIN", "")
CFSTORE = os.environ.get("CFSTORE_BIN", "")
DEFAULTS = os.environ.get("CFSTORE_DEFAULTS", "")
PARAM_XML = os.environ.get("CALDRIX_PARAM_XML", "")
CONF = "/etc/Caldrix/conf/"
STORE = "/var/lib/cfstore/cfstore.db"
DIAG = "/etc/Caldrix/diagnostics/"

# A fresh configuration directory has no task file yet: "can't get task num", and on.
MAIN_SYSLOG = ["init_cpe success.\n", "init_unfinished_task can't get task num.\n",
               "init_download_phase2 success.\n", "init_CLI success.\n", "init_CRS success.\n",
               "init_stun success.\n"]
AGENT_LOG_ORDER = [
    "Init tree_lock success.\n", "Invoke init_object_tree() success.\n",
    "Initialize agent_conf success.\n", "Init stun_conf success.\n",
    "Initialize dldiag_info success.\n", "Initialize uldiag_info success.\n",
    "Initialize udpdiag_info success.\n", "Invoke init_iv() success.\n",
    "Invoke init_timer() success.\n", "Invoke init_try_time() success\n",
    "Initialize empty_qbuf_head success\n", "Initialize send_qbuf_head success\n",
    "Initialize recv_qbuf_head success\n", "Initialize empty_qbuf_head success.\n",
    "Initialize cpe_req_list_head success\n", "Initialize global variables success\n",
    "Can't get task num\n", "Initialize for download phase2 success\n",
    "Invoke CLI module success\n", "Invoke init_CRS() success\n", "Invoke init_stun() success\n",
]


def clean_state():
    for d in (CONF, "/var/lib/cfstore/", "/var/log/"):
        for name in os.listdir(d):
            path = os.path.join(d, name)
            if os.path.isfile(path):
                os.unlink(path)
    shutil.copy(PARAM_XML, CONF + "param.xml")


def cfstore(*args, check=True):
    return subprocess.run([CFSTORE, *args], capture_output=True, text=True, check=check)


class Agent:
    """Caldrix running in the sandbox, with its console captured into files."""

    def __init__(self, *args):
        self.out = open("/run/caldrix.out", "w+")
        self.err = open("/run/caldrix.err", "w+")
        self.proc = subprocess.Popen([CALDRIX, *args], stdout=self.out, stderr=self.err,
                                     stdin=subprocess.DEVNULL)

    def wait(self, timeout=10):
        return self.proc.wait(timeout)

    def stdout(self):
        self.out.flush()
        with open("/run/caldrix.out") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
        self.out.close()
        self.err.close()


def read(path):
    with open(path) as f:
        return f.read()


class StartupTest(unittest.TestCase):
    def setUp(self):
        clean_state()
        self.syslog = sandbox.SyslogSink()
        self.agents = []

    def tearDown(self):
        for a in self.agents:
            a.stop()
        self.syslog.close()

    def start(self, *args):
        a = Agent(*args)
        self.agents.append(a)
        return a

    def test_refused_command_lines(self):
        long_dir = "/" + "d" * 90 + "/"
        cases = [
            ([], "the path of configure file directory should be /dir/.\n"),
            (["-F", "/etc/Caldrix/conf"], "the path of configure file directory should be /dir/.\n"),
            (["-F", CONF, "-L"], "Option requires a argument\n"),
            (["-F", "/etc/Caldrix/none/"], "can not open directory: /etc/Caldrix/none/\n"),
            (["-F", CONF, "-P", "var/log/"], "the path of log file directory should be /dir/.\n"),
            (["-F", long_dir], "the path of configure file directory is too long: at most 81 characters.\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                a = self.start(*args)
                self.assertEqual(a.wait(), 255)
                self.assertTrue(a.stdout().startswith(message), a.stdout())
                self.assertFalse(os.path.exists(CONF + "cpe.log"))
                self.assertFalse(os.path.exists(CONF + "agent.conf"))

    def test_start_with_seeded_store(self):
        cfstore("load", DEFAULTS)
        cfstore("set", "0x00300005", "http://acs.test:7547/cwmp")
        a = self.start("-F", CONF, "-M", "1")
        log = sandbox.wait_for(
            lambda: os.path.exists(CONF + "cpe.log") and "Invoke init_stun() success" in read(CONF + "cpe.log")
            and read(CONF + "cpe.log"), what="the last start-up line")
        # The start-up lines come in their fixed order.
        pos = -1
        for line in AGENT_LOG_ORDER:
            nxt = log.find(line, pos + 1)
            self.assertGreater(nxt, pos, f"{line!r} missing or out of order")
            pos = nxt
        sandbox.wait_for(lambda: len(self.syslog.drain()) >= 6, what="system log")
        sys_lines = self.syslog.messages
        self.assertEqual([m.partition(": ")[2] for m in sys_lines], MAIN_SYSLOG)
        self.assertTrue(all(m.startswith("<14>") for m in sys_lines), sys_lines)  # user.info
        self.assertTrue(all("Caldrix" in m for m in sys_lines), sys_lines)

        conf = read(CONF + "agent.conf").split("\n")
        self.assertEqual(conf[0], "http://acs.test:7547/cwmp")
        self.assertEqual(conf[5], "0000-00-00T00:00:00")
        self.assertEqual(conf[10], "3")
        self.assertEqual(len(conf), 14)
        self.assertEqual(stat.S_IMODE(os.stat(CONF + "agent.conf").st_mode), 0o600)
        # Passwords never reach the log.
        password = cfstore("get", "0x00300007").stdout.strip()
        if password:
            self.assertNotIn(password, log)
        # It stays in its event loop.
        self.assertIsNone(a.proc.poll())

    def test_diagnostics_files_are_rewritten_with_defaults(self):
        zero = "0000-00-00T00:00:00.000000\n"
        expected = {
            "http_dldiag.info": "None\n\nhttp://diagnostics.invalid/download\n0\n0\n"
                                + zero * 3 + "0\n0\n" + zero * 2,
            "http_uldiag.info": "None\n\nhttp://diagnostics.invalid/upload\n0\n0\n4096\n"
                                + zero * 3 + "0\n" + zero * 2,
            "udpechodiag.info": "0\n\n1500\n\n0\n1\n0\n0\n0\n0\n" + zero * 2,
        }
        for name in expected:  # results of an earlier test do not survive a start
            with open(DIAG + name, "w") as f:
                f.write("Completed\neth0\n" + "9\n" * 40)
        self.start("-F", CONF, "-M", "1")
        # agent.conf is written before the diagnostics files: wait for the last of them.
        sandbox.wait_for(lambda: os.path.exists(CONF + "cpe.log")
                         and "Initialize udpdiag_info success." in read(CONF + "cpe.log"),
                         what="the diagnostics files")
        for name, text in expected.items():
            self.assertEqual(read(DIAG + name), text, name)

        # Without the directory the start stops at the first of them.
        self.agents.pop().stop()
        clean_state()
        shutil.rmtree(DIAG)
        try:
            a = self.start("-F", CONF, "-M", "1")
            self.assertEqual(a.wait(), 255)
            self.assertIn("Can't open file " + DIAG + "http_dldiag.info\n", a.stdout())
            self.assertIn("Initialize dldiag_info failed.\n", read(CONF + "cpe.log"))
        finally:
            os.makedirs(DIAG, exist_ok=True)

    def test_log_directory_and_output_modes(self):
        a = self.start("-F", CONF, "-P", "/var/log/", "-M", "0")
        sandbox.wait_for(lambda: os.path.exists(CONF + "agent.conf"), what="agent.conf")
        sandbox.wait_for(lambda: "Invoke init_stun() success" in read("/run/caldrix.err"), what="stderr")
        self.assertTrue(os.path.exists("/var/log/cpe.log"))
        self.assertEqual(stat.S_IMODE(os.stat("/var/log/cpe.log").st_mode), 0o600)
        self.assertFalse(os.path.exists(CONF + "cpe.log"))
        self.assertEqual(read("/var/log/cpe.log"), "", "mode 0 writes to standard error only")
        a.stop()

        clean_state()
        a = self.start("-F", CONF, "-M", "1", "-L", "1")
        sandbox.wait_for(lambda: os.path.exists(CONF + "agent.conf"), what="agent.conf")
        self.assertIsNone(a.proc.poll())
        # Progress lines say "... success"; level-1 failures may say "unsuccessfully".
        self.assertIsNone(re.search(r"\bsuccess", read(CONF + "cpe.log")),
                          "level 1 hides the progress lines")

    def test_closed_standard_error_does_not_end_the_agent(self):
        # An init system may hand over a pipe whose reader has gone: a write error, not an end.
        r, w = os.pipe()
        os.close(r)
        proc = subprocess.Popen([CALDRIX, "-F", CONF, "-M", "2"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=w)
        os.close(w)
        try:
            sandbox.wait_for(lambda: proc.poll() is not None or (
                os.path.exists(CONF + "cpe.log") and "Invoke init_stun() success" in read(CONF + "cpe.log")),
                what="the last start-up line or the end of the agent")
            self.assertIsNone(proc.poll(), f"ended with {proc.returncode}")
            self.assertEqual(stat.S_IMODE(os.stat(CONF + "cpe.log").st_mode), 0o600)
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)

    def test_pending_reboot_survives_restart_and_store_changes_arrive(self):
        a = self.start("-F", CONF, "-M", "1")
        sandbox.wait_for(lambda: os.path.exists(CONF + "agent.conf"), what="agent.conf")
        a.stop()
        os.unlink(CONF + "cpe.log")
        lines = read(CONF + "agent.conf").split("\n")
        self.assertEqual(lines[12], "0")
        lines[11], lines[12] = "acs-cmd-key", "1"
        with open(CONF + "agent.conf", "w") as f:
            f.write("\n".join(lines))
        cfstore("set", "0x00300021", "600", "--as", "u32")
        a = self.start("-F", CONF, "-M", "1")
        # The start reads the rebuilt file back (and logs what it read) before it raises
        # "M Reboot" and clears the flag, so the log is where the carried-over reboot shows.
        sandbox.wait_for(lambda: os.path.exists(CONF + "cpe.log")
                         and "flag_reboot = " in read(CONF + "cpe.log"), what="rebuild")
        log = read(CONF + "cpe.log")
        self.assertIn("g_period_iv = 600\t", log)
        self.assertIn("flag_reboot = 1\t reboot_cmd_key = acs-cmd-key", log)
        self.assertEqual(read(CONF + "agent.conf").split("\n")[4], "600")

    def test_corrupt_store_is_reported_and_kept(self):
        junk = b"not a database " * 300
        with open(STORE, "wb") as f:
            f.write(junk)
        a = self.start("-F", CONF, "-M", "1")
        # Without its store the device cannot answer, and the start stops with a clear report.
        self.assertEqual(a.wait(), 255)
        with open("/run/caldrix.err") as f:
            self.assertIn("cfstore: " + STORE, f.read())
        self.assertIn("initialize object tree failed", read(CONF + "cpe.log"))
        with open(STORE, "rb") as f:
            self.assertEqual(f.read(), junk)

if __name__ == "__main__":
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = STORE
    unittest.main(verbosity=2)
