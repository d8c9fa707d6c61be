#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...]: builds the libFuzzer targets with clang and runs each for
# SECONDS (default 600) from its seed corpus in tests/fuzz/corpus/<name>/. New inputs go to a
# scratch corpus, so the repository's seeds stay as they are; findings land in build-fuzz/findings.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
seconds=${1:-600}
shift || true
CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DSUITE_FUZZ=ON -DSUITE_TESTS=OFF \
  -DSUITE_BENCH=OFF -DSUITE_WERROR=OFF
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in build-fuzz/tests/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz: no fuzz targets yet"
  exit 0
fi
mkdir -p build-fuzz/findings
status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("$top/tests/fuzz/corpus/$name")
  work=$(mktemp -d)
  echo "== $t for ${seconds}s"
  if ! (cd build-fuzz/findings &&
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$top/build-fuzz/tests/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
          -timeout=10 -rss_limit_mb=2048 "$work" "${seeds[@]}" 2>&1 | tail -n 20); then
    status=1
  fi
  rm -rf "$work"
done
exit $status
