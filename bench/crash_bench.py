"""Crash consistency, measured: Caldrix killed with SIGKILL at random moments while the scripted
ACS changes the periodic interval, the notification of every parameter and port-mapping rows,
then started again; after every kill the store, agent.conf and attri.conf must each hold a whole
state (tests/system/crash_scenario.py). Prints the kills, the states checked, the changes the
agent answered and every problem found.

Use: crash_bench.py PREFIX [--kills N] [--seed N], PREFIX an installed tree (cmake --install).
"""
import argparse
import os
import sys

import harness  # noqa: E402
import acs  # noqa: E402
import crash_scenario  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--kills", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    prefix = os.path.abspath(args.prefix)
    harness.enter()
    with acs.ACS(validate=False, default=crash_scenario.Changer()) as server:
        harness.fresh_state(prefix, server)
        kills, checked, problems = crash_scenario.run(
            lambda: harness.start_agent(prefix), harness.CONF, harness.STORE, server, args.kills,
            seed=args.seed)
        answered = {}
        for m in server.messages:
            if m.rpc and m.rpc.endswith("Response"):
                answered[m.rpc] = answered.get(m.rpc, 0) + 1
    print(f"{kills} kills, {checked} states checked, changes answered: {answered}")
    for p in problems[:20]:
        print("problem:", p)
    harness.row("files whole after SIGKILL (store, agent.conf, attri.conf)", "every state",
                f"{checked - len(problems)} of {checked} states, {kills} kills")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
