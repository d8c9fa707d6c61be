"""Soak of Caldrix against a chaos ACS (tests/system/chaos.py): session after session, real RPCs
mixed with SOAP faults, Digest challenges (right and turned down), redirects to the ACS itself,
connections closed before and in the middle of a message, trickled answers and malformed
envelopes, each session started by a connection request as soon as the last one ended (and a
periodic inform every second besides). Prints the agent's VmRSS, open descriptors and threads
along the way, their growth after the warm-up, what the agent did with each malformed envelope,
and whether a clean session still succeeds at the end.

Use: chaos_bench.py PREFIX [--sessions N] [--costly-every N] [--seed N], PREFIX an installed
tree (cmake --install). Every costly session (one that fails) costs the agent's 5-10 s retry
back-off; the others take tens of milliseconds.
"""
import argparse
import os
import subprocess
import sys
import time

import harness  # noqa: E402
import acs  # noqa: E402
import chaos  # noqa: E402

ACS_USER, ACS_PASSWORD = "chaos-cpe", "chaos-acs-pw-7"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--sessions", type=int, default=3000)
    ap.add_argument("--costly-every", type=int, default=100,
                    help="every N-th session fails (0: none)")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    prefix = os.path.abspath(args.prefix)
    warm = max(100, args.sessions // 5)  # the allocator's arenas fill up first
    harness.enter()
    driver = chaos.Chaos(url=None, seed=args.seed, costly_every=args.costly_every)
    with acs.ACS(validate=False, default=driver, user=ACS_USER, password=ACS_PASSWORD) as server:
        driver.url = server.url
        harness.fresh_state(prefix, server, periodic=True, stun=False)
        cfstore = os.path.join(prefix, "bin", "cfstore")
        for csid, value in (("0x00300006", ACS_USER), ("0x00300007", ACS_PASSWORD)):
            subprocess.run([cfstore, "set", csid, value], check=True)
        agent = harness.start_agent(prefix)
        server.wait_for(lambda a: a.sessions, timeout=30, what="the first Inform")
        harness.wait_listening()
        t0 = time.monotonic()
        samples, problems = chaos.soak(
            server, driver, agent, harness.connection_request, args.sessions,
            sample_every=max(20, args.sessions // 20), log=lambda line: print(line, flush=True))
        took = time.monotonic() - t0
        clean = chaos.final_clean_session(server, driver, harness.connection_request)
        alive = agent.poll() is None
        if alive:
            harness.stop(agent)
    growth = chaos.flat(samples, warm) or {"rss": 0, "fds": 0, "threads": 0}
    first, last = samples[0][1], samples[-1][1]
    print(f"{driver.sessions} sessions in {took:.1f} s: {driver.kinds}")
    print(f"agent messages: {driver.answers}; agent Faults to real RPCs: {driver.faults}")
    print(f"malformed envelopes, what the agent did: {driver.malformed}")
    print(f"first sample {first}, last {last}; growth after {warm} sessions: {growth}")
    print(f"clean session at the end: {'succeeded' if clean else 'FAILED'}; agent "
          f"{'running' if alive else 'ENDED'}")
    for p in (problems + driver.problems)[:20]:
        print("problem:", p)
    harness.row(f"chaos soak: sessions answered ({driver.sessions}, "
                f"{sum(driver.kinds[k] for k in chaos.COSTLY)} failed on purpose)",
                "all, then a clean one", f"{'all' if not problems else 'NOT all'}, clean one "
                f"{'ok' if clean else 'FAILED'}")
    harness.row(f"chaos soak: VmRSS growth after session {warm}", "flat",
                f"{growth['rss']:+d} KiB ({first['rss']} -> {last['rss']} KiB)")
    harness.row("chaos soak: open fds / threads growth after the warm-up", "0 / 0",
                f"{growth['fds']:+d} / {growth['threads']:+d} ({last['fds']} fds, "
                f"{last['threads']} threads)")
    sys.exit(1 if problems or driver.problems or not clean or not alive else 0)


if __name__ == "__main__":
    main()
