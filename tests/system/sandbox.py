"""Private mount and network namespaces for black-box tests of the gateway programs.

The programs use fixed absolute paths (/etc/Caldrix, /var/lib/cfstore, /var/run, ...) and the
system log socket /dev/log. A test module calls enter() first: it re-runs the module under
`unshare -m` and lays fresh tmpfs over those directories, so the host is never touched, and a
private /dev whose /dev/log is a socket the tests read.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

_MARK = "GATEWAY_TEST_SANDBOX"
# Writable copies of /etc and /var (changes land in a tmpfs), and empty private /run.
OVERLAID = ["/etc", "/var"]
FRESH = ["/run"]
MADE_DIRS = ["/etc/Caldrix/conf", "/etc/Caldrix/diagnostics", "/var/lib/cfstore", "/var/log",
             "/var/usb", "/var/xml", "/run/lock"]
DEV_NODES = ["null", "zero", "full", "random", "urandom", "tty"]


def enter():
    """Re-executes the calling script inside a private mount namespace (once)."""
    if os.environ.get(_MARK) == "1":
        return
    scratch = tempfile.mkdtemp(prefix="sandbox-")
    env = dict(os.environ, **{_MARK: "1", "GATEWAY_TEST_SCRATCH": scratch})
    # A network namespace of its own too: its loopback is private, so tests never meet the
    # host's services or each other's on fixed ports; and an IPC namespace for message queues.
    cmd = ["unshare", "-m", "-n", "-i", "--propagation", "private", sys.executable] + sys.argv
    try:
        status = subprocess.call(cmd, env=env)
    finally:
        os.rmdir(scratch)  # the tmpfs on it went away with the namespace
    sys.exit(status)


def _mount(*args):
    subprocess.run(["mount", *args], check=True)


def prepare():
    """Lays private copies over the fixed directories and builds a /dev with a /dev/log socket."""
    assert os.environ.get(_MARK) == "1", "call enter() first"
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    scratch = os.environ["GATEWAY_TEST_SCRATCH"]
    _mount("-t", "tmpfs", "tmpfs", scratch)
    for i, d in enumerate(OVERLAID):
        upper, work = os.path.join(scratch, f"u{i}"), os.path.join(scratch, f"w{i}")
        os.makedirs(upper)
        os.makedirs(work)
        _mount("-t", "overlay", "overlay", "-o",
               f"lowerdir={d},upperdir={upper},workdir={work}", d)
    for d in FRESH:
        _mount("-t", "tmpfs", "tmpfs", d)
    for d in MADE_DIRS:
        os.makedirs(d, exist_ok=True)
    old_dev = os.path.join(scratch, "olddev")
    os.makedirs(old_dev)
    _mount("--bind", "/dev", old_dev)
    _mount("-t", "tmpfs", "tmpfs", "/dev")
    for n in DEV_NODES:
        src = os.path.join(old_dev, n)
        if os.path.exists(src):
            open(os.path.join("/dev", n), "w").close()
            _mount("--bind", src, os.path.join("/dev", n))
    for name, target in [("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                         ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")]:
        os.symlink(target, os.path.join("/dev", name))
    os.makedirs("/dev/shm")
    _mount("-t", "tmpfs", "tmpfs", "/dev/shm")


def stun_off(conf="/etc/Caldrix/conf/"):
    """Writes the agent's stun.conf with its default values but STUN turned off. A fresh agent
    runs STUN against the ACS's host and, with no STUN server there, raises a StunError session
    about 8 s after start: tests that are not about STUN keep it out of their sessions."""
    lines = ["", "10", "0", "", "3478", "", "", "10", "10", "0", "3", "2", "30", "50001"]
    fd = os.open(os.path.join(conf, "stun.conf"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(lines) + "\n")


class SyslogSink:
    """The system log: a datagram socket at /dev/log that keeps every message it receives."""

    def __init__(self, path="/dev/log"):
        if os.path.exists(path):
            os.unlink(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(0.05)
        self.messages = []

    def drain(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except (socket.timeout, BlockingIOError):
                return self.messages
            self.messages.append(data.decode("utf-8", "replace"))

    def texts(self):
        """Message texts without the "<pri>timestamp ident: " prefix."""
        out = []
        for m in self.drain():
            _, _, text = m.partition(": ")
            out.append(text)
        return out

    def close(self):
        self.sock.close()


def wait_for(predicate, timeout=10.0, what="condition"):
    """Polls until predicate() is true; fails the caller with `what` after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.01)
    raise AssertionError(f"timed out waiting for {what}")


def listening(port):
    """A listening TCP socket on the port, of either family (the server takes both on one)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            if any(line.split()[1].endswith(f":{port:04X}") and line.split()[3] == "0A"
                   for line in f.readlines()[1:]):
                return True
    return False
