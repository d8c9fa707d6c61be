"""The agent killed with SIGKILL at random moments while the ACS changes values, notification
attributes and table rows, and restarted: after every kill the store, agent.conf and attri.conf
must each hold a whole state, the one before a change or the one after it, never a torn or
empty one. Shared by the system test (a short run) and bench/crash_bench.py (the long one).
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
        before = len(server.messages)
        agent = start_agent()
        # Into its work: the boot Inform has come, then a random moment of the changes.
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
            problems.append(f"start {n + 1}: no Inform within 30 s (exit status {status}); "
                            f"the log ends: {log}")
            break
        time.sleep(rng.uniform(0.0, 0.6))
        os.kill(agent.pid, signal.SIGKILL)
        agent.wait(10)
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
