"""The agent killed at random moments of an ACS's changes and of its downloads leaves every file
whole and loses no accepted download (a short run of the scenarios in crash_scenario.py;
bench/crash_bench.py makes hundreds of kills)."""
import os
import shutil
import signal
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import acs  # noqa: E402
import crash_scenario  # noqa: E402
import fileserver  # noqa: E402
import sandbox  # noqa: E402
from agent_run import CONF, AgentRun  # noqa: E402

STORE = "/var/lib/cfstore/cfstore.db"


class CrashTest(AgentRun, unittest.TestCase):
    def tearDown(self):
        self.stop_agent()
        self.acs.stop()

    def start(self):
        self.start_agent()
        return self.agent

    def file_server(self):
        shutil.rmtree("/run/files", ignore_errors=True)
        files = fileserver.Lighttpd("/run/files").start()
        self.addCleanup(files.stop)
        return files

    def test_every_kill_leaves_whole_files(self):
        self.fresh_agent_state(default=crash_scenario.Changer(), validate=False)
        kills, checked, problems = crash_scenario.run(
            self.start, CONF, STORE, self.acs, kills=12)
        self.assertEqual(problems, [])
        self.assertEqual(checked, 3 * kills)
        self.assertGreater(sum(1 for m in self.acs.messages if m.rpc == "SetParameterValuesResponse"), 0)

    def test_every_kill_of_a_download_leaves_it_pending_or_reported(self):
        files = self.file_server()
        image = fileserver.gw_image(2, "web-crash", os.urandom(200000))
        good = files.put("files/web.img", image)
        downloader = crash_scenario.Downloader(good, len(image) + 10, files.url + "/files/none.img")
        self.fresh_agent_state(default=downloader, validate=False)
        kills, checked, problems = crash_scenario.run_downloads(
            self.start, CONF, STORE, self.acs, kills=8, seed=3)
        self.assertEqual(problems, [])
        self.assertEqual(checked, 2 * kills)
        faults = {code for codes in downloader.reported.values() for code in codes}
        self.assertLessEqual({"0", "9010"}, faults, downloader.reported)

    def test_a_failed_download_is_reported_after_a_kill_before_its_report(self):
        files = self.file_server()
        self.fresh_agent_state(validate=False)
        held = threading.Event()
        self.addCleanup(held.set)
        # The session that would report the failure is held at its Inform, and the agent is
        # killed there: the result must still be on record.
        self.acs.push(acs.inform_response(),
                      acs.download("lost", "2 Web Content", files.url + "/files/none.img",
                                   file_size=500),
                      acs.no_content(),
                      acs.inform_response(stall=held))
        self.start_agent()
        inform = self.wait_informs(2)[1]
        self.assertIn(("7 TRANSFER COMPLETE", "lost"), inform.events)
        os.kill(self.agent.pid, signal.SIGKILL)
        self.agent.wait(10)
        held.set()
        self.start_agent()
        tc = self.acs.wait_for(lambda a: [m for m in a.messages if m.rpc == "TransferComplete"],
                               what="the TransferComplete")[0]
        self.assertEqual((tc.field("CommandKey"), tc.field("FaultCode")), ("lost", "9010"))
        self.acs.wait_message(tc.index + 1)
        sandbox.wait_for(lambda: os.path.getsize(CONF + "dl.conf") == 0, what="dl.conf emptied")


if __name__ == "__main__":
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = STORE
    unittest.main(verbosity=2)
