#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Safe to run again.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libsqlite3-dev            # configuration store
  libmxml-dev               # the agent's XML layer
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 libxml2-utils     # system tests and the CWMP schema check
  clang libclang-rt-14-dev  # fuzz targets
  util-linux mount iproute2 # private namespaces for system tests and the demo
  curl coturn stun-server   # connection-request client and STUN server peers
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: root is needed to install packages" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
