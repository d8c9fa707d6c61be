"""Network namespaces for KervUPnP: the daemon in namespace "gw" with lan0 (192.168.1.1/24)
and wan0 (10.0.0.2/24); the control point is the calling namespace, on cp0 (192.168.1.10/24;
second_host() adds 192.168.1.11 for a while);
namespace "wan" holds the WAN peer, wanpeer (10.0.0.1/24). Machine-acting tools are recording
stand-ins first on PATH. Call inside a private mount and network namespace (sandbox.py)."""
import os
import shutil
import signal
import subprocess
import time

GW_LAN, CP_LAN, GW_WAN, WAN_PEER = "192.168.1.1", "192.168.1.10", "10.0.0.2", "10.0.0.1"
CP2_LAN = "192.168.1.11"
STUBS = ("iptables", "reboot", "mii_mgr", "ifconfig")


def sh(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True)


def build():
    sh("ip", "link", "set", "lo", "up")
    for ns in ("gw", "wan"):
        sh("ip", "netns", "add", ns)
        sh("ip", "-n", ns, "link", "set", "lo", "up")
    sh("ip", "link", "add", "cp0", "type", "veth", "peer", "name", "lan0", "netns", "gw")
    sh("ip", "addr", "add", CP_LAN + "/24", "dev", "cp0")
    sh("ip", "link", "set", "cp0", "up", "multicast", "on")
    sh("ip", "-n", "gw", "addr", "add", GW_LAN + "/24", "dev", "lan0")
    sh("ip", "-n", "gw", "link", "set", "lan0", "up", "multicast", "on")
    sh("ip", "-n", "gw", "link", "add", "wan0", "type", "veth", "peer", "name", "wanpeer",
       "netns", "wan")
    sh("ip", "-n", "gw", "addr", "add", GW_WAN + "/24", "dev", "wan0")
    sh("ip", "-n", "gw", "link", "set", "wan0", "up", "multicast", "on")
    sh("ip", "-n", "wan", "addr", "add", WAN_PEER + "/24", "dev", "wanpeer")
    sh("ip", "-n", "wan", "link", "set", "wanpeer", "up", "multicast", "on")
    # Multicast from the control point leaves by cp0 without a route of its own.
    sh("ip", "route", "add", "239.255.255.250/32", "dev", "cp0")


class second_host:
    """A second LAN host, CP2_LAN on cp0, for the time of a `with` block. Not there by default:
    peers that pick their own address on cp0 (GUPnP) must not meet two."""

    def __enter__(self):
        sh("ip", "addr", "add", CP2_LAN + "/24", "dev", "cp0")
        return CP2_LAN

    def __exit__(self, *exc):
        sh("ip", "addr", "del", CP2_LAN + "/24", "dev", "cp0", check=False)


class foreign_source:
    """`address` on cp0 for a `with` block, with the gateway routing it back over lan0: a
    sender from outside the LAN subnet whose packets still arrive on the LAN interface (a
    spoofed source), and which would receive whatever the gateway answers."""

    def __init__(self, address):
        self.address = address

    def __enter__(self):
        sh("ip", "addr", "add", self.address + "/32", "dev", "cp0")
        sh("ip", "-n", "gw", "route", "add", self.address + "/32", "dev", "lan0")
        return self.address

    def __exit__(self, *exc):
        sh("ip", "-n", "gw", "route", "del", self.address + "/32", "dev", "lan0", check=False)
        sh("ip", "addr", "del", self.address + "/32", "dev", "cp0", check=False)


def make_stubs(directory, log):
    os.makedirs(directory, exist_ok=True)
    for tool in STUBS:
        path = os.path.join(directory, tool)
        with open(path, "w") as f:
            f.write('#!/bin/sh\necho "%s $*" >> "%s"\n' % (tool, log))
        os.chmod(path, 0o755)


def seed_store(cfstore_bin, defaults, db, extra=()):
    env = dict(os.environ, CFSTORE_PATH=db)
    subprocess.run([cfstore_bin, "load", defaults], check=True, env=env, capture_output=True)
    for csid, typ, val in extra:
        subprocess.run([cfstore_bin, "set", csid, val, "--as", typ], check=True, env=env,
                       capture_output=True)


def prepare_gateway(cfstore_bin, defaults, xml_src, extra=()):
    """The namespaces, the stand-in tools, a store loaded with the defaults and `extra`
    (csid, type, value) and the service descriptions. Returns the paths: scratch, db, stubs,
    tools_log."""
    build()
    scratch = os.environ["GATEWAY_TEST_SCRATCH"]
    paths = {"scratch": scratch, "db": os.path.join(scratch, "store.db"),
             "stubs": os.path.join(scratch, "stubs"),
             "tools_log": os.path.join(scratch, "tools.log")}
    make_stubs(paths["stubs"], paths["tools_log"])
    seed_store(cfstore_bin, defaults, paths["db"], extra)
    install_scpds(xml_src)
    return paths


def install_scpds(src, dest="/var/xml"):
    os.makedirs(dest, exist_ok=True)
    for name in os.listdir(src):
        if name.endswith(".xml"):
            shutil.copy(os.path.join(src, name), os.path.join(dest, name))


class Daemon:
    """KervUPnP in namespace gw; stdout goes to a file."""

    def __init__(self, binary, db, stubs, out_path, args=("wan0", "lan0"), env=None):
        self.out_path = out_path
        e = dict(os.environ, CFSTORE_PATH=db, PATH=stubs + ":" + os.environ["PATH"])
        e.update(env or {})
        self.out = open(out_path, "w")
        self.proc = subprocess.Popen(["ip", "netns", "exec", "gw", binary, *args],
                                     stdout=self.out, stderr=subprocess.STDOUT, env=e)

    def output(self):
        with open(self.out_path) as f:
            return f.read()

    def wait_listening(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if "listening on port" in self.output():
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()
        return self.proc.returncode
