"""Whole CWMP sessions of the agent against the scripted ACS, for what a case file cannot say:
restarts, the periodic schedule, events raised during a session, held requests, 8005,
redirects to another ACS, the timing of retries."""
import os
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import acs  # noqa: E402
import sandbox  # noqa: E402
from agent_run import AgentRun, CONF, cfstore  # noqa: E402

STORE = "/var/lib/cfstore/cfstore.db"


def read(path):
    with open(path) as f:
        return f.read()


class SessionTest(AgentRun, unittest.TestCase):
    def setUp(self):
        self.fresh_agent_state()
        sandbox.stun_off(CONF)

    def tearDown(self):
        self.stop_agent()
        # Whatever the scenario, every message the agent sent is a valid CWMP envelope.
        self.check_acs_messages_valid()

    def test_restart_reports_only_boot(self):
        self.start_agent()
        first = self.wait_informs(1)[0]
        self.assertEqual(self.events(first), ["0 BOOTSTRAP", "1 BOOT"])
        self.wait_session_end(1)
        self.stop_agent()
        self.start_agent()
        second = self.wait_informs(2)[1]
        self.assertEqual(self.events(second), ["1 BOOT"])
        self.assertEqual(second.retry_count, 0)

    def test_pending_acs_reboot_is_reported_after_restart(self):
        self.start_agent()
        self.wait_informs(1)
        self.wait_session_end(1)
        self.stop_agent()
        # The agent was asked to reboot with this CommandKey before it went down.
        lines = read(CONF + "agent.conf").split("\n")
        lines[11], lines[12] = "reboot-42", "1"
        with open(CONF + "agent.conf", "w") as f:
            f.write("\n".join(lines))
        self.start_agent()
        inform = self.wait_informs(2)[1]
        self.assertEqual(inform.events, [("M Reboot", "reboot-42"), ("1 BOOT", "")])
        self.assertEqual(read(CONF + "agent.conf").split("\n")[12], "0")

    def test_periodic_informs_and_an_event_raised_during_a_session(self):
        cfstore("set", "0x00300020", "1", "--as", "u32")
        cfstore("set", "0x00300021", "2", "--as", "u32")
        release = threading.Event()
        # The boot session is held open past a periodic instant: the "2 PERIODIC" raised then
        # must survive the InformResponse and open the next session.
        self.acs.push(acs.inform_response(stall=release))
        self.start_agent()
        self.wait_informs(1)
        sandbox.wait_for(lambda: "Add periodic node in event_list success"
                         in read(CONF + "cpe.log"), what="a periodic tick during the session")
        release.set()
        # The boot Inform itself may carry a "2 PERIODIC" raised during start-up.
        later = self.acs.wait_for(
            lambda _: [m for m in self.informs()[1:] if "2 PERIODIC" in self.events(m)],
            timeout=30, what="a periodic Inform after the boot session")
        self.assertNotIn("1 BOOT", self.events(later[0]), "the boot events were acknowledged")
        self.acs.wait_for(lambda _: len([m for m in self.informs()[1:]
                                       if "2 PERIODIC" in self.events(m)]) >= 2,
                          timeout=30, what="a second periodic Inform")

    def test_held_requests_wait_and_then_go(self):
        # A download that ended in a reboot left its result behind.
        record = struct.pack("<36si260sii", b"dl-key-7", 0, b"", 1700000000, 1700000100)
        with open(CONF + "dl.conf", "wb") as f:
            f.write(struct.pack("<i", 1) + record)
        cfstore("set", "0x00300020", "1", "--as", "u32")
        cfstore("set", "0x00300021", "2", "--as", "u32")
        self.acs.push(acs.inform_response(hold=1), acs.no_content())
        self.start_agent()
        inform = self.wait_informs(1)[0]
        self.assertIn(("7 TRANSFER COMPLETE", "dl-key-7"), inform.events)
        self.wait_session_end(1)
        first = self.acs.session_list()[0].messages
        self.assertEqual([m.rpc for m in first], ["Inform", None], "the request was held back")
        # The next (periodic) session delivers it right after its InformResponse.
        tc = self.acs.wait_for(lambda _: [m for m in self.acs.messages if m.rpc == "TransferComplete"],
                               what="the TransferComplete")[0]
        self.assertEqual(tc.field("CommandKey"), "dl-key-7")
        self.assertEqual(tc.field("FaultCode"), "0")
        self.assertEqual(tc.field("StartTime"), "2023-11-14T22:13:20")
        after = self.acs.wait_message(tc.index + 1)
        self.assertTrue(after.empty)
        sandbox.wait_for(lambda: read(CONF + "dl.conf") == "",
                         what="dl.conf emptied once the ACS answered the TransferComplete")

    def test_fault_8005_rebuilds_the_inform_in_the_same_session(self):
        self.acs.push(acs.fault(8005, "Retry request"), acs.inform_response(), acs.no_content())
        self.start_agent()
        second = self.wait_informs(2)[1]
        self.assertEqual(second.retry_count, 1)
        self.assertEqual(second.connection, self.informs()[0].connection)


    def test_redirect_to_a_second_acs_completes_the_session_there(self):
        with acs.ACS(mode="genieacs") as second:
            self.acs.push(acs.redirect(second.url))
            self.start_agent()
            inform = second.wait_for(lambda a: [m for m in a.messages if m.rpc == "Inform"],
                                     what="the Inform at the second ACS")[0]
            self.assertEqual(self.events(inform), ["0 BOOTSTRAP", "1 BOOT"])
            self.assertEqual(inform.retry_count, 0, "a redirect is not a failed attempt")
            second.wait_for(lambda a: any(m.reply_status == 204 for m in a.messages),
                            what="the end of the session at the second ACS")
            self.assertEqual(second.session_list()[0].methods(), ["Inform", "empty"])
            second.wait_validated()
            self.assertEqual(second.invalid(), [])
            cookie = second.messages[0].set_cookies[0][1]
        logs = [CONF + n for n in ("cpe.log.bak", "cpe.log") if os.path.exists(CONF + n)]
        text = "".join(read(p) for p in logs)
        self.assertIn("session=***", text, "the cookie's name is logged")
        self.assertNotIn(cookie, text, "its value never is")
        self.assertEqual(len(self.informs()), 1)
        self.assertEqual(read(CONF + "agent.conf").split("\n")[0], self.acs.url,
                         "the ACS URL setting stays")

    def test_a_redirect_with_user_information_is_refused_and_logged_without_it(self):
        self.acs.push(acs.redirect(self.acs.url.replace("://", "://admin:s3cret-pw@", 1)))
        self.start_agent()
        log = lambda: "".join(read(CONF + n) for n in ("cpe.log.bak", "cpe.log")
                              if os.path.exists(CONF + n))
        sandbox.wait_for(lambda: "carries user information" in log(), timeout=20,
                         what="the refusal of the redirect")
        self.assertIn("://***@", log())
        self.assertNotIn("s3cret-pw", log())

    def test_a_redirect_loop_stops_at_five_and_is_retried_later(self):
        # Every Inform is sent on to the same place: the session follows five times, then
        # ends, and the next attempt comes after the back-off.
        self.acs.default = lambda msg: acs.redirect(self.acs.url + "/again")
        self.start_agent()
        informs = self.acs.wait_for(lambda _: len(self.informs()) >= 7 and self.informs(),
                                    timeout=40, what="seven Informs")
        gaps = [b.monotonic - a.monotonic for a, b in zip(informs, informs[1:])]
        self.assertTrue(all(g < 4 for g in gaps[:5]), gaps)
        self.assertGreaterEqual(gaps[5], 4.5, "the sixth redirect is not followed")
        self.assertEqual([m.retry_count for m in informs[:7]], [0] * 6 + [1])
        self.assertEqual(informs[1].path, self.acs.path + "/again")
        logs = [CONF + n for n in ("cpe.log.bak", "cpe.log") if os.path.exists(CONF + n)]
        self.assertIn("too many redirects", "".join(read(p) for p in logs))

    def test_an_error_status_to_the_inform_is_retried_within_the_back_off(self):
        self.acs.push(acs.status(500))
        self.start_agent()
        first, second = self.wait_informs(2)[:2]
        self.assertEqual(second.retry_count, 1)
        self.assertEqual(self.events(second), self.events(first))
        # The first retry waits 5 to 10 s; the rest is the failed session's end and the new
        # session's start, which take seconds on a loaded machine or under the sanitizers.
        self.assertGreaterEqual(second.monotonic - first.monotonic, 4.5)
        self.assertLessEqual(second.monotonic - first.monotonic, 14)


if __name__ == "__main__":
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = STORE
    unittest.main(verbosity=2)
