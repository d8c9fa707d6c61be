"""KervUPnP held by one LAN host, in network namespaces: how long a second host waits for
/desc.xml while the first holds 64 idle connections, how long AddPortMapping takes with 100
subscribers whose callbacks swallow every SYN, and what a search from a spoofed source outside
the LAN subnet is answered with. With --baseline BIN the same figures are taken
from another KervUPnP binary (an earlier build) in the same run, one daemon after the other.
Usage: upnp_attack_bench.py PREFIX [--baseline BIN] [--rounds N]"""
import argparse
import os
import re
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "lan_daemon"))
import sandbox  # noqa: E402
import harness  # noqa: E402

sandbox.enter()

import upnp_cp as cp  # noqa: E402
import upnp_net as net  # noqa: E402

GW = net.GW_LAN
USER, PASSWORD = "dslf-config", "bench-pw"
# Subscribers come from 13 LAN hosts: a host may hold at most 8 subscriptions of a service.
SOURCES = ["192.168.1.%d" % (100 + i) for i in range(13)]
LIMIT = 10.0  # a figure that reaches this is reported as held


class BlackHole:
    """A callback host that never takes a connection: its listener's accept queue is full, so
    the kernel drops every further SYN, as behind a DROP rule."""

    def __init__(self, ip):
        self.listener = socket.socket()
        self.listener.bind((ip, 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.filler = socket.create_connection((ip, self.port))

    def close(self):
        self.filler.close()
        self.listener.close()


def subscribe(src, callback):
    """A SUBSCRIBE that reads the answer's head only (an old daemon keeps the connection while
    it sends the initial event)."""
    s = socket.create_connection((GW, 8080), timeout=5, source_address=(src, 0))
    s.sendall(("SUBSCRIBE /WANIPConnection HTTP/1.1\r\nHOST: %s:8080\r\nCALLBACK: <%s>\r\n"
               "NT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n" % (GW, callback)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        b = s.recv(4096)
        if not b:
            break
        data += b
    s.close()
    m = re.search(rb"SID: (\S+)", data)
    return m.group(1).decode() if m else None


def timed_exchange(request, source=None):
    """Seconds to the complete answer (head and Content-Length bytes) and to the daemon's close;
    LIMIT for what did not come in time."""
    s = socket.create_connection((GW, 8080), timeout=LIMIT, source_address=(source, 0) if source
                                 else None)
    t0 = time.perf_counter()
    s.sendall(request)
    data, answered, closed = b"", LIMIT, LIMIT
    deadline = t0 + LIMIT
    while time.perf_counter() < deadline:
        s.settimeout(max(0.001, deadline - time.perf_counter()))
        try:
            b = s.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not b:
            closed = time.perf_counter() - t0
            break
        data += b
        head, sep, body = data.partition(b"\r\n\r\n")
        m = re.search(rb"CONTENT-LENGTH: (\d+)", head, re.I)
        if sep and answered == LIMIT and (m is None or len(body) >= int(m.group(1))):
            answered = time.perf_counter() - t0
    s.close()
    if closed < LIMIT and answered == LIMIT and data:
        answered = closed
    return answered, closed, data


def served(source):
    try:
        return cp.http_raw(GW, b"GET /DeviceInfo.xml HTTP/1.1\r\n\r\n", timeout=6,
                           source=source).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def desc_while_held(rounds):
    """Median and worst seconds for the second host's /desc.xml with 64 idle connections from
    the first."""
    times = []
    for _ in range(rounds):
        idle = []
        for _ in range(64):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((GW, 8080))
            idle.append(s)
        time.sleep(0.05)  # the daemon takes them before the second host comes
        _, closed, data = timed_exchange(b"GET /desc.xml HTTP/1.1\r\nHost: gw\r\n\r\n",
                                         net.CP2_LAN)
        times.append(closed if b"InternetGatewayDevice" in data else LIMIT)
        for s in idle:
            s.close()
        sandbox.wait_for(lambda: served(net.CP_LAN), 15, "the idle connections to go")
    times.sort()
    return times[len(times) // 2], times[-1]


def add_mapping_with_silent_subscribers(rounds):
    """Median seconds to the answer and to the close of an authenticated AddPortMapping with
    100 black-holed subscribers of WANIPConnection."""
    holes = [BlackHole(ip) for ip in SOURCES]
    try:
        n = 0
        for hole, ip in zip(holes, SOURCES):
            for _ in range(8):
                if n == 100:
                    break
                if subscribe(ip, "http://%s:%d/ev" % (ip, hole.port)):
                    n += 1
        answered, closed = [], []
        for i in range(rounds):
            args = [("NewRemoteHost", ""), ("NewExternalPort", str(7000 + i)),
                    ("NewProtocol", "TCP"), ("NewInternalPort", str(7000 + i)),
                    ("NewInternalClient", net.CP_LAN), ("NewEnabled", "1"),
                    ("NewLeaseDuration", "0"), ("NewPortMappingDescription", "bench")]
            head, _ = cp.split_response(cp.soap_request(GW, "WANIPConnection", "AddPortMapping",
                                                        args))
            auth = cp.digest_authorization(head, USER, PASSWORD, "/upnp/service/WANIPConnection")
            body = cp.envelope("WANIPConnection", "AddPortMapping", args)
            req = ("POST /upnp/service/WANIPConnection HTTP/1.1\r\nHost: %s:8080\r\nContent-Type: "
                   "text/xml\r\nSOAPACTION: \"urn:dslforum-org:service:WANIPConnection:1#"
                   "AddPortMapping\"\r\nContent-Length: %d\r\nAuthorization: %s\r\n\r\n%s"
                   % (GW, len(body), auth, body)).encode()
            a, c, data = timed_exchange(req)
            if not data.startswith(b"HTTP/1.1 200 "):
                raise RuntimeError("AddPortMapping refused: %r" % data[:300])
            answered.append(a)
            closed.append(c)
            if c >= LIMIT:
                break  # the old daemon holds the thread for minutes: one round tells it
        answered.sort()
        closed.sort()
        return n, answered[len(answered) // 2], closed[len(closed) // 2]
    finally:
        for h in holes:
            h.close()


def spoofed_search():
    """Answers (datagrams, bytes) to one ssdp:all search from outside the LAN subnet that arrives
    on the LAN interface, routed back so that any answer is seen."""
    with net.foreign_source("172.16.5.5") as src:
        got = cp.msearch("ssdp:all", src, 1, wait=1.0)
    return len(got), sum(len(g) for g in got)


def measure(binary, prefix, scratch, name, rounds):
    db = os.path.join(scratch, name + ".db")
    net.seed_store(os.path.join(prefix, "bin", "cfstore"),
                   os.path.join(prefix, "share", "cfstore", "defaults"), db,
                   [("0x00300007", "text", PASSWORD), ("0x00010003", "u32", "64")])
    d = net.Daemon(binary, db, os.path.join(scratch, "stubs"), os.path.join(scratch, name + ".out"))
    try:
        assert d.wait_listening(), d.output()
        desc = desc_while_held(rounds)
        subs = add_mapping_with_silent_subscribers(rounds)
        ssdp = spoofed_search()
    finally:
        d.stop()
    return desc, subs, ssdp


def ms(s):
    return ">= %.0f s (held)" % LIMIT if s >= LIMIT else "%.1f ms" % (s * 1e3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--baseline", help="another KervUPnP binary, measured the same way first")
    ap.add_argument("--rounds", type=int, default=5)
    a = ap.parse_args()
    prefix = os.path.abspath(a.prefix)
    sandbox.prepare()
    net.build()
    scratch = os.environ["GATEWAY_TEST_SCRATCH"]
    net.make_stubs(os.path.join(scratch, "stubs"), os.path.join(scratch, "tools.log"))
    net.install_scpds(os.path.join(prefix, "share", "kervupnp", "xml"))
    for ip in SOURCES:
        net.sh("ip", "addr", "add", ip + "/24", "dev", "cp0")
    runs = []
    if a.baseline:
        runs.append(("baseline", os.path.abspath(a.baseline)))
    runs.append(("this build", os.path.join(prefix, "sbin", "KervUPnP")))
    got = {}
    with net.second_host():
        for name, binary in runs:
            (desc_p50, desc_max), (n, add_answer, add_close), (dgrams, size) = measure(
                binary, prefix, scratch, name.replace(" ", "_"), a.rounds)
            got[name] = (desc_p50, add_close, dgrams, size)
            print("== %s: GET /desc.xml from a second host while one holds 64 idle connections: "
                  "median %s, worst %s (%d rounds)" % (name, ms(desc_p50), ms(desc_max), a.rounds))
            print("   AddPortMapping with %d subscribers whose callbacks drop SYNs: answer %s, "
                  "connection closed %s (median)" % (n, ms(add_answer), ms(add_close)))
            print("   ssdp:all search from a spoofed source outside the LAN subnet: %d answers, "
                  "%d bytes" % (dgrams, size), flush=True)
    ours = got["this build"]
    base = got.get("baseline")
    harness.row("KervUPnP GET /desc.xml, one host holding 64 connections", "< 50 ms", ms(ours[0]),
                "baseline %s" % ms(base[0]) if base else "")
    harness.row("KervUPnP AddPortMapping, 100 silent subscribers", "< 50 ms", ms(ours[1]),
                "baseline %s" % ms(base[1]) if base else "")
    harness.row("KervUPnP answers to a spoofed-source ssdp:all search", "0",
                "%d (%d bytes)" % (ours[2], ours[3]),
                "baseline %d (%d bytes)" % (base[2], base[3]) if base else "")


if __name__ == "__main__":
    main()
