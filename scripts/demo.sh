#!/usr/bin/env bash
# Sets everything up, builds and installs the suite into ./out, and runs the gateway's main
# job in a private mount namespace: a store seeded with the factory settings and Caldrix
# started on /etc/Caldrix/conf/. DEMO_SECONDS (default 5) sets how long it runs; 0 runs
# until Ctrl-C. Then diskprep formats and checks a loop-device disk in private namespaces
# (DEMO_DISKPREP=0 leaves that step out).
set -euo pipefail
# The agent refuses a model or device library that group or others could change.
umask 022
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build
cmake --install build --prefix "$top/out" >/dev/null
/usr/bin/python3 scripts/demo.py "$top/out"
if [ "${DEMO_DISKPREP:-1}" != 0 ]; then
  /usr/bin/python3 scripts/diskprep_demo.py "$top/out"
fi
