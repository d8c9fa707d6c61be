"""Scenario benchmark of the agent's reachability on loopback, in private namespaces.

Measures: the time from the connection request server's 200 to the Inform's arrival at the
scripted ACS (median over runs, each with the agent idle), the connection requests answered per
second by back-to-back Digest clients (each request a 401 and an answer, as curl --digest
does), the share of the ACS's connection requests that start a session within a second while
another source scans the server (200 unauthenticated requests a second, 8 idle connections), and
what the STUN client costs while idle: CPU time and wake-ups of each agent thread
over a minute of keep-alives against a scripted STUN peer.

Use: reach_bench.py PREFIX [--runs N] [--idle SECONDS] [--scan N] [--baseline OLD], PREFIX an
installed tree; with --baseline the scan is first run the same way against the installed tree
OLD (an earlier build), and its figure printed beside.
"""
import argparse
import os
import re
import socket
import statistics
import struct
import threading
import time

from harness import connection_request, fresh_state, start_agent, stop, thread_count  # noqa: E402
import harness  # noqa: E402
import acs  # noqa: E402
import sandbox  # noqa: E402


def thread_stats(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])
        with open(f"/proc/{pid}/task/{tid}/status") as f:
            sw = int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", f.read()).group(1))
        out[int(tid)] = (ticks, sw)
    return out


def scan_runs(server, agent, runs, baseline=None):
    """The ACS's Digest connection requests while another source sends 200 unauthenticated
    requests a second and keeps 8 idle connections open: how many start a session within 1 s.
    Returns the figure's text; `baseline` is an earlier build's, printed beside it."""
    halt = threading.Event()
    sent = []

    def scanner():
        idle = []
        t0 = time.monotonic()
        while not halt.is_set():
            idle = [s for s in idle if s.fileno() >= 0]
            while len(idle) < 8:
                try:
                    idle.append(socket.create_connection(("127.0.0.1", harness.CR_PORT), timeout=2))
                except OSError:
                    break
            for s in idle[:]:  # dropped by the server after its head deadline: open another
                s.setblocking(False)
                try:
                    if s.recv(1) == b"":
                        idle.remove(s)
                        s.close()
                except (BlockingIOError, OSError):
                    pass
            due = t0 + len(sent) / 200
            if time.monotonic() < due:
                time.sleep(due - time.monotonic())
            try:
                with socket.create_connection(("127.0.0.1", harness.CR_PORT), timeout=2) as s:
                    s.sendall(b"GET /0 HTTP/1.1\r\nHost: gw\r\n\r\n")
                    s.recv(1024)
            except OSError:
                pass
            sent.append(1)
        for s in idle:
            s.close()
    t = threading.Thread(target=scanner)
    t.start()
    late, refused = 0, 0
    t_start = time.monotonic()
    try:
        for _ in range(runs):
            ends = sum(1 for m in server.messages if m.reply_status == 204)
            informs = sum(1 for m in server.messages if m.rpc == "Inform")
            t0 = time.monotonic()
            try:
                status = connection_request()
            except OSError:  # not served in time
                status = 0
            if status != 200:
                refused += 1
                continue
            try:
                msg = server.wait_for(lambda a: [m for m in a.messages if m.rpc == "Inform"][informs:],
                                      timeout=10)[0]
                late += msg.monotonic - t0 > 1.0
            except Exception:
                late += 1
            server.wait_for(harness.sessions_ended(ends + 1), timeout=30)
    finally:
        halt.set()
        t.join(30)
    rate = len(sent) / (time.monotonic() - t_start)
    ok = runs - late - refused
    print(f"during a scan ({rate:.0f} unauthenticated requests/s, 8 idle connections): {ok} of {runs} "
          f"connection requests started a session within 1 s ({refused} refused, {late} later)")
    figure = f"{100 * ok / runs:.0f}% of {runs}"
    if baseline is None:
        return figure
    harness.row("ACS connection requests starting a session within 1 s during a scan",
                ">= 99%", figure, f"scan at {rate:.0f} requests/s" +
                (f"; the earlier build: {baseline}" if baseline else ""))
    return figure


