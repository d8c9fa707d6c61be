"""Download and Upload against real file servers: lighttpd (Basic, Digest, a CGI keeping
POST bodies) and a scripted server for the misbehaving ones. The agent runs with the
reference device library, so a flashed image really restarts it in place."""
import os
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import acs  # noqa: E402
import fileserver  # noqa: E402
import sandbox  # noqa: E402

CALDRIX = os.environ.get("CALDRIX_BIN", "")
CFSTORE = os.environ.get("CFSTORE_BIN", "")
DEFAULTS = os.environ.get("CFSTORE_DEFAULTS", "")
PARAM_XML = os.environ.get("CALDRIX_PARAM_XML", "")
CONF = "/etc/Caldrix/conf/"
STORE = "/var/lib/cfstore/cfstore.db"
DEVICE_LOG = "/var/lib/cfstore/gwdevice.log"
PASSWORD = "file-pass-1"
UNKNOWN = "0001-01-01T00:00:00Z"


def cfstore(*args, check=True):
    return subprocess.run([CFSTORE, *args], check=check, capture_output=True)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def device_lib():
    for line in read(PARAM_XML).splitlines():
        if "<lib name=" in line:
            return line.split('"')[1]
    raise AssertionError("no device library in param.xml")


def device_config_file():
    """The device library's configuration file, asked for in a process of its own (a library
    built with the sanitizers needs their runtime loaded first)."""
    lib = device_lib()
    env = dict(os.environ, CFSTORE_PATH=STORE, ASAN_OPTIONS="detect_leaks=0")
    ldd = subprocess.run(["ldd", lib], capture_output=True, text=True).stdout
    asan = [l.split("=>")[1].split()[0] for l in ldd.splitlines() if "libasan" in l and "=>" in l]
    if asan:
        env["LD_PRELOAD"] = asan[0]
    code = ("import ctypes, sys\n"
            f"lib = ctypes.CDLL({lib!r})\n"
            "buf = ctypes.create_string_buffer(10240)\n"
            "assert lib.gw_config_file(buf, 10240) == 0\n"
            "sys.stdout.buffer.write(buf.value)\n")
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          check=True).stdout


def dl_record(key, file_type, url, user, password, size, delay=0, target=""):
    """A download record as dl.conf keeps it (flag 0)."""
    def t(s, n):
        return s.encode().ljust(n, b"\0")
    return (struct.pack("<i", 0) + t(key, 33) + t(file_type, 65) + t(url, 257) + t(user, 257) +
            t(password, 257) + b"\0" * 3 + struct.pack("<I", size) + t(target, 260) +
            struct.pack("<I", delay) + t("", 257) + t("", 257) + b"\0" * 2)


