"""KervUPnP benchmarks in network namespaces: GetExternalIPAddress answers per second with 1, 8
and 32 concurrent clients (beside miniupnpd answering its own, when it is installed), memory and
threads under 1000 idle connections, and SSDP answer times.
Usage: upnp_bench.py PREFIX [--seconds S]"""
import argparse
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "lan_daemon"))
import sandbox  # noqa: E402

sandbox.enter()

import upnp_cp as cp  # noqa: E402
import upnp_net as net  # noqa: E402


def request_bytes(path, soapaction, urn, action):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%s xmlns:u="%s">'
            '</u:%s></s:Body></s:Envelope>' % (action, urn, action))
    return ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: text/xml\r\nSOAPACTION: \"%s\"\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n%s"
            % (path, net.GW_LAN, 0, soapaction, len(body), body)).encode()


def worker(args):
    port, req, seconds, expect = args
    n = errors = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            s = socket.create_connection((net.GW_LAN, port), timeout=5)
            s.sendall(req)
            data = b""
            while True:
                b = s.recv(8192)
                if not b:
                    break
                data += b
                if expect in data and b"Envelope>" in data:
                    break
            s.close()
            if expect in data:
                n += 1
            else:
                errors += 1
        except OSError:
            errors += 1
    return n, errors


def rate(port, req, expect, clients, seconds):
    with multiprocessing.Pool(clients) as pool:
        t0 = time.monotonic()
        res = pool.map(worker, [(port, req, seconds, expect)] * clients)
        dt = time.monotonic() - t0
    ok = sum(r[0] for r in res)
    return ok / dt, sum(r[1] for r in res)


def proc_status(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            k, _, v = line.partition(":")
            out[k] = v.strip()
    return out


def start_miniupnpd(scratch):
    exe = shutil.which("miniupnpd")
    if not exe:
        return None, "miniupnpd not installed"
    conf = os.path.join(scratch, "miniupnpd.conf")
    with open(conf, "w") as f:
        f.write("ext_ifname=wan0\nlistening_ip=lan0\nhttp_port=5000\nenable_natpmp=no\n"
                "enable_upnp=yes\nsecure_mode=no\nsystem_uptime=yes\nuuid=00000000-0000-0000-"
                "0000-000000000001\nallow 1024-65535 192.168.1.0/24 1024-65535\ndeny 0-65535 "
                "0.0.0.0/0 0-65535\n")
    pid = os.path.join(scratch, "miniupnpd.pid")
    r = subprocess.run(["ip", "netns", "exec", "gw", exe, "-f", conf, "-P", pid],
                       capture_output=True, text=True)
    try:
        sandbox.wait_for(lambda: os.path.exists(pid), 5, "miniupnpd")
    except AssertionError:
        return None, "miniupnpd did not start: " + (r.stdout + r.stderr)[-300:]
    return int(open(pid).read().split()[0]), ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--seconds", type=float, default=10.0)
    a = ap.parse_args()
    prefix = os.path.abspath(a.prefix)
    sandbox.prepare()
    net.build()
    scratch = os.environ["GATEWAY_TEST_SCRATCH"]
    db = os.path.join(scratch, "db")
    net.make_stubs(os.path.join(scratch, "stubs"), os.path.join(scratch, "tools.log"))
    net.seed_store(os.path.join(prefix, "bin", "cfstore"),
                   os.path.join(prefix, "share", "cfstore", "defaults"), db,
                   [("0x80010002", "ip", "10.0.0.2")])
    net.install_scpds(os.path.join(prefix, "share", "kervupnp", "xml"))
    d = net.Daemon(os.path.join(prefix, "sbin", "KervUPnP"), db, os.path.join(scratch, "stubs"),
                   os.path.join(scratch, "out"))
    assert d.wait_listening(), d.output()
    mini_pid, why = start_miniupnpd(scratch)

    try:
        ours = request_bytes("/upnp/service/WANIPConnection",
                             "urn:dslforum-org:service:WANIPConnection:1#GetExternalIPAddress",
                             "urn:dslforum-org:service:WANIPConnection:1", "GetExternalIPAddress")
        theirs = request_bytes("/ctl/IPConn",
                               "urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress",
                               "urn:schemas-upnp-org:service:WANIPConnection:1",
                               "GetExternalIPAddress")
        expect = b"<NewExternalIPAddress>10.0.0.2</NewExternalIPAddress>"
        print("== GetExternalIPAddress answers per second (median of 5 alternating rounds, %.0f s "
              "per daemon and figure; Python clients in processes on the same 2 cores)" % a.seconds)
        if mini_pid is None:
            print("   miniupnpd: not measured (%s)" % why)
        # The machine is shared: the two daemons are measured in alternation, five rounds each,
        # and the medians compared.
        for clients in (1, 8, 32):
            ours_r, theirs_r, e1, e2 = [], [], 0, 0
            for _ in range(5):
                r, e = rate(8080, ours, expect, clients, a.seconds / 5)
                ours_r.append(r)
                e1 += e
                if mini_pid is not None:
                    r, e = rate(5000, theirs, b"<NewExternalIPAddress>", clients, a.seconds / 5)
                    theirs_r.append(r)
                    e2 += e
            r1 = sorted(ours_r)[2]
            line = "   %2d clients: KervUPnP %8.0f/s (%d errors)" % (clients, r1, e1)
            if mini_pid is not None:
                r2 = sorted(theirs_r)[2]
                line += "   miniupnpd %8.0f/s (%d errors)   ratio %.2f" % (r2, e2, r1 / r2 if r2 else 0)
            print(line, flush=True)

        pid = d.proc.pid
        before = proc_status(pid)
        socks = []
        for _ in range(1000):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((net.GW_LAN, 8080))
            socks.append(s)
        time.sleep(1.0)
        during = proc_status(pid)
        print("== 1000 idle connections: RSS %s -> %s, threads %s -> %s (at most 64 connection "
              "threads; the rest wait in the backlog)" % (before["VmRSS"], during["VmRSS"],
                                                          before["Threads"], during["Threads"]))
        for s in socks:
            s.close()
        time.sleep(6)  # past the daemon's 5 s read limit: every connection has been dropped
        after = proc_status(pid)
        print("   after they close: RSS %s, threads %s (connection threads stay for the next "
              "requests)" % (after["VmRSS"], after["Threads"]))

        firsts, lasts = [], []
        for _ in range(10):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((net.CP_LAN, 0))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(net.CP_LAN))
            msg = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                   "MX: 1\r\nST: ssdp:all\r\n\r\n").encode()
            t0 = time.monotonic()
            s.sendto(msg, ("239.255.255.250", 1900))
            got, first = 0, None
            s.settimeout(1.0)
            while got < 43:
                try:
                    s.recvfrom(2048)
                except socket.timeout:
                    break
                got += 1
                if first is None:
                    first = time.monotonic() - t0
            last = time.monotonic() - t0
            s.close()
            if got == 43:
                firsts.append(first)
                lasts.append(last)
            time.sleep(0.05)
        firsts.sort()
        lasts.sort()
        if firsts:
            print("== SSDP ssdp:all (MX 1, 43 answers), median of %d: first answer %.2f ms, last "
                  "%.2f ms" % (len(firsts), firsts[len(firsts) // 2] * 1e3, lasts[len(lasts) // 2] * 1e3))
    finally:
        d.stop()
        if mini_pid is not None:
            os.kill(mini_pid, 15)


if __name__ == "__main__":
    main()
