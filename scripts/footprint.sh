#!/usr/bin/env bash
# footprint.sh [native|armhf|arm64|mipsel|s390x]...: builds the programs with
# CMAKE_BUILD_TYPE=MinSizeRel (no tests, no benchmarks) into build-size-TARGET and prints, per
# file, its stripped size and the shared libraries it needs. Without arguments: native mipsel.
set -euo pipefail
umask 022
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
targets=("$@")
((${#targets[@]})) || targets=(native mipsel)
size_options=(-DCMAKE_BUILD_TYPE=MinSizeRel -DSUITE_TESTS=OFF -DSUITE_BENCH=OFF)

for target in "${targets[@]}"; do
  dir=$top/build-size-$target
  case $target in
    native)
      bash "$top/scripts/build.sh" "$dir" "${size_options[@]}" >/dev/null
      strip=strip readelf=readelf ;;
    armhf)  triple=arm-linux-gnueabihf ;;
    arm64)  triple=aarch64-linux-gnu ;;
    mipsel) triple=mipsel-linux-gnu ;;
    s390x)  triple=s390x-linux-gnu ;;
    *) echo "footprint: unknown target $target" >&2; exit 2 ;;
  esac
  if [ "$target" != native ]; then
    CROSS_BUILD_DIR=$dir bash "$top/scripts/cross.sh" "$target" --build-only "${size_options[@]}" >/dev/null
    strip=$triple-strip readelf=$triple-readelf
  fi
  stripped=$(mktemp -d)
  echo "== $target (MinSizeRel, stripped)"
  printf '%-18s %9s  %s\n' file KiB needs
  for f in agent/Caldrix lan_daemon/KervUPnP diskprep/diskprep common/libcfstore.so \
           common/libcaldrix_tls.so device/lib/caldrix/libgwdevice.so; do
    name=$(basename "$f")
    "$strip" -o "$stripped/$name" "$dir/$f"
    needs=$("$readelf" -d "$stripped/$name" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ')
    printf '%-18s %9.1f  %s\n' "$name" "$(($(stat -c %s "$stripped/$name") * 10 / 1024))e-1" "$needs"
  done
  rm -rf "$stripped"
done
