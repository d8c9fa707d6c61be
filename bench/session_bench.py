"""Scenario benchmark of Caldrix against the scripted ACS on loopback, in private namespaces.

Measures (medians over the runs): the time from starting the program to the Inform's arrival
at the ACS, the time of a whole boot session (Inform to the ACS's final 204) and of the
connection-request session made as soon as the ACS has sent its 204 (and the time from that 204
to the new session's Inform), with the ACS on 127.0.0.1, on ::1 and over HTTPS (a test CA; the
second session resumes the TLS session) in turns, the agent's RssAnon after the boot session,
and the resident memory of the agent over many back-to-back periodic sessions, which must stay
flat.

Use: session_bench.py PREFIX [--runs N] [--sessions N], PREFIX an installed tree (cmake --install).
Sessions follow each other as fast as the agent allows: a periodic inform every second, so
--sessions 1000 takes about 17 minutes.
"""
import argparse
import os
import ssl
import statistics
import time

import harness  # noqa: E402
from harness import connection_request, fresh_state, rss_kib, sessions_ended, start_agent, stop  # noqa: E402
import acs  # noqa: E402
import certs  # noqa: E402


def ssl_context(made):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*made["server"])
    return ctx


class BootSession:
    """The ACS's side of the sessions: the final 204s are kept, to time the next session
    from the moment each was sent."""

    def __init__(self):
        self.finals = []

    def __call__(self, msg):
        if msg.rpc == "Inform":
            return acs.inform_response()
        reply = acs.no_content()
        self.finals.append(reply)
        return reply


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--sessions", type=int, default=1000)
    ap.add_argument("--no-soak", action="store_true", help="only the start and boot-session times")
    args = ap.parse_args()
    prefix = os.path.abspath(args.prefix)
    harness.enter()

    # The kinds of run take turns, so all meet the same machine load. Each boot session is
    # followed by a connection-request session: under TLS it resumes the kept session.
    made = certs.make("/run/bench-certs")
    kinds = {"IPv4": ("127.0.0.1", None), "IPv6": ("::1", None),
             "HTTPS": ("127.0.0.1", ssl_context(made))}
    to_inform = {k: [] for k in kinds}
    session = {k: [] for k in kinds}
    second = {k: [] for k in kinds}
    gap = {k: [] for k in kinds}
    anon = {k: [] for k in kinds}
    resumed = []
    for _ in range(args.runs):
        for kind, (host, tls) in kinds.items():
            driver = BootSession()
            with acs.ACS(validate=False, host=host, tls=tls, default=driver) as server:
                fresh_state(prefix, server, periodic=False, ca=made["ca"] if tls else None)
                t0 = time.monotonic()
                agent = start_agent(prefix)
                server.wait_for(sessions_ended(1), timeout=30)
                msgs = list(server.messages)
                to_inform[kind].append(msgs[0].monotonic - t0)
                session[kind].append(msgs[-1].monotonic - msgs[0].monotonic)
                anon[kind].append(rss_kib(agent.pid, "RssAnon:"))
                # At once, as an ACS that chains sessions does.
                if connection_request() != 200:
                    raise SystemExit("connection request refused")
                server.wait_for(sessions_ended(2), timeout=30)
                later = server.messages[len(msgs):]
                second[kind].append(later[-1].monotonic - later[0].monotonic)
                gap[kind].append(later[0].monotonic - driver.finals[0].sent_at)
                if tls:
                    resumed.append(server.tls_resumed[-1])
                stop(agent)
    ms = lambda v: statistics.median(v) * 1000
    for kind, (host, _) in kinds.items():
        t, b, c = to_inform[kind], session[kind], second[kind]
        print(f"{kind} ({host}) start to Inform at the ACS: median {ms(t):.1f} ms "
              f"(min {min(t) * 1000:.1f}, max {max(t) * 1000:.1f}) over {args.runs} starts")
        print(f"{kind} ({host}) boot session, Inform to final answer: median {ms(b):.2f} ms "
              f"(min {min(b) * 1000:.2f}, max {max(b) * 1000:.2f})")
        print(f"{kind} ({host}) connection-request session after it: median {ms(c):.2f} ms; "
              f"agent RssAnon after the boot session: median {statistics.median(anon[kind])} KiB")
        print(f"{kind} ({host}) final 204 to the Inform of a connection request made right then: "
              f"median {ms(gap[kind]):.1f} ms (max {max(gap[kind]) * 1000:.1f})")
    print(f"boot session IPv6 / IPv4: {ms(session['IPv6']) / ms(session['IPv4']):.2f}; "
          f"start to Inform IPv6 / IPv4: {ms(to_inform['IPv6']) / ms(to_inform['IPv4']):.2f}")
    print(f"HTTPS / HTTP: boot session (full handshake) {ms(session['HTTPS']) / ms(session['IPv4']):.2f}, "
          f"start to Inform {ms(to_inform['HTTPS']) / ms(to_inform['IPv4']):.2f}, next session "
          f"(resumed in {sum(resumed)} of {len(resumed)}) {ms(second['HTTPS']) / ms(second['IPv4']):.2f}; "
          f"RssAnon over HTTPS: {statistics.median(anon['HTTPS'])} KiB, "
          f"{statistics.median(anon['HTTPS']) - statistics.median(anon['IPv4'])} KiB above plain HTTP "
          f"(all of OpenSSL's share: the TLS module and OpenSSL are loaded at the first TLS connection)")

    harness.row("start to first Inform at a local ACS (IPv4)", "< 10 ms", f"{ms(to_inform['IPv4']):.1f} ms")
    harness.row("boot session, Inform to 204 (IPv4)", "< 2 ms", f"{ms(session['IPv4']):.2f} ms")
    harness.row("final 204 to a connection request's Inform", "< 50 ms", f"{ms(gap['IPv4']):.1f} ms")
    harness.row("agent RssAnon after the boot session", "< 1024 KiB", f"{statistics.median(anon['IPv4'])} KiB")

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
            server.wait_for(sessions_ended(n), timeout=n * 3 + 30, what=f"{n} sessions")
            samples.append((n, rss_kib(agent.pid)))
            print(f"after {n:5d} sessions: VmRSS {samples[-1][1]} KiB", flush=True)
        stop(agent)
    growth = samples[-1][1] - samples[1][1] if len(samples) > 1 else 0
    print(f"resident memory from session {samples[1][0]} to {samples[-1][0]}: {growth:+d} KiB")
    harness.row(f"agent VmRSS growth over {samples[-1][0] - samples[1][0]} periodic sessions", "flat",
                f"{growth:+d} KiB")


if __name__ == "__main__":
    main()
