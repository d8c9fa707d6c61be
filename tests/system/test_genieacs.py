"""The agent against the scripted ACS playing GenieACS 1.2 with its default presets: the
discovery walk, the "inform" provision with a PeriodicInformTime the test chooses, queued object
tasks, and then the periodic schedule that provision asked for, across a restart too."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import acs  # noqa: E402
import sandbox  # noqa: E402
from agent_run import AgentRun, CONF, cfstore  # noqa: E402

STORE = "/var/lib/cfstore/cfstore.db"
CALDRIX_MSG = os.environ.get("CALDRIX_MSG_BIN", "")
MS = "InternetGatewayDevice.ManagementServer."
PORT_MAPPING = ("InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1."
                "PortMapping.")
INTERVAL = 4
# How late a periodic Inform may reach the ACS after its instant: the connection and the
# request on a loaded machine.
LATE = 1.0
# How long after its last message the agent takes to end a session and its connection.
TEARDOWN = 2.0


def read(path):
    with open(path) as f:
        return f.read()


class GenieACSTest(AgentRun, unittest.TestCase):
    def setUp(self):
        # A reference time of the test's own choosing: not on a whole minute, in the future,
        # so the instants before it count as well.
        self.reference = int(time.time()) + 67
        self.provision = acs.GenieACSProvision(
            interval=INTERVAL, inform_time=self.reference,
            tasks=[("setParameterAttributes", [(MS + "PeriodicInformInterval", 2),
                                               (MS + "PeriodicInformTime", 2)]),
                   ("addObject", PORT_MAPPING), ("deleteObject", "added")])
        self.fresh_agent_state(mode="genieacs", default=self.provision)
        sandbox.stun_off(CONF)

    def tearDown(self):
        self.stop_agent()
        self.check_acs_messages_valid()

    def periodic_informs(self, after):
        return [m for m in self.informs() if m.index > after and "2 PERIODIC" in self.events(m)]

    def assert_on_grid(self, informs):
        trace = "; ".join(f"#{m.index} {m.rpc or 'empty'} {(m.time - self.reference) % INTERVAL:.2f} "
                          f"{','.join(self.events(m))}" for m in self.acs.messages)
        for m in informs:
            late = (m.time - self.reference) % INTERVAL
            before = self.acs.messages[m.index - 1]
            if before.time + TEARDOWN >= m.time - late:
                # The instant came while the session before was still open or closing (the
                # agent takes down a connection about TEARDOWN seconds after its last message):
                # the Inform follows as soon as that session has ended.
                late = m.time - before.time - TEARDOWN
            self.assertLessEqual(late, LATE, f"Inform #{m.index} is {late:.2f} s after its instant "
                                 f"(reference {self.reference}, interval {INTERVAL}): {trace}")

    def test_discovery_provision_object_tasks_and_the_periodic_schedule(self):
        self.start_agent()
        self.wait_session_end(1)
        first = self.acs.session_list()[0]
        methods = first.methods()
        # The walk starts at the empty path, level by level, then reads what it found.
        gpn = [m for m in first.messages if m.rpc == "GetParameterNamesResponse"]
        self.assertGreaterEqual(len(gpn), 10, methods)
        self.assertEqual(gpn[0].infos, [("InternetGatewayDevice.", "0")])
        self.assertIn("GetParameterValuesResponse", methods)
        for name in ("InternetGatewayDevice.DeviceInfo.SoftwareVersion", MS + "PeriodicInformTime",
                     "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.SSID"):
            self.assertIn(name, self.provision.values)
        # Tables say what the ACS may do: the port mappings take rows, each row may be deleted;
        # the hosts the DHCP server reports are read-only.
        self.assertEqual(self.provision.discovered[PORT_MAPPING], "1")
        self.assertEqual(self.provision.discovered["InternetGatewayDevice.LANDevice.1.Hosts.Host."], "0")
        self.assertEqual(self.provision.discovered["InternetGatewayDevice.WANDevice.1."], "0")
        log = self.provision.task_log
        self.assertEqual(log[0], "setParameterAttributes SetParameterAttributesResponse")
        self.assertRegex(log[1], r"^addObject .* AddObjectResponse [0-9]+$")
        number = log[1].rsplit(" ", 1)[1]
        instance = f"{PORT_MAPPING}{number}."
        self.assertEqual(self.provision.discovered[instance], "1", "the new row is writable")
        self.assertEqual(log[2], f"deleteObject {instance} DeleteObjectResponse 0")
        self.assertNotIn(instance, log[3])
        self.assertEqual(log[4], "provision SetParameterValuesResponse 0")
        self.assertEqual([n for n, _, _ in self.provision.sets],
                         [MS + n for n in ("ConnectionRequestUsername", "ConnectionRequestPassword",
                                           "PeriodicInformEnable", "PeriodicInformInterval",
                                           "PeriodicInformTime")])
        self.assertEqual(methods[-1], "SetParameterValuesResponse")

        # The schedule the ACS asked for, from the next instant on.
        end = first.messages[-1].index
        informs = self.acs.wait_for(lambda _: len(self.periodic_informs(end)) >= 3
                                    and self.periodic_informs(end),
                                    timeout=6 * INTERVAL, what="three periodic Informs")
        self.assert_on_grid(informs[:3])
        # The ACS made these changes itself: they are no value change to report back.
        for m in self.informs()[1:]:
            self.assertNotIn("4 VALUE CHANGE", self.events(m))

        # A restart keeps the schedule: agent.conf takes the reference time from the store.
        self.stop_agent()
        self.start_agent()
        boot = self.acs.wait_for(lambda _: [m for m in self.informs()
                                            if "1 BOOT" in self.events(m) and m.index > end],
                                 timeout=30, what="the Inform after the restart")[0]
        self.assertEqual(read(CONF + "agent.conf").split("\n")[3:6],
                         ["1", str(INTERVAL),
                          time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(self.reference))])
        informs = self.acs.wait_for(lambda _: len(self.periodic_informs(boot.index)) >= 2
                                    and self.periodic_informs(boot.index),
                                    timeout=5 * INTERVAL, what="periodic Informs after the restart")
        self.assert_on_grid(informs[:2])

        # A change made on the LAN side is one the ACS hears of (active notification).
        mark = self.acs.messages[-1].index
        cfstore("set", "0x00300021", str(INTERVAL * 2), "--as", "u32")
        subprocess.run([CALDRIX_MSG, "5", str(INTERVAL * 2)], check=True)
        change = self.acs.wait_for(lambda _: [m for m in self.informs() if m.index > mark
                                              and "4 VALUE CHANGE" in self.events(m)],
                                   timeout=10, what="the value change Inform")[0]
        self.assertEqual(change.param(MS + "PeriodicInformInterval"), str(INTERVAL * 2))


class RefusedCredentialsTest(AgentRun, unittest.TestCase):
    """A wrong ACS password is named as such in cpe.log, whatever the server's way of saying no;
    the password itself never shows."""

    def tearDown(self):
        self.stop_agent()
        self.check_acs_messages_valid()

    def test_a_refused_login_is_logged_as_one(self):
        cases = [("genieacs", "digest", "Digest"),  # 401, no challenge, Connection: close
                 ("freeacs", "basic", "Basic")]     # the same challenge again
        for mode, scheme, name in cases:
            with self.subTest(mode=mode):
                self.fresh_agent_state(mode=mode, auth=scheme, user="gateway",
                                       password="the-right-one")
                try:
                    sandbox.stun_off(CONF)
                    cfstore("set", "0x00300006", "gateway")
                    cfstore("set", "0x00300007", "wrong-secret-pw")
                    self.start_agent()
                    line = f"ACS 127.0.0.1 refused the {name} credentials (HTTP 401)"
                    sandbox.wait_for(lambda: os.path.exists(CONF + "cpe.log")
                                     and line in read(CONF + "cpe.log"), timeout=30,
                                     what="the refusal in cpe.log")
                finally:
                    # Each play ends its agent and its ACS, whatever became of it.
                    self.stop_agent()
                    self.acs.stop()
                text = read(CONF + "cpe.log")
                self.assertNotIn("wrong-secret-pw", text)
                self.assertEqual([m.auth_ok for m in self.acs.messages if m.auth], [False])
                self.check_acs_messages_valid()


if __name__ == "__main__":
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = STORE
    unittest.main(verbosity=2)
