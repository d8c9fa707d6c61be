#!/usr/bin/env bash
# cross.sh ARCH [cmake options...]: builds the programs and their unit tests for another CPU
# with Debian's cross compiler and multiarch libraries, then runs the unit tests under
# qemu-user. ARCH is one of armhf, arm64, mipsel, s390x (big-endian). Installs what it needs
# the first time (root), like setup.sh; safe to run again. Builds into build-ARCH
# (CROSS_BUILD_DIR); --build-only leaves the tests out.
set -euo pipefail
umask 022
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
arch=${1:?usage: cross.sh armhf|arm64|mipsel|s390x [cmake options...]}
shift
build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi
case $arch in
  armhf)  triple=arm-linux-gnueabihf ;;
  arm64)  triple=aarch64-linux-gnu ;;
  mipsel) triple=mipsel-linux-gnu ;;
  s390x)  triple=s390x-linux-gnu ;;
  *) echo "cross.sh: unknown ARCH $arch (armhf, arm64, mipsel, s390x)" >&2; exit 2 ;;
esac
jobs=${JOBS:-$(nproc)}
dir=${CROSS_BUILD_DIR:-$top/build-$arch}

# The cross compiler and qemu-user are host packages. The target's libraries are Debian's
# packages for ARCH (multiarch lists), unpacked into a sysroot of their own rather than
# installed beside the host's: Multi-Arch "same" packages must carry the host's exact version,
# which the mirror often no longer has for the other architecture.
host_packages=(cmake make pkg-config python3 qemu-user "g++-$triple")
target_packages=(libsqlite3-dev libsqlite3-0 libmxml-dev libmxml1 libssl-dev libssl3
                 libgtest-dev libgmock-dev)
sysroot=${CROSS_SYSROOT_BASE:-/opt/gateway-cross}/$arch

missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) || [ ! -f "$sysroot/.packages" ] ||
   [ "$(cat "$sysroot/.packages")" != "${target_packages[*]}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "cross: root is needed to install packages" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  updated=0
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
    apt-get update -q
    updated=1
  fi
  if ((${#missing[@]})); then
    echo "cross: installing ${missing[*]}"
    ((updated)) || apt-get update -q
    updated=1
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  echo "cross: unpacking ${target_packages[*]} for $arch into $sysroot"
  debs=$(mktemp -d)
  trap 'rm -rf "$debs"' EXIT
  (cd "$debs" && apt-get download -q -o APT::Sandbox::User=root "${target_packages[@]/%/:$arch}") || {
    ((updated)) || apt-get update -q
    (cd "$debs" && apt-get download -q -o APT::Sandbox::User=root "${target_packages[@]/%/:$arch}")
  }
  rm -rf "$sysroot"
  mkdir -p "$sysroot"
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  echo "${target_packages[*]}" > "$sysroot/.packages"
fi

# Only what the unit tests need, optimised less than the native build and without debug
# information: byte-order and word-size faults show all the same, and the compile takes much
# less of the CI run.
echo "== cross build for $arch ($triple)"
start=$SECONDS
cmake -S "$top" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/$arch.cmake" \
  -DCROSS_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
  -DSUITE_BENCH=OFF -DSUITE_SYSTEM_TESTS=OFF "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
built=$SECONDS
if ((build_only)); then
  echo "cross $arch: build $((built - start)) s"
  exit 0
fi
echo "== unit tests for $arch under qemu-user"
(cd "$dir" && ctest --output-on-failure -j "$jobs")
echo "cross $arch: build $((built - start)) s, tests $((SECONDS - built)) s"
