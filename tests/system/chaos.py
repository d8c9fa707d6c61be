"""A chaos ACS for soaks of the agent: session after session it mixes real RPCs with what real
ACSes and broken networks do to a CPE, and samples the agent's resident memory, open
descriptors and threads between sessions. Shared by the system test (test_chaos.py, a few
hundred sessions) and bench/chaos_bench.py (thousands).

Every session takes one kind, drawn at random (seeded):
  rpcs        real GetParameterValues, SetParameterValues, GetParameterNames, AddObject,
              DeleteObject and SetParameterAttributes, one to four, each answer checked
  soap_fault  Fault 8005 to the Inform (the agent sends it again), then a Fault in answer to
              its empty POST
  auth_ok     a Digest challenge to the Inform, answered on the same connection
  redirect    302 or 307 to this ACS itself (never more than three sessions in a row: the agent
              follows five)
  trickle     the answers a few bytes at a time
  malformed   after the InformResponse, an envelope cut short, one in another CWMP or SOAP
              namespace, one with a huge element, one larger than the agent takes, or no XML
and every `costly_every`-th session one that fails the session: credentials turned down, the
connection closed before the InformResponse, or closed in the middle of a request. The agent
retries those only after its 5-10 s back-off, so they are spaced out.

A session here is one Inform on a new connection: a redirect or a retry opens a new one. Each
Inform must carry the RetryCount the failures before it call for.
"""
import os
import random
import threading
import time

import acs

PORT_MAPPING = ("InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1."
                "PortMapping.")
CODE = "InternetGatewayDevice.DeviceInfo.ProvisioningCode"
KINDS = {"rpcs": 30, "soap_fault": 8, "auth_ok": 8, "redirect": 6, "trickle": 6, "malformed": 10}
COSTLY = ("auth_wrong", "close_early", "close_mid")
MALFORMED = ("cut", "cwmp_namespace", "soap_namespace", "huge", "oversize", "not_xml")


def sample(pid):
    """The agent's VmRSS (KiB), open descriptors and threads."""
    rss = -1
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return {"rss": rss, "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": len(os.listdir(f"/proc/{pid}/task"))}


