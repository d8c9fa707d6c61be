#!/usr/bin/env bash
# Sets everything up, builds and installs the suite into ./out, and runs the gateway's main
# job in a private mount namespace: a store seeded with the factory settings and Caldrix
# started on /etc/Caldrix/conf/. DEMO_SECONDS (default 5) sets how long it runs; 0 runs
# until Ctrl-C.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build
cmake --install build --prefix "$top/out" >/dev/null
exec /usr/bin/python3 scripts/demo.py "$top/out"
