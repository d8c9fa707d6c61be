#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Safe to run again.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libsqlite3-dev            # configuration store
  libmxml-dev               # the agent's XML layer
  libssl-dev openssl        # the agent's TLS; test certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 libxml2-utils     # system tests and the CWMP schema check
  clang libclang-rt-14-dev  # fuzz targets
  util-linux mount iproute2 # private namespaces for system tests and the demo
  e2fsprogs fdisk           # diskprep: mke2fs, e2fsck, sfdisk behind the fdisk stand-in
  curl coturn stun-server   # connection-request client and STUN server peers
  lighttpd lighttpd-mod-openssl
                            # file server (HTTP and HTTPS) of the transfer tests, benchmark, demo
  gupnp-tools miniupnpc gir1.2-gupnp-1.6 gir1.2-gssdp-1.6 python3-gi
                            # UPnP peers of the LAN daemon's tests and demo
)

# Peers such as coturn, stun-server and miniupnpd are only run by the tests and benchmarks inside
# namespaces of their own: installing them must not start their system services on this machine.
# Services are held back while packages install (policy-rc.d), and stopped and disabled if a
# service manager started them all the same.
services=(coturn stund miniupnpd lighttpd)
missing=()
for p in "${packages[@]}" miniupnpd-nftables; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: root is needed to install packages" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "miniupnpd miniupnpd/start_daemon boolean false" | debconf-set-selections 2>/dev/null || true
  made_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    made_policy=1
  fi
  status=0
  apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
  if [ "$made_policy" = 1 ]; then rm -f /usr/sbin/policy-rc.d; fi
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    for svc in "${services[@]}"; do systemctl disable --now "$svc" >/dev/null 2>&1 || true; done
  fi
  [ "$status" = 0 ] || exit "$status"
fi
