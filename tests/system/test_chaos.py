"""The agent against a chaos ACS for a few hundred sessions (tests/system/chaos.py; the long form
is bench/chaos_bench.py): real RPCs mixed with SOAP faults, Digest challenges, redirects,
closed connections, trickled answers and malformed envelopes. Its memory, descriptors and
threads stay flat after the warm-up, it answers every session, and a clean session at the end
succeeds."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chaos  # noqa: E402
import sandbox  # noqa: E402
import agent_run  # noqa: E402
from agent_run import CONF, AgentRun, cfstore  # noqa: E402

STORE = "/var/lib/cfstore/cfstore.db"
SESSIONS, WARM, COSTLY_EVERY = 300, 100, 75
ACS_USER, ACS_PASSWORD = "chaos-cpe", "chaos-acs-pw-7"
# The reference gateway's connection-request settings (its factory defaults).
CR_URL, CR_USER, CR_PASSWORD = "http://127.0.0.1:30005/0", "acs", "changeme-cr"
RSS_SLACK_KIB = 768


def connection_request():
    """A Digest connection request by curl, the credentials given on its standard input."""
    r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--digest",
                        "--max-time", "10", "-K", "-", CR_URL],
                       input=f'user = "{CR_USER}:{CR_PASSWORD}"\n', capture_output=True, text=True)
    return r.stdout.strip()


class ChaosTest(AgentRun, unittest.TestCase):
    def tearDown(self):
        self.stop_agent()
        self.acs.stop()

    def test_the_agent_stays_flat_and_answering_through_the_chaos(self):
        driver = chaos.Chaos(url=None, seed=7, costly_every=COSTLY_EVERY)
        self.fresh_agent_state(default=driver, validate=False, user=ACS_USER,
                               password=ACS_PASSWORD)
        driver.url = self.acs.url
        sandbox.stun_off(CONF)
        cfstore("set", "0x00300006", ACS_USER)
        cfstore("set", "0x00300007", ACS_PASSWORD)
        # Periodic informs every second besides the connection requests.
        cfstore("set", "0x00300020", "1", "--as", "u32")
        cfstore("set", "0x00300021", "1", "--as", "u32")
        self.start_agent()
        self.wait_informs(1)
        samples, problems = chaos.soak(self.acs, driver, self.agent, connection_request,
                                       SESSIONS, sample_every=20, log=print)
        self.assertEqual(problems, [])
        self.assertTrue(chaos.final_clean_session(self.acs, driver, connection_request),
                        "a clean session after the chaos")
        print(f"sessions {driver.sessions}: {driver.kinds}; malformed: {driver.malformed}; "
              f"agent faults {driver.faults}", flush=True)
        self.assertEqual(driver.problems, [])
        self.assertTrue(all(driver.kinds.values()), driver.kinds)
        growth = chaos.flat(samples, WARM)
        print(f"growth after {WARM} sessions: {growth}; first {samples[0][1]}, "
              f"last {samples[-1][1]}", flush=True)
        self.assertEqual((growth["fds"] <= 0, growth["threads"] <= 0), (True, True), growth)
        # AddressSanitizer keeps freed memory in quarantine, so resident memory climbs there
        # by design: descriptors and threads still count.
        ldd = subprocess.run(["ldd", agent_run.CALDRIX], capture_output=True, text=True).stdout
        if "libasan" not in ldd:
            self.assertLessEqual(growth["rss"], RSS_SLACK_KIB, growth)
        self.stop_agent()
        for path in (CONF + "cpe.log", CONF + "cpe.log.bak", "/run/caldrix.console"):
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    self.assertNotIn(ACS_PASSWORD, f.read(), path)


if __name__ == "__main__":
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = STORE
    unittest.main(verbosity=2)