def baseline_scan(prefix, runs):
    """The scan against an earlier build, alone in its own agent."""
    with acs.ACS(validate=False) as server:
        fresh_state(prefix, server, stun=False)
        agent = start_agent(prefix)
        harness.wait_listening()
        server.wait_for(harness.sessions_ended(1), timeout=30)
        print("the earlier build:", end=" ")
        figure = scan_runs(server, agent, runs)
        stop(agent)
    return figure


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--idle", type=int, default=60)
    ap.add_argument("--scan", type=int, default=100, help="connection requests during the scan")
    ap.add_argument("--baseline", help="an earlier build's installed tree, scanned the same way first")
    args = ap.parse_args()
    prefix = os.path.abspath(args.prefix)
    harness.enter()
    baseline = baseline_scan(os.path.abspath(args.baseline), args.scan) if args.baseline else ""

    with acs.ACS(validate=False) as server:
        fresh_state(prefix, server, stun=False)
        agent = start_agent(prefix)
        harness.wait_listening()
        server.wait_for(harness.sessions_ended(1), timeout=30)
        # A session's three threads end after the ACS's last answer; the idle agent keeps the
        # main, timer, command-queue and connection-request threads.
        idle = 4
        latencies = []
        for run in range(args.runs):
            sandbox.wait_for(lambda: thread_count(agent.pid) <= idle, what="an idle agent")
            informs = sum(1 for m in server.messages if m.rpc == "Inform")
            if connection_request() != 200:
                raise SystemExit("connection request refused")
            t200 = time.monotonic()
            msg = server.wait_for(lambda a: [m for m in a.messages if m.rpc == "Inform"][informs:],
                                  timeout=10)[0]
            latencies.append(msg.monotonic - t200)
        print(f"connection request 200 to Inform at the ACS: median "
              f"{statistics.median(latencies) * 1000:.2f} ms (min {min(latencies) * 1000:.2f}, "
              f"max {max(latencies) * 1000:.2f}) over {args.runs} requests")
        for clients in (1, 4):
            done, stop_at = [], time.monotonic() + 5

            def worker():
                while time.monotonic() < stop_at:
                    done.append(connection_request())
            threads = [threading.Thread(target=worker) for _ in range(clients)]
            t0 = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            took = time.monotonic() - t0
            ok = done.count(200)
            print(f"{clients} client(s): {len(done) / took:.0f} requests/s answered, "
                  f"{ok / took:.0f}/s accepted ({len(done) - ok} challenged again)")
        scan_runs(server, agent, args.scan, baseline)
        stop(agent)

    with acs.ACS(validate=False) as server:
        fresh_state(prefix, server, stun=True)
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.bind(("127.0.0.1", 3478))
        requests = []

        def answer():
            while True:
                try:
                    data, addr = peer.recvfrom(4096)
                except OSError:
                    return
                requests.append(time.monotonic())
                body = struct.pack("!HHBBH4s", 1, 8, 0, 1, addr[1], socket.inet_aton(addr[0]))
                peer.sendto(struct.pack("!HH", 0x0101, len(body)) + data[4:20] + body, addr)
        threading.Thread(target=answer, daemon=True).start()
        agent = start_agent(prefix)
        server.wait_for(harness.sessions_ended(1), timeout=30)
        sandbox.wait_for(lambda: thread_count(agent.pid) <= 5, what="an idle agent")
        sandbox.wait_for(lambda: len(requests) >= 1, what="the first STUN request")
        before, n0 = thread_stats(agent.pid), len(requests)
        time.sleep(args.idle)  # the measurement interval itself
        after, n1 = thread_stats(agent.pid), len(requests)
        hz = os.sysconf("SC_CLK_TCK")
        cpu = sum(after[t][0] - before.get(t, (0, 0))[0] for t in after) / hz
        print(f"idle agent with STUN keep-alives every 10 s, over {args.idle} s: "
              f"{n1 - n0} STUN requests, {cpu * 1000:.0f} ms CPU in all threads")
        for t in sorted(after):
            print(f"  thread {t}: {after[t][1] - before.get(t, (0, 0))[1]} wake-ups")
        stop(agent)
        peer.close()


if __name__ == "__main__":
    main()
