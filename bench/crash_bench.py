"""Crash consistency, measured: Caldrix killed with SIGKILL at random moments while the scripted
ACS changes the periodic interval, the notification of every parameter and port-mapping rows,
then started again; after every kill the store, agent.conf and attri.conf must each hold a whole
state (tests/system/crash_scenario.py). Then the same across the download life cycle (accepted,
downloading, result on record, reported) against lighttpd: dl.conf must hold nothing or one
whole record, and every download the agent accepted must be pending or reported. Prints the
kills, the states checked, the changes the agent answered and every problem found.

Use: crash_bench.py PREFIX [--kills N] [--download-kills N] [--seed N], PREFIX an installed
tree (cmake --install).
"""
import argparse
import os
import shutil
import sys

import harness  # noqa: E402
import acs  # noqa: E402
import crash_scenario  # noqa: E402
import fileserver  # noqa: E402


def answered(server):
    counts = {}
    for m in server.messages:
        if m.rpc and m.rpc.endswith("Response"):
            counts[m.rpc] = counts.get(m.rpc, 0) + 1
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--kills", type=int, default=300)
    ap.add_argument("--download-kills", type=int, default=None,
                    help="kills across downloads (default: as --kills)")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    prefix = os.path.abspath(args.prefix)
    dl_kills = args.kills if args.download_kills is None else args.download_kills
    harness.enter()
    with acs.ACS(validate=False, default=crash_scenario.Changer()) as server:
        harness.fresh_state(prefix, server)
        kills, checked, problems = crash_scenario.run(
            lambda: harness.start_agent(prefix), harness.CONF, harness.STORE, server, args.kills,
            seed=args.seed)
        counts = answered(server)
    print(f"changes: {kills} kills, {checked} states checked, changes answered: {counts}")
    for p in problems[:20]:
        print("problem:", p)

    shutil.rmtree("/run/bench-files", ignore_errors=True)
    with fileserver.Lighttpd("/run/bench-files") as files:
        image = fileserver.gw_image(2, "web-crash", os.urandom(200000))
        good = files.put("files/web.img", image)
        downloader = crash_scenario.Downloader(good, len(image) + 10, files.url + "/files/none.img")
        with acs.ACS(validate=False, default=downloader) as server:
            harness.fresh_state(prefix, server)
            dkills, dchecked, dproblems = crash_scenario.run_downloads(
                lambda: harness.start_agent(prefix), harness.CONF, harness.STORE, server, dl_kills,
                seed=args.seed)
    results = {}
    for codes in downloader.reported.values():
        for c in codes:
            results[c] = results.get(c, 0) + 1
    print(f"downloads: {dkills} kills, {dchecked} states checked (dl.conf, store), "
          f"{len(downloader.accepted)} accepted, {len(downloader.reported)} reported "
          f"(TransferComplete FaultCodes: {results}); dl.conf found after the kills: "
          f"{downloader.kill_states}")
    for p in dproblems[:20]:
        print("problem:", p)
    harness.row("files whole after SIGKILL (store, agent.conf, attri.conf)", "every state",
                f"{checked - len(problems)} of {checked} states, {kills} kills")
    harness.row("downloads after SIGKILL (dl.conf whole, none lost)", "every state",
                f"{dchecked - len(dproblems)} of {dchecked} states, {dkills} kills, "
                f"{len(downloader.accepted)} accepted, {len(downloader.unreported())} lost")
    sys.exit(1 if problems or dproblems else 0)


if __name__ == "__main__":
    main()
