#!/usr/bin/env bash
# Sets everything up and runs every test: a normal build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets briefly, and the unit tests
# of two cross builds under qemu-user.
set -euo pipefail
# The agent refuses a model or device library that group or others could change.
umask 022
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}

echo "== build"
bash scripts/build.sh build
echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/build.sh build-san -DSUITE_SANITIZE=ON -DSUITE_BENCH=OFF
echo "== tests under the sanitizers"
(cd build-san &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$jobs")

echo "== fuzz targets, briefly from their seed corpora"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-10}"

# The gateways are ARM and MIPS: a 32-bit little-endian and a big-endian cross build, each with
# its unit tests under qemu-user (arm64 and mipsel on demand: bash scripts/cross.sh ARCH).
echo "== cross builds with their unit tests under qemu-user: armhf, s390x (big-endian)"
bash scripts/cross.sh armhf
bash scripts/cross.sh s390x
