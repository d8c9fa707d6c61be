#!/usr/bin/env bash
# Builds a release build and runs the benchmarks; figures go to standard output, and the figures
# that have goals end it as one table. About ten minutes on a loaded 2-core machine; SESSIONS
# (default 60) sets the length of the agent's memory soaks (1000 for the long form), KILLS
# (default 100) the kills of the crash benchmark, DL_KILLS (default 60) its kills across downloads,
# CHAOS_SESSIONS (default 300, about 45 s; 3000 for the long form) the chaos soak's sessions.
set -euo pipefail
# The agent refuses a model or device library that group or others could change.
umask 022
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF
BENCH_TABLE=$(mktemp /tmp/bench-table.XXXXXX)
export BENCH_TABLE
trap 'rm -f "$BENCH_TABLE"' EXIT
sessions=${SESSIONS:-60}
for b in build-bench/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
cmake --install build-bench --prefix "$top/build-bench/prefix" >/dev/null
echo "== session_bench (Caldrix against the scripted ACS on loopback)"
/usr/bin/python3 bench/session_bench.py "$top/build-bench/prefix" --sessions "$sessions"
echo "== diskprep_bench (format and check of a loop-device disk against mke2fs and e2fsck alone)"
/usr/bin/python3 bench/diskprep_bench.py "$top/build-bench/prefix"
echo "== upnp_bench (KervUPnP in network namespaces, beside miniupnpd)"
/usr/bin/python3 bench/upnp_bench.py "$top/build-bench/prefix"
echo "== upnp_set_bench (Digest-protected SetDomainName beside the store's own write rate)"
/usr/bin/python3 bench/upnp_set_bench.py "$top/build-bench/prefix"
echo "== upnp_attack_bench (KervUPnP with one LAN host holding connections and silent subscribers)"
/usr/bin/python3 bench/upnp_attack_bench.py "$top/build-bench/prefix"
echo "== reach_bench (connection requests and the idle STUN client on loopback)"
/usr/bin/python3 bench/reach_bench.py "$top/build-bench/prefix" --idle 30
echo "== methods_bench (parameter methods of Caldrix against the scripted ACS on loopback)"
/usr/bin/python3 bench/methods_bench.py "$top/build-bench/prefix" --sessions "$sessions"
echo "== crash_bench (Caldrix killed at random moments of an ACS's changes and downloads; files checked after each)"
/usr/bin/python3 bench/crash_bench.py "$top/build-bench/prefix" --kills "${KILLS:-100}" \
  --download-kills "${DL_KILLS:-60}"
echo "== chaos_bench (Caldrix against a chaos ACS: faults, challenges, redirects, cut connections, trickles, bad envelopes)"
/usr/bin/python3 bench/chaos_bench.py "$top/build-bench/prefix" --sessions "${CHAOS_SESSIONS:-300}"
echo "== transfer_bench (an 8,000,000-byte download from lighttpd on loopback, beside curl -o)"
/usr/bin/python3 bench/transfer_bench.py "$top/build-bench/bench/transfer_probe"
echo "== summary"
/usr/bin/python3 bench/harness.py "$BENCH_TABLE"
