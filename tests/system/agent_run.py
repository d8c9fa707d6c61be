"""The agent under test in the sandbox, against the scripted ACS: a fresh configuration and
store, starting and stopping it, and waiting on its sessions."""
import os
import shutil
import signal
import subprocess

import acs
import fileserver
import sandbox

CALDRIX = os.environ.get("CALDRIX_BIN", "")
CFSTORE = os.environ.get("CFSTORE_BIN", "")
DEFAULTS = os.environ.get("CFSTORE_DEFAULTS", "")
PARAM_XML = os.environ.get("CALDRIX_PARAM_XML", "")
CONF = "/etc/Caldrix/conf/"


def cfstore(*args):
    subprocess.run([CFSTORE, *args], check=True, capture_output=True)


class AgentRun:
    """Mixin for unittest cases: self.acs (started by fresh_agent_state) and self.agent."""

    agent = None

    def fresh_agent_state(self, **acs_options):
        """Empty configuration directory and store, the reference model, a started ACS (made
        with acs_options) whose URL the store names, periodic informs off."""
        for d in (CONF, "/var/lib/cfstore/"):
            for name in os.listdir(d):
                os.unlink(os.path.join(d, name))
        shutil.copy(PARAM_XML, CONF + "param.xml")
        self.acs = acs.ACS(**acs_options).start()
        cfstore("load", DEFAULTS)
        cfstore("set", "0x00300005", self.acs.url)
        cfstore("set", "0x00300020", "0", "--as", "u32")
        self.agent = None

    def start_agent(self):
        self.console = open("/run/caldrix.console", "a")
        self.agent = subprocess.Popen([CALDRIX, "-F", CONF, "-M", "1"], stdin=subprocess.DEVNULL,
                                      stdout=self.console, stderr=self.console)

    def stop_agent(self):
        if self.agent is not None and self.agent.poll() is None:
            self.agent.send_signal(signal.SIGTERM)
            self.agent.wait(10)
            self.console.close()
        self.agent = None

    def informs(self):
        return [m for m in self.acs.messages if m.rpc == "Inform"]

    def wait_informs(self, n, timeout=30):
        return self.acs.wait_for(lambda _: len(self.informs()) >= n and self.informs(), timeout,
                                 what=f"{n} Informs")

    def wait_session_end(self, n_sessions):
        # A session ends with the ACS's 204 answer to the agent's last message.
        self.acs.wait_for(lambda _: sum(1 for m in self.acs.messages if m.reply_status == 204)
                          >= n_sessions, what=f"end of session {n_sessions}")

    @staticmethod
    def events(msg):
        return [code for code, _ in msg.events]

    def upload_then_firmware(self, server, files, password, version):
        """An Upload of the device log with Digest; in the session that reports it, a firmware
        Download with Digest, reported after the restart it causes. Checks both succeeded, the
        new SoftwareVersion and the uploaded body; returns lighttpd's access log."""
        image = fileserver.gw_image(1, version, os.urandom(3000))
        url = files.put("digest/fw.img", image)
        server.push(acs.inform_response(),
                    acs.upload("up", "2 Vendor Log File", files.url + "/digest/up.cgi", "cpe",
                               password),
                    acs.no_content(),
                    acs.inform_response(),
                    acs.transfer_complete_response(),
                    acs.download("fw", "1 Firmware Upgrade Image", url, "cpe", password,
                                 len(image) + 10, target="fw.img"),
                    acs.no_content(),
                    acs.inform_response(),
                    acs.transfer_complete_response())
        self.start_agent()
        tcs = server.wait_for(
            lambda s: len([m for m in s.messages if m.rpc == "TransferComplete"]) >= 2
            and [m for m in s.messages if m.rpc == "TransferComplete"], timeout=60,
            what="two TransferCompletes")
        self.assertEqual({tc.field("CommandKey"): tc.field("FaultCode") for tc in tcs},
                         {"up": "0", "fw": "0"})
        boot = [m for m in self.informs() if "1 BOOT" in self.events(m)][-1]
        self.assertEqual(boot.param("InternetGatewayDevice.DeviceInfo.SoftwareVersion"), version)
        self.assertEqual(len(files.received()), 1)
        files.stop()
        log = files.access_log()
        for request in ('"GET /digest/fw.img HTTP/1.1" 401', '"GET /digest/fw.img HTTP/1.1" 200',
                        '"POST /digest/up.cgi HTTP/1.1" 200'):
            self.assertIn(request, log)
        for path in (CONF + "cpe.log", CONF + "cpe.log.bak", "/run/caldrix.console"):
            if os.path.exists(path):
                with open(path) as f:
                    self.assertNotIn(password, f.read(), path)
        return log

    def check_acs_messages_valid(self):
        """Every message the agent sent is a valid CWMP envelope; stops the ACS."""
        self.acs.wait_validated()
        invalid = self.acs.invalid()
        self.acs.stop()
        self.assertEqual([m.validation for m in invalid], [])


__all__ = ["AgentRun", "CALDRIX", "CFSTORE", "CONF", "DEFAULTS", "PARAM_XML", "cfstore",
           "sandbox"]
