"""The agent killed at random moments of an ACS's changes leaves every file whole (a short run of
the scenario in crash_scenario.py; bench/crash_bench.py makes hundreds of kills)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crash_scenario  # noqa: E402
import sandbox  # noqa: E402
from agent_run import CONF, AgentRun  # noqa: E402

STORE = "/var/lib/cfstore/cfstore.db"


class CrashTest(AgentRun, unittest.TestCase):
    def setUp(self):
        self.fresh_agent_state(default=crash_scenario.Changer(), validate=False)

    def tearDown(self):
        self.stop_agent()
        self.acs.stop()

    def test_every_kill_leaves_whole_files(self):
        def start():
            self.start_agent()
            return self.agent
        kills, checked, problems = crash_scenario.run(
            start, CONF, STORE, self.acs, kills=12)
        self.assertEqual(problems, [])
        self.assertEqual(checked, 3 * kills)
        self.assertGreater(sum(1 for m in self.acs.messages if m.rpc == "SetParameterValuesResponse"), 0)


if __name__ == "__main__":
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = STORE
    unittest.main(verbosity=2)