class Chaos:
    """The ACS's default answer (acs.ACS(default=Chaos(...))). Counts: self.kinds (sessions per
    kind), self.answers (agent messages per method), self.malformed (variant -> what the agent
    did: "Fault", "ended" or its method); self.problems lists every answer that was not the
    one the session called for."""

    def __init__(self, url, seed=1, costly_every=60):
        self.url, self.costly_every = url, costly_every
        self.rng = random.Random(seed)
        self.lock = threading.Lock()
        self.current = None  # (connection, plan) of the session under way
        self.sessions = 0
        self.kinds = {k: 0 for k in list(KINDS) + list(COSTLY)}
        self.answers, self.malformed, self.problems = {}, {}, []
        self.rows, self.faults = [], 0
        self.redirects_in_row = 0
        self.clean = False      # from now on only "rpcs" sessions
        self.clean_done = 0     # "rpcs" sessions that ended with every answer right
        # The RetryCount the next session's Inform must carry: the agent counts a failed
        # session until an InformResponse (a redirect does not count, nor end the count).
        self.retry_count = 0
        self._pending_malformed = None

    # -- the default answer

    def __call__(self, msg):
        with self.lock:
            name = msg.rpc or ("empty" if msg.empty else "unparsed")
            self.answers[name] = self.answers.get(name, 0) + 1
            if self._pending_malformed is not None:
                variant, self._pending_malformed = self._pending_malformed, None
                what = "ended" if msg.rpc == "Inform" else name
                self.malformed.setdefault(variant, {})
                self.malformed[variant][what] = self.malformed[variant].get(what, 0) + 1
            conn, plan = self.current or (None, None)
            if msg.rpc == "Inform" and msg.connection != conn:
                if msg.retry_count != self.retry_count:
                    self._problem(msg, f"Inform with RetryCount {self.retry_count}")
                plan = self._start()
                self.current = (msg.connection, plan)
            elif msg.connection != conn:
                return self._finish(msg)
            try:
                reply = plan.send(msg)
            except StopIteration:
                self.current = None
                reply = self._finish(msg)
            if reply.method == "InformResponse":
                self.retry_count = 0
            return reply

    def session_ended_without_answer(self):
        """Called when the agent closed a session in which a malformed request was pending."""
        with self.lock:
            if self._pending_malformed is not None:
                variant, self._pending_malformed = self._pending_malformed, None
                self.malformed.setdefault(variant, {})
                self.malformed[variant]["ended"] = self.malformed[variant].get("ended", 0) + 1

    def _start(self):
        self.sessions += 1
        kind = self._pick()
        self.kinds[kind] += 1
        plan = getattr(self, "_" + kind)()
        next(plan)
        return plan

    def _pick(self):
        if self.clean:
            return "rpcs"
        if self.costly_every and self.sessions % self.costly_every == 0:
            return COSTLY[self.sessions // self.costly_every % len(COSTLY)]
        names = [k for k in KINDS if k != "redirect" or self.redirects_in_row < 3]
        kind = self.rng.choices(names, [KINDS[k] for k in names])[0]
        self.redirects_in_row = self.redirects_in_row + 1 if kind == "redirect" else 0
        return kind

    @staticmethod
    def _finish(msg):
        if msg.rpc == "Inform":
            return acs.inform_response()
        if msg.rpc == "TransferComplete":
            return acs.transfer_complete_response()
        return acs.no_content()

    def _problem(self, msg, want):
        got = msg.rpc or ("empty POST" if msg.empty else "unparsed body")
        if msg.rpc == "Inform":
            got += f" with RetryCount {msg.retry_count}"
        self.problems.append(f"session {msg.session}: {want} expected, got {got}")

    def _expect(self, msg, want):
        """Whether msg is the answer wanted (a Fault is counted, not a problem)."""
        if msg.rpc == "Fault":
            self.faults += 1
            return True
        if msg.rpc != want:
            self._problem(msg, want)
            return False
        if want == "AddObjectResponse" and msg.find("InstanceNumber"):
            self.rows.append(msg.find("InstanceNumber"))
        return True

    def _to_requests(self, msg):
        """Answers the agent's TransferCompletes until its empty POST (a generator step)."""
        while msg.rpc == "TransferComplete":
            msg = yield acs.transfer_complete_response()
        if not msg.empty:
            self._problem(msg, "empty POST")
        return msg

    def _real_rpc(self):
        n = self.sessions
        choice = self.rng.randrange(6)
        if choice == 0:
            return acs.get_parameter_values(
                ["InternetGatewayDevice.DeviceInfo.",
                 "InternetGatewayDevice.ManagementServer.PeriodicInformInterval"]), \
                "GetParameterValuesResponse"
        if choice == 1:
            return acs.set_parameter_values([(CODE, f"chaos-{n}")], key=f"p{n}"), \
                "SetParameterValuesResponse"
        if choice == 2:
            return acs.get_parameter_names("InternetGatewayDevice.", self.rng.random() < 0.5), \
                "GetParameterNamesResponse"
        if choice == 3 or (choice == 4 and not self.rows):
            if len(self.rows) < 3:
                return acs.add_object(PORT_MAPPING, key=f"a{n}"), "AddObjectResponse"
        if choice in (3, 4) and self.rows:
            return acs.delete_object(f"{PORT_MAPPING}{self.rows.pop(0)}.", key=f"d{n}"), \
                "DeleteObjectResponse"
        # Mostly one parameter; now and then notification off over the whole tree.
        target = "InternetGatewayDevice." if self.rng.random() < 0.2 else CODE
        level = 0 if target.endswith(".") else n % 2
        return acs.set_parameter_attributes([(target, True, level, False, [])]), \
            "SetParameterAttributesResponse"

    # -- the kinds of session: generators sent each message, yielding its answer

    def _rpcs(self):
        msg = yield
        msg = yield acs.inform_response()
        msg = yield from self._to_requests(msg)
        right = True
        for _ in range(self.rng.randint(1, 4)):
            request, want = self._real_rpc()
            msg = yield request
            right = self._expect(msg, want) and msg.rpc != "Fault" and right
        if right and self.clean:
            self.clean_done += 1
        yield acs.no_content()

    def _soap_fault(self):
        msg = yield
        count = (msg.retry_count or 0) + 1
        msg = yield acs.fault(8005, "Retry request")
        if msg.rpc != "Inform" or msg.retry_count != count:
            self._problem(msg, f"Inform again, RetryCount {count}, after Fault 8005")
        msg = yield acs.inform_response()
        msg = yield from self._to_requests(msg)
        msg = yield acs.fault(8003, "Invalid arguments")
        yield acs.no_content()

    def _auth_ok(self):
        msg = yield
        msg = yield acs.challenge("digest")
        if msg.rpc != "Inform" or not msg.auth_ok:
            self._problem(msg, "Inform with the right Digest credentials")
        msg = yield acs.inform_response()
        msg = yield from self._to_requests(msg)
        yield acs.no_content()

    def _redirect(self):
        yield
        status = self.rng.choice((302, 307))
        yield acs.Reply(status=status, headers=[("Location", self.url)], close="reply")

    def _trickle(self):
        msg = yield
        msg = yield acs.inform_response(trickle=(7, 0.002))
        msg = yield from self._to_requests(msg)
        msg = yield acs.get_parameter_values(["InternetGatewayDevice.DeviceInfo."],
                                             trickle=(16, 0.002))
        self._expect(msg, "GetParameterValuesResponse")
        yield acs.no_content(trickle=(5, 0.002))

    def _malformed(self):
        msg = yield
        msg = yield acs.inform_response()
        msg = yield from self._to_requests(msg)
        variant = self.rng.choice(MALFORMED)
        self._pending_malformed = variant
        msg = yield acs.Reply(body=malformed_body(variant, self.sessions))
        yield acs.no_content()

    def _auth_wrong(self):
        yield
        msg = yield acs.challenge("digest")
        # The credentials are turned down: a second challenge, and the connection closes.
        self.retry_count = 1
        yield acs.challenge("digest", close="reply")

    def _close_early(self):
        yield
        self.retry_count = 1
        yield acs.Reply(close="after")

    def _close_mid(self):
        msg = yield
        msg = yield acs.inform_response()
        msg = yield from self._to_requests(msg)
        request = acs.get_parameter_names("InternetGatewayDevice.", False)
        request.cut = self.rng.randint(20, 400)
        self.retry_count = 1
        yield request


def malformed_body(variant, n):
    gpv = acs.el("cwmp:GetParameterValues", acs.el(
        "ParameterNames", acs.el("string", "InternetGatewayDevice.DeviceInfo.Manufacturer"),
        attrs={"SOAP-ENC:arrayType": "xsd:string[1]"}))
    text = acs.envelope(gpv, f"chaos-{n}")
    if variant == "cut":
        return text[:len(text) * 2 // 3]
    if variant == "cwmp_namespace":
        return acs.envelope(gpv, f"chaos-{n}", cwmp_ns="urn:dslforum-org:cwmp-9-9")
    if variant == "soap_namespace":
        return text.replace(acs.SOAP_ENV, "http://example.invalid/soap-envelope/")
    if variant == "huge":
        name = "InternetGatewayDevice." + "A" * 60000
        return acs.envelope(acs.el("cwmp:GetParameterValues", acs.el(
            "ParameterNames", acs.el("string", name),
            attrs={"SOAP-ENC:arrayType": "xsd:string[1]"})), f"chaos-{n}")
    if variant == "oversize":
        return text.replace("</SOAP-ENV:Header>", "<Pad>" + "x" * 300000 + "</Pad></SOAP-ENV:Header>")
    return "this is no envelope <<< & >>>"


def flat(samples, warm):
    """Growth after the warm-up, from (sessions, sample) pairs. A sample can still catch a
    periodic session under way, so floors are compared: rss, the lowest of the last three
    samples less the lowest of the first three after `warm` sessions; fds and threads, the
    lowest of the last three less the lowest before `warm` (the idle agent's own)."""
    before = [s for n, s in samples if n <= warm]
    after = [s for n, s in samples if n > warm]
    if not before or len(after) < 2:
        return None
    def low(items, key):
        return min(s[key] for s in items)
    return {"rss": low(after[-3:], "rss") - low(after[:3], "rss"),
            "fds": low(after[-3:], "fds") - low(before, "fds"),
            "threads": low(after[-3:], "threads") - low(before, "threads")}


def _settled(server, pid, timeout=1.0):
    """A sample taken while no session is under way, once the thread and descriptor counts
    have stayed the same for 50 ms (the last session's threads have ended), or after
    `timeout`."""
    deadline = time.monotonic() + timeout
    last = sample(pid)
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = sample(pid)
        if (now["threads"], now["fds"]) == (last["threads"], last["fds"]) and \
                server.open_connections() == 0:
            return now
        last = now
    return last


def soak(server, chaos, agent, trigger, sessions, sample_every=20, log=None):
    """Runs `sessions` chaos sessions: each time the agent is idle (no connection to the ACS),
    a connection request through `trigger()`, then the next session's Inform is awaited.
    Samples the agent between sessions. Returns (samples, problems)."""
    samples, problems = [], []
    next_sample = 0
    while chaos.sessions < sessions:
        if agent.poll() is not None:
            problems.append(f"the agent ended (status {agent.returncode}) after "
                            f"{chaos.sessions} sessions")
            break
        server.wait_for(lambda a: a.open_connections() == 0, timeout=30,
                        what="the session's end")
        chaos.session_ended_without_answer()
        if chaos.sessions >= next_sample:
            samples.append((chaos.sessions, _settled(server, agent.pid)))
            next_sample = chaos.sessions + sample_every
            if log:
                log(f"after {chaos.sessions:5d} sessions: {samples[-1][1]}")
        before = chaos.sessions
        status = trigger()
        try:
            # A failed session is retried after 5 to 10 s, and the request waits for it.
            server.wait_for(lambda _: chaos.sessions > before, timeout=60,
                            what="the next session")
        except acs.ACSTimeout:
            problems.append(f"no session within 60 s after session {before} "
                            f"(connection request answered {status})")
            break
    server.wait_for(lambda a: a.open_connections() == 0, timeout=30, what="the last session's end")
    chaos.session_ended_without_answer()
    samples.append((chaos.sessions, _settled(server, agent.pid)))
    return samples, problems


def final_clean_session(server, chaos, trigger, timeout=60):
    """After the chaos, one session of real RPCs only must succeed. True when it did."""
    with chaos.lock:
        chaos.clean = True
        done = chaos.clean_done
    trigger()
    try:
        server.wait_for(lambda _: chaos.clean_done > done, timeout=timeout,
                        what="a clean session after the chaos")
    except acs.ACSTimeout:
        return False
    return True
