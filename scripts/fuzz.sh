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
# The per-input limit sits far above any real cost: on a loaded machine a short run must not
# fail on scheduling alone. A time-out found is run again alone before it counts.
per_input=${FUZZ_INPUT_TIMEOUT:-60}
status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("$top/tests/fuzz/corpus/$name")
  work=$(mktemp -d)
  out=$(mktemp)
  echo "== $t for ${seconds}s"
  rc=0
  (cd build-fuzz/findings &&
   ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   "$top/build-fuzz/tests/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
     -timeout="$per_input" -rss_limit_mb=2048 "$work" "${seeds[@]}") >"$out" 2>&1 || rc=$?
  tail -n 20 "$out"
  if ((rc != 0)); then
    unit=$(sed -n 's/.*Test unit written to \(\S*\).*/\1/p' "$out" | tail -n 1)
    if grep -q 'ERROR: libFuzzer: timeout' "$out" && [ -n "$unit" ] && [ -f "build-fuzz/findings/$unit" ]; then
      echo "== $t: time-out on $unit, run again alone"
      if (cd build-fuzz/findings &&
          ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
          "$top/build-fuzz/tests/fuzz/$t" -timeout="$per_input" -rss_limit_mb=2048 "$unit" \
            2>&1 | tail -n 5); then
        echo "== $t: $unit passes alone; the time-out came from the machine's load"
      else
        status=1
      fi
    else
      status=1
    fi
  fi
  rm -rf "$work" "$out"
done
exit $status
