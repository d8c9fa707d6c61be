"""Scenario benchmark of Caldrix against the scripted ACS on loopback, in private namespaces.

Measures (medians over the runs): the time from starting the program to the Inform's arrival
at the ACS, the time of a whole boot session (Inform to the ACS's final 204), both with the ACS
on 127.0.0.1 and on ::1 in turns, and the resident
memory of the agent over many back-to-back periodic sessions, which must stay flat.

Use: session_bench.py PREFIX [--runs N] [--sessions N], PREFIX an installed tree (cmake --install).
Sessions follow each other as fast as the agent allows: a periodic inform every second, and each
session's orderly teardown takes about two seconds, so --sessions 1000 takes about 35 minutes.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "system"))
import acs  # noqa: E402
import sandbox  # noqa: E402

CONF = "/etc/Caldrix/conf/"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def fresh_state(prefix, server, periodic):
    for d in (CONF, "/var/lib/cfstore/"):
        for name in os.listdir(d):
            os.unlink(os.path.join(d, name))
    shutil.copy(os.path.join(prefix, "share", "caldrix", "param.xml"), CONF + "param.xml")
    cfstore = os.path.join(prefix, "bin", "cfstore")
    subprocess.run([cfstore, "load", os.path.join(prefix, "share", "cfstore", "defaults")], check=True)
    subprocess.run([cfstore, "set", "0x00300005", server.url], check=True)
    subprocess.run([cfstore, "set", "0x00300020", "1" if periodic else "0", "--as", "u32"], check=True)
    subprocess.run([cfstore, "set", "0x00300021", "1", "--as", "u32"], check=True)


def start_agent(prefix):
    return subprocess.Popen([os.path.join(prefix, "sbin", "Caldrix"), "-F", CONF, "-M", "3"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--sessions", type=int, default=1000)
    ap.add_argument("--no-soak", action="store_true", help="only the start and boot-session times")
    args = ap.parse_args()
    prefix = os.path.abspath(args.prefix)
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = "/var/lib/cfstore/cfstore.db"

    # IPv4 and IPv6 runs take turns, so both meet the same machine load.
    hosts = {"IPv4": "127.0.0.1", "IPv6": "::1"}
    to_inform = {family: [] for family in hosts}
    session = {family: [] for family in hosts}
    for _ in range(args.runs):
        for family, host in hosts.items():
            with acs.ACS(validate=False, host=host) as server:
                fresh_state(prefix, server, periodic=False)
                t0 = time.monotonic()
                agent = start_agent(prefix)
                server.wait_for(lambda a: any(m.reply_status == 204 for m in a.messages), timeout=30)
                msgs = server.messages
                to_inform[family].append(msgs[0].monotonic - t0)
                session[family].append(msgs[-1].monotonic - msgs[0].monotonic)
                stop(agent)
    for family, host in hosts.items():
        t, b = to_inform[family], session[family]
        print(f"{family} ({host}) start to Inform at the ACS: median {statistics.median(t) * 1000:.1f} ms "
              f"(min {min(t) * 1000:.1f}, max {max(t) * 1000:.1f}) over {args.runs} starts")
        print(f"{family} ({host}) boot session, Inform to final answer: median "
              f"{statistics.median(b) * 1000:.2f} ms (min {min(b) * 1000:.2f}, max {max(b) * 1000:.2f})")
    print(f"boot session IPv6 / IPv4: "
          f"{statistics.median(session['IPv6']) / statistics.median(session['IPv4']):.2f}; "
          f"start to Inform IPv6 / IPv4: "
          f"{statistics.median(to_inform['IPv6']) / statistics.median(to_inform['IPv4']):.2f}")

    if args.no_soak:
        return
    with acs.ACS(validate=False) as server:
        fresh_state(prefix, server, periodic=True)
        agent = start_agent(prefix)
        marks = sorted({10, 100, args.sessions // 2, args.sessions} | set(range(200, args.sessions, 200)))
        samples = []
        for n in marks:
            if n > args.sessions:
                continue
            server.wait_for(lambda a: sum(1 for m in a.messages if m.reply_status == 204) >= n,
                            timeout=n * 3 + 30, what=f"{n} sessions")
            samples.append((n, rss_kib(agent.pid)))
            print(f"after {n:5d} sessions: VmRSS {samples[-1][1]} KiB", flush=True)
        stop(agent)
    growth = samples[-1][1] - samples[1][1] if len(samples) > 1 else 0
    print(f"resident memory from session {samples[1][0]} to {samples[-1][0]}: {growth:+d} KiB")


if __name__ == "__main__":
    main()
