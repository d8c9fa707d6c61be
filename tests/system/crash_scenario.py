"""The agent killed with SIGKILL at random moments while the ACS changes values, notification
attributes and table rows, and restarted: after every kill the store, agent.conf and attri.conf
must each hold a whole state, the one before a change or the one after it, never a torn or
empty one. The same for downloads: dl.conf holds nothing or one whole record, and every
download the agent accepted is still pending or has been reported. Shared by the system test
(a short run) and bench/crash_bench.py (the long one).
"""
import os
import random
import signal
import sqlite3
import struct
import time

import acs

PORT_MAPPING = ("InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1."
                "PortMapping.")
INTERVAL_CSID = 0x00300021
ATTR_RECORD = 332
DL_RECORD, TC_RECORD = 1656, 308  # dl.conf after its flag: a pending download, or its result


class Changer:
    """The ACS's side: after each Inform, changes without end, in turns: the periodic interval
    (each time a new value, with a ParameterKey), notification of every parameter (on and off),
    a new port-mapping row and the removal of the last one."""

    def __init__(self):
        self.sent_intervals = set()
        self.next_interval = 100
        self.step = 0
        self.rows = []

    def __call__(self, msg):
        if msg.rpc == "AddObjectResponse":
            self.rows.append(msg.field("InstanceNumber"))
        if msg.rpc == "Inform":
            return acs.inform_response()
        self.step += 1
        kind = self.step % 4
        if kind == 0:
            self.next_interval += 1
            self.sent_intervals.add(self.next_interval)
            return acs.set_parameter_values(
                [("InternetGatewayDevice.ManagementServer.PeriodicInformInterval",
                  self.next_interval, "xsd:unsignedInt")], key=f"k{self.next_interval}")
        if kind == 1:
            return acs.set_parameter_attributes(
                [("InternetGatewayDevice.", True, self.step % 8 // 4 + 1, False, [])])
        if kind == 2 or not self.rows:
            return acs.add_object(PORT_MAPPING, key=f"a{self.step}")
        return acs.delete_object(f"{PORT_MAPPING}{self.rows.pop()}.", key=f"d{self.step}")


def check_store(path, intervals):
    """Problems of the store file: its integrity, and the interval being one the ACS set (or the
    factory one)."""
    problems = []
    # Read-write: a write cut short leaves a journal that the next opener rolls back, as the
    # agent does at its start.
    db = sqlite3.connect(path)
    try:
        verdict = db.execute("PRAGMA integrity_check").fetchone()[0]
        if verdict != "ok":
            problems.append(f"store integrity: {verdict}")
        row = db.execute("SELECT value FROM items WHERE csid=?", (INTERVAL_CSID,)).fetchone()
        if row is None or len(row[0]) != 4:
            problems.append(f"PeriodicInformInterval item: {row!r}")
        else:
            value = struct.unpack("=I", row[0])[0]
            if value not in intervals:
                problems.append(f"PeriodicInformInterval {value} was never set")
    finally:
        db.close()
    return problems


def check_agent_conf(path, lines):
    with open(path) as f:
        text = f.read()
    if text.count("\n") != lines:
        return [f"agent.conf has {text.count(chr(10))} lines, not {lines}"]
    return []


def check_attri_conf(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 4:
        return [f"attri.conf of {len(data)} bytes"]
    count = struct.unpack("=i", data[:4])[0]
    if count < 0 or 4 + count * ATTR_RECORD > len(data):
        return [f"attri.conf count {count} for {len(data)} bytes"]
    problems = []
    for i in range(count):
        name = data[4 + i * ATTR_RECORD:4 + i * ATTR_RECORD + 260].split(b"\0", 1)[0]
        if not name.startswith(b"InternetGatewayDevice."):
            problems.append(f"attri.conf record {i}: {name[:40]!r}")
            break
    return problems


class Downloader:
    """The ACS's side of the download life cycle: after each Inform, answers the agent's
    TransferComplete, then sends one deferred Download (in turns one that works, a web-content
    image from the file server that the device writes before restarting, and one whose file is
    missing, which fails with 9010) and ends the session. The agent accepts a new download only
    once the last one was reported, so the sessions chain by themselves: accepted, downloading,
    result on record, reported, the next one. The cwmp:ID of each Download is its CommandKey,
    so the DownloadResponse names the download it accepts."""

    def __init__(self, good_url, good_size, missing_url):
        self.kinds = [(good_url, good_size), (missing_url, 500)]
        self.sent, self.accepted, self.reported = set(), [], {}
        self.step = 0
        self.asked = set()  # sessions that have had their Download
        self.kill_states = {"empty": 0, "pending": 0, "result": 0}  # dl.conf found after kills

    def __call__(self, msg):
        if msg.rpc == "Inform":
            return acs.inform_response()
        if msg.rpc == "TransferComplete":
            self.reported.setdefault(msg.field("CommandKey"), []).append(msg.field("FaultCode"))
            return acs.transfer_complete_response()
        if msg.rpc == "DownloadResponse":
            self.accepted.append(msg.cwmp_id)
        if msg.empty and msg.session not in self.asked:
            self.asked.add(msg.session)
            self.step += 1
            url, size = self.kinds[self.step % len(self.kinds)]
            key = f"dl{self.step}"
            self.sent.add(key)
            return acs.download(key, "2 Web Content", url, file_size=size, cwmp_id=key)
        return acs.no_content()

    def unreported(self):
        return [k for k in self.accepted if k not in self.reported]


def check_dl_conf(path, downloader):
    """Problems of dl.conf: a size that is not empty or one whole record, a CommandKey the ACS
    never sent, and a download the agent accepted that is neither reported nor kept."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:  # killed before its first start made it
        data = b""
    kept = None
    if not data:
        downloader.kill_states["empty"] += 1
    else:
        flag = struct.unpack("=i", data[:4])[0] if len(data) >= 4 else None
        want = {0: DL_RECORD, 1: TC_RECORD}.get(flag)
        if want is None or len(data) != 4 + want:
            return [f"dl.conf of {len(data)} bytes with flag {flag}"]
        downloader.kill_states["pending" if flag == 0 else "result"] += 1
        kept = data[4:37].split(b"\0", 1)[0].decode("latin-1")
        if kept not in downloader.sent:
            return [f"dl.conf holds CommandKey {kept!r}, never sent"]
    return [f"download {k} accepted, neither reported nor kept in dl.conf"
            for k in downloader.unreported() if k != kept]


def store_integrity(path):
    db = sqlite3.connect(path)
    try:
        verdict = db.execute("PRAGMA integrity_check").fetchone()[0]
    finally:
        db.close()
    return [] if verdict == "ok" else [f"store integrity: {verdict}"]


def _kill_at_random(start_agent, conf_dir, server, rng, n):
    """Starts the agent, waits for its first message, kills it after a random while. A problem
    text when it never spoke, else None."""
    before = len(server.messages)
    agent = start_agent()
    try:
        server.wait_for(lambda a: len(a.messages) > before, timeout=30, what="the agent's Inform")
    except acs.ACSTimeout:
        status = agent.poll()
        log = ""
        if os.path.exists(conf_dir + "cpe.log"):
            with open(conf_dir + "cpe.log", errors="replace") as f:
                log = f.read()[-1500:]
        if status is None:
            agent.kill()
            agent.wait(10)
        return (f"start {n + 1}: no Inform within 30 s (exit status {status}); "
                f"the log ends: {log}")
    time.sleep(rng.uniform(0.0, 0.6))
    os.kill(agent.pid, signal.SIGKILL)
    agent.wait(10)
    return None


def run_downloads(start_agent, conf_dir, store_path, server, kills, seed=1, report=None,
                  settle=60):
    """The download life cycle cut by `kills` SIGKILLs (server.default a Downloader); dl.conf
    and the store checked after each. Then one start left alone until every accepted download
    has been reported (within `settle` seconds). Returns (kills, states checked, problems)."""
    rng = random.Random(seed)
    downloader = server.default
    checked, problems = 0, []
    for n in range(kills):
        failed = _kill_at_random(start_agent, conf_dir, server, rng, n)
        if failed:
            problems.append(failed)
            break
        found = check_dl_conf(conf_dir + "dl.conf", downloader) + store_integrity(store_path)
        checked += 2
        problems += [f"kill {n + 1}: {p}" for p in found]
        if report:
            report(n + 1, checked, found)
    agent = start_agent()
    try:
        server.wait_for(lambda _: downloader.accepted and not downloader.unreported(),
                        timeout=settle, what="every accepted download reported")
    except acs.ACSTimeout:
        problems.append(f"not reported after the last start: {downloader.unreported()}")
    finally:
        agent.kill()
        agent.wait(10)
    return kills, checked, problems


def run(start_agent, conf_dir, store_path, server, kills, seed=1, report=None):
    """Starts the agent `kills` times, each time killing it at a random moment of its work;
    checks the files after each kill. Returns (kills made, states checked, problems)."""
    rng = random.Random(seed)
    changer = server.default
    db = sqlite3.connect(store_path)
    row = db.execute("SELECT value FROM items WHERE csid=?", (INTERVAL_CSID,)).fetchone()
    db.close()
    intervals = {struct.unpack("=I", row[0])[0]} if row and len(row[0]) == 4 else set()
    lines = None
    checked, problems = 0, []
    for n in range(kills):
        failed = _kill_at_random(start_agent, conf_dir, server, rng, n)
        if failed:
            problems.append(failed)
            break
        intervals |= changer.sent_intervals
        found = check_store(store_path, intervals)
        if lines is None:
            with open(conf_dir + "agent.conf") as f:
                lines = f.read().count("\n")
        found += check_agent_conf(conf_dir + "agent.conf", lines)
        found += check_attri_conf(conf_dir + "attri.conf")
        checked += 3
        problems += [f"kill {n + 1}: {p}" for p in found]
        if report:
            report(n + 1, checked, found)
    return kills, checked, problems
