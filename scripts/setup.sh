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
  e2fsprogs fdisk           # diskprep: mke2fs, e2fsck, sfdisk behind the fdisk stand-in
  curl coturn stun-server   # connection-request client and STUN server peers
  gupnp-tools miniupnpc gir1.2-gupnp-1.6 gir1.2-gssdp-1.6 python3-gi
                            # UPnP peers of the LAN daemon's tests and demo
)

updated=0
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
  updated=1
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# miniupnpd is only a benchmark peer, run by bench/upnp_bench.py inside a network namespace of
# its own. Installing it must not start the system service on this machine: services are held
# back while it installs, and stopped and disabled if they started all the same.
if ! dpkg-query -W -f='${Status}' miniupnpd-nftables 2>/dev/null | grep -q "install ok installed"; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: root is needed to install miniupnpd-nftables" >&2
    exit 1
  fi
  echo "setup: installing miniupnpd-nftables (benchmark peer; its service stays off)"
  export DEBIAN_FRONTEND=noninteractive
  [ "$updated" = 1 ] || apt-get update -q
  echo "miniupnpd miniupnpd/start_daemon boolean false" | debconf-set-selections
  made_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    made_policy=1
  fi
  apt-get install -y -q --no-install-recommends miniupnpd-nftables || status=$?
  if [ "$made_policy" = 1 ]; then rm -f /usr/sbin/policy-rc.d; fi
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    systemctl disable --now miniupnpd >/dev/null 2>&1 || true
  fi
  [ -z "${status:-}" ] || exit "$status"
fi