class TransferTest(unittest.TestCase):
    def setUp(self):
        for d in (CONF, "/var/lib/cfstore/"):
            for name in os.listdir(d):
                os.unlink(os.path.join(d, name))
        shutil.copy(PARAM_XML, CONF + "param.xml")
        sandbox.stun_off(CONF)
        self.acs = acs.ACS().start()
        cfstore("load", DEFAULTS)
        cfstore("set", "0x00300005", self.acs.url)
        cfstore("set", "0x00300020", "0", "--as", "u32")
        root = "/run/files"
        shutil.rmtree(root, ignore_errors=True)
        self.files = fileserver.Lighttpd(root, password=PASSWORD).start()
        self.agent = None

    def tearDown(self):
        self.stop_agent()
        self.files.stop()
        self.acs.wait_validated()
        invalid = self.acs.invalid()
        self.acs.stop()
        self.assertEqual([m.validation for m in invalid], [])
        # No file-server password, in any form, in the log or on the console.
        for path in (CONF + "cpe.log", CONF + "cpe.log.bak", "/run/caldrix.console"):
            if os.path.exists(path):
                self.assertNotIn(PASSWORD, read(path), path)
                self.assertNotIn("Y3BlOmZpbGUtcGFzcy0x", read(path), path)

    def start_agent(self):
        self.log = open("/run/caldrix.console", "a")
        self.agent = subprocess.Popen([CALDRIX, "-F", CONF, "-M", "1"], stdin=subprocess.DEVNULL,
                                      stdout=self.log, stderr=self.log)

    def stop_agent(self):
        if self.agent is not None and self.agent.poll() is None:
            self.agent.send_signal(signal.SIGTERM)
            self.agent.wait(10)
            self.log.close()
        self.agent = None

    def informs(self):
        return [m for m in self.acs.messages if m.rpc == "Inform"]

    def wait_informs(self, n, timeout=40):
        return self.acs.wait_for(lambda _: len(self.informs()) >= n and self.informs(), timeout,
                                 what=f"{n} Informs")

    def wait_rpc(self, name, n=1, timeout=40):
        return self.acs.wait_for(
            lambda _: len([m for m in self.acs.messages if m.rpc == name]) >= n and
            [m for m in self.acs.messages if m.rpc == name], timeout, what=f"{n} {name}")

    def device_log(self):
        return read(DEVICE_LOG) if os.path.exists(DEVICE_LOG) else ""

    def test_downloads_at_once_every_refusal_then_one_that_succeeds(self):
        scripted = fileserver.ScriptedServer(body=fileserver.gw_image(2, "web-2", b"w" * 20))
        self.addCleanup(scripted.close)
        files = self.files
        good = files.put("files/web.img", fileserver.gw_image(2, "web-1", b"x" * 30))
        bad = fileserver.gw_image(1, "fw-bad", b"y" * 30)
        damaged = files.put("files/damaged.img", bad[:-1] + b"z")
        body_len = len(fileserver.gw_image(2, "web-2", b"w" * 20))
        cases = [
            # (what, FileType, URL, user, password, FileSize, fault)
            ("FileSize 0", "2 Web Content", good, "", "", 0, 9002),
            ("ftp", "2", "ftp://127.0.0.1/web.img", "", "", 50, 9002),
            ("user info", "2", f"http://cpe:{PASSWORD}@127.0.0.1/web.img", "", "", 50, 9003),
            ("FileType 4", "4", good, "", "", 50, 9003),
            ("wrong password", "2", files.url + "/basic/web.img", "cpe", "nope", 50, 9012),
            ("404", "2", files.url + "/files/none.img", "", "", 50, 9010),
            ("user without password meets Basic", "2", files.url + "/basic/web.img", "cpe", "",
             50, 9010),
            ("redirect", "2", scripted.url("/redirect"), "", "", 50, 9010),
            ("header past 20480 bytes", "2", scripted.url("/bighead"), "", "", 99, 9010),
            ("body longer than FileSize", "2", scripted.url("/long"), "", "", body_len, 9002),
            ("500 quoting 200 OK", "2", scripted.url("/quote500"), "", "", 50, 9010),
            ("401 after Digest", "2", scripted.url("/digest-refused"), "cpe", "pw", 50, 9012),
            ("damaged image", "1 Firmware Upgrade Image", damaged, "", "", 99, 9010),
            ("stall", "2", scripted.url("/stall"), "", "", 99, 9010),
        ]
        replies = [acs.inform_response()]
        for i, (what, ftype, url, user, pw, size, _) in enumerate(cases):
            replies.append(acs.download(f"k{i}", ftype, url, user, pw, size, delay=9))
        # The one that works: a qop list, a split header, fewer bytes than FileSize.
        replies.append(acs.download("web-ok", "2", scripted.url("/qoplist"), "cpe", "pw", 99, delay=9))
        replies.append(acs.no_content())
        self.acs.push(*replies)
        self.start_agent()
        answers = self.acs.wait_for(
            lambda _: len([m for m in self.acs.messages if m.rpc in ("Fault", "DownloadResponse")])
            >= len(cases) + 1 and [m for m in self.acs.messages if m.rpc in ("Fault", "DownloadResponse")],
            timeout=90, what="every answer")
        for (what, *_, fault), msg in zip(cases, answers):
            self.assertEqual((what, msg.rpc, msg.fault_code), (what, "Fault", fault))
        ok = answers[len(cases)]
        self.assertEqual(ok.rpc, "DownloadResponse")
        self.assertEqual(ok.field("Status"), "0")
        self.assertNotEqual(ok.field("StartTime"), UNKNOWN)
        self.assertNotIn("fw-bad", self.device_log(), "the damaged image was never flashed")
        # The file is written at the session's end and the device restarts: no TransferComplete.
        boot = self.wait_informs(2)[1]
        self.assertEqual([c for c, _ in boot.events], ["1 BOOT"])
        self.assertIn("web content web-2 written", self.device_log())
        self.assertEqual(scripted.requests[-1].split("\r\n")[0], "GET /qoplist HTTP/1.1")
        self.assertIn('qop="auth"', scripted.requests[-1])
        self.assertEqual(read(CONF + "dl.conf"), "")

    def test_deferred_firmware_with_digest_is_reported_after_the_restart(self):
        image = fileserver.gw_image(1, "GW-2.0.7", os.urandom(5000))
        url = self.files.put("digest/fw.img", image)
        # The session's end waits until dl.conf has been looked at.
        looked = threading.Event()
        self.addCleanup(looked.set)
        self.acs.push(acs.inform_response(),
                      acs.download("fw-key", "1 Firmware Upgrade Image", url, "cpe", PASSWORD,
                                   len(image) + 10, target="fw.img"),
                      acs.no_content(stall=looked),
                      acs.inform_response(),
                      acs.transfer_complete_response(close="after"))
        dl_conf_seen = {}

        def watch(_):
            resp = [m for m in self.acs.messages if m.rpc == "DownloadResponse"]
            if resp and "data" not in dl_conf_seen and os.path.getsize(CONF + "dl.conf"):
                dl_conf_seen["data"] = read(CONF + "dl.conf", "rb")
                dl_conf_seen["mode"] = os.stat(CONF + "dl.conf").st_mode & 0o777
                looked.set()
            return resp
        self.start_agent()
        resp = self.acs.wait_for(watch, what="the DownloadResponse")[0]
        self.assertEqual((resp.field("Status"), resp.field("StartTime"), resp.field("CompleteTime")),
                         ("1", UNKNOWN, UNKNOWN))
        self.assertEqual(dl_conf_seen.get("data"),
                         dl_record("fw-key", "1 Firmware Upgrade Image", url, "cpe", PASSWORD,
                                   len(image) + 10, target="fw.img"))
        self.assertEqual(dl_conf_seen["mode"], 0o600)
        inform = self.wait_informs(2)[1]
        self.assertCountEqual(inform.events, [("1 BOOT", ""), ("7 TRANSFER COMPLETE", "fw-key"),
                                              ("M Download", "fw-key")])
        self.assertEqual(inform.param("InternetGatewayDevice.DeviceInfo.SoftwareVersion"), "GW-2.0.7")
        tc = self.wait_rpc("TransferComplete")[0]
        self.assertEqual((tc.field("CommandKey"), tc.field("FaultCode"), tc.field("FaultString")),
                         ("fw-key", "0", ""))
        self.assertRegex(tc.field("StartTime"), r"^20\d\d-")
        # Not answered: the result stays on record across a restart.
        self.stop_agent()
        kept = read(CONF + "dl.conf", "rb")
        self.assertEqual(struct.unpack("<i", kept[:4])[0], 1)
        self.assertEqual(kept[4:10], b"fw-key")
        self.assertEqual(cfstore("get", "0x00300100", "--as", "hex").stdout.strip(), kept.hex().encode())
        self.start_agent()
        again = self.wait_rpc("TransferComplete", 2)[1]
        self.assertEqual(again.field("CommandKey"), "fw-key")
        self.acs.wait_message(again.index + 1)
        sandbox.wait_for(lambda: read(CONF + "dl.conf", "rb") == b"", what="dl.conf emptied")
        self.assertEqual(cfstore("get", "0x00300100", check=False).returncode, 1)
        self.files.stop()
        log = self.files.access_log()
        self.assertIn('"GET /digest/fw.img HTTP/1.1" 401', log)
        self.assertIn('"GET /digest/fw.img HTTP/1.1" 200', log)

    def test_a_download_accepted_before_a_stop_runs_at_the_next_start(self):
        config = fileserver.gw_image(3, "cfg-9", b"")
        url = self.files.put("basic/cfg.img", config)
        cases = [
            ("config over Basic", url, len(config) + 100, "0", "", "cfg-9"),
            ("missing file", self.files.url + "/basic/none.img", 500, "9010", "Download failure", None),
        ]
        for n, (what, u, size, fault, text, applied) in enumerate(cases):
            with self.subTest(what):
                with open(CONF + "dl.conf", "wb") as f:
                    f.write(dl_record(f"resume-{n}", "3", u, "cpe", PASSWORD, size))
                os.chmod(CONF + "dl.conf", 0o600)
                self.start_agent()
                tc = self.wait_rpc("TransferComplete", n + 1)[n]
                inform = self.informs()[-1]
                self.assertIn(("7 TRANSFER COMPLETE", f"resume-{n}"), inform.events)
                self.assertIn(("M Download", f"resume-{n}"), inform.events)
                self.assertEqual((tc.field("FaultCode"), tc.field("FaultString")), (fault, text))
                if applied:
                    self.assertIn(f"configuration file {applied} applied", self.device_log())
                self.acs.wait_message(tc.index + 1)
                sandbox.wait_for(lambda: read(CONF + "dl.conf", "rb") == b"", what="dl.conf emptied")
                self.stop_agent()

    def test_deferred_download_over_the_flash_size_fails_with_9001(self):
        url = self.files.put("files/big.img", b"")
        self.acs.push(acs.inform_response(), acs.download("big", "1", url, "", "", 8000001),
                      acs.no_content())
        self.start_agent()
        tc = self.wait_rpc("TransferComplete")[0]
        self.assertEqual((tc.field("CommandKey"), tc.field("FaultCode")), ("big", "9001"))
        self.assertIn(("M Download", "big"), self.informs()[-1].events)
        self.acs.wait_message(tc.index + 1)
        self.assertEqual(read(CONF + "dl.conf"), "")
        self.files.stop()
        self.assertNotIn("big.img", self.files.access_log(), "nothing was fetched")

    def test_a_trickling_server_is_given_up_within_the_rate_window(self):
        scripted = fileserver.ScriptedServer()
        self.addCleanup(scripted.close)
        self.acs.push(acs.inform_response(),
                      acs.download("slow", "2", scripted.url("/trickle"), "", "", 99, delay=9),
                      acs.no_content())
        self.start_agent()
        self.wait_informs(1)
        started = time.monotonic()
        fault = self.wait_rpc("Fault", timeout=120)[0]
        took = time.monotonic() - started
        self.assertEqual(fault.fault_code, 9010)
        # A byte every 2 s never trips the 15 s silence: the rate over 60 s ends it.
        self.assertGreater(took, 55)
        self.assertLess(took, 100)
        self.assertIn("The transfer ran below 1024 bytes/s for 60 s; given up", read(CONF + "cpe.log")
                      + (read(CONF + "cpe.log.bak") if os.path.exists(CONF + "cpe.log.bak") else ""))

    def test_uploads_arrive_byte_for_byte(self):
        f = self.files
        scripted = fileserver.ScriptedServer()
        self.addCleanup(scripted.close)
        cases = [
            # (what, FileType, URL, user, password, fault)
            ("configuration over Basic", "1 Vendor Configuration File", f.url + "/basic/up.cgi",
             "cpe", PASSWORD, "0"),
            ("log over Digest", "2 Vendor Log File", f.url + "/digest/up.cgi", "cpe", PASSWORD, "0"),
            ("wrong password", "2 Vendor Log File", f.url + "/basic/up.cgi", "cpe", "nope", "9012"),
            ("no such place", "2 Vendor Log File", f.url + "/files/none.cgi", "", "", "9011"),
            ("answer that is not HTTP", "2 Vendor Log File", scripted.url("/garbage"), "", "", "9011"),
        ]
        replies = [acs.inform_response()]
        for i, (_, ftype, url, user, pw, _) in enumerate(cases):
            replies += [acs.upload(f"up{i}", ftype, url, user, pw), acs.no_content(),
                        acs.inform_response(), acs.transfer_complete_response()]
        replies.append(acs.no_content())
        self.acs.push(*replies)
        self.start_agent()
        tcs = self.wait_rpc("TransferComplete", len(cases), timeout=90)
        for i, ((what, *_, fault), tc) in enumerate(zip(cases, tcs)):
            self.assertEqual((what, tc.field("CommandKey"), tc.field("FaultCode")),
                             (what, f"up{i}", fault))
        for resp in [m for m in self.acs.messages if m.rpc == "UploadResponse"]:
            self.assertEqual((resp.field("Status"), resp.field("StartTime")), ("1", UNKNOWN))
        got = f.received()
        self.assertEqual(len(got), 2, "only the two that were let in reached the CGI")
        # The configuration file as the device gives it (its first line carries the time).
        self.assertEqual(got[0].split(b"\n", 1)[1], device_config_file().split(b"\n", 1)[1])
        self.assertTrue(got[1] and read(DEVICE_LOG, "rb").startswith(got[1]), got[1][:200])
        f.stop()
        log = f.access_log()
        self.assertIn('"POST /digest/up.cgi HTTP/1.1" 401', log)
        self.assertIn('"POST /digest/up.cgi HTTP/1.1" 200', log)


if __name__ == "__main__":
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = STORE
    unittest.main(verbosity=2)
