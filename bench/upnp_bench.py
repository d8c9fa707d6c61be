"""KervUPnP benchmarks in network namespaces: GetExternalIPAddress answers per second with 1, 4
and 16 concurrent clients (beside miniupnpd answering its own, when it is installed), latency of
the widest answer (WANPPPConnection GetInfo), resident memory over 100,000 requests, memory and
threads under 1000 idle connections, and SSDP answer times.
Usage: upnp_bench.py PREFIX [--seconds S] [--requests N]"""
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
import harness  # noqa: E402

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


# Each client process has a LAN address of its own: the daemon serves at most 8 connections of
# one source at a time and resets the rest.
CLIENT_ADDRS = ["192.168.1.%d" % (100 + i) for i in range(16)]


def worker(args):
    port, req, seconds, expect, source = args
    n = errors = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            s = socket.create_connection((net.GW_LAN, port), timeout=5,
                                         source_address=(source, 0))
            s.sendall(req)
            data = b""
            # Read to the daemon's close: had the client closed first, its ports would pile up
            # in TIME_WAIT and later connects (the latency figures) would slow down.
            while True:
                b = s.recv(8192)
                if not b:
                    break
                data += b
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
        res = pool.map(worker, [(port, req, seconds, expect, CLIENT_ADDRS[i])
                                for i in range(clients)])
        dt = time.monotonic() - t0
    ok = sum(r[0] for r in res)
    return ok / dt, sum(r[1] for r in res)


def latency(port, req, expect, count):
    """Sequential requests on fresh connections: sorted answer times in seconds."""
    times = []
    for _ in range(count):
        t0 = time.perf_counter()
        s = socket.create_connection((net.GW_LAN, port), timeout=5)
        s.sendall(req)
        data = b""
        while True:
            b = s.recv(16384)
            if not b:
                break
            data += b
            if expect in data:
                break
        times.append(time.perf_counter() - t0)
        while s.recv(16384):  # to the daemon's close, so no TIME_WAIT is left on this side
            pass
        s.close()
        if expect not in data:
            raise RuntimeError("unexpected answer: %r" % data[:300])
    return sorted(times)


def count_worker(args):
    port, req, count, expect = args
    errors = 0
    for _ in range(count):
        try:
            s = socket.create_connection((net.GW_LAN, port), timeout=5)
            s.sendall(req)
            data = b""
            while expect not in data:
                b = s.recv(8192)
                if not b:
                    break
                data += b
            s.close()
            if expect not in data:
                errors += 1
        except OSError:
            errors += 1
    return errors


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
    ap.add_argument("--requests", type=int, default=100000)
    a = ap.parse_args()
    prefix = os.path.abspath(a.prefix)
    sandbox.prepare()
    net.build()
    for ip in CLIENT_ADDRS:
        net.sh("ip", "addr", "add", ip + "/24", "dev", "cp0")
    scratch = os.environ["GATEWAY_TEST_SCRATCH"]
    db = os.path.join(scratch, "db")
    net.make_stubs(os.path.join(scratch, "stubs"), os.path.join(scratch, "tools.log"))
    net.seed_store(os.path.join(prefix, "bin", "cfstore"),
                   os.path.join(prefix, "share", "cfstore", "defaults"), db,
                   [("0x80010002", "ip", "10.0.0.2"), ("0x00010003", "u32", "64"),
                    ("0x80010007", "u32", "2"), ("0x80410017", "text", "1024"),
                    ("0x80410018", "text", "8192"), ("0x00040100", "text", "user@isp"),
                    ("0x00040600", "text", "isp"), ("0x80040100", "u32", "3600"),
                    ("0x80040200", "ip", "198.51.100.9"), ("0x80040500", "ip", "9.9.9.9"),
                    ("0x80040600", "ip", "1.1.1.1"), ("0x00040D00", "u32", "2")])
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
        for clients in (1, 4, 16):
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
            harness.row("KervUPnP GetExternalIPAddress/s, %d client%s" % (clients, "s" if clients > 1 else ""),
                        ">= 1.0x miniupnpd", "%.0f/s" % r1,
                        "%.2fx miniupnpd" % (r1 / r2) if mini_pid is not None and r2 else "")

        info = request_bytes("/upnp/service/WANPPPConnection",
                             "urn:dslforum-org:service:WANPPPConnection:1#GetInfo",
                             "urn:dslforum-org:service:WANPPPConnection:1", "GetInfo")
        t = latency(8080, info, b"</s:Envelope>", 20)  # warm-up
        t = latency(8080, info, b"</s:Envelope>", 1000)
        print("== WANPPPConnection GetInfo (34 elements, 15 store reads), 1000 sequential requests: "
              "p50 %.2f ms, p90 %.2f ms, p99 %.2f ms (target p50 < 2 ms)"
              % (t[500] * 1e3, t[900] * 1e3, t[990] * 1e3), flush=True)
        # Where the single-client time goes: the same exchange without a store read.
        link = request_bytes("/upnp/service/WANEthernetLinkConfig",
                             "urn:dslforum-org:service:WANEthernetLinkConfig:1#GetEthernetLinkStatus",
                             "urn:dslforum-org:service:WANEthernetLinkConfig:1",
                             "GetEthernetLinkStatus")
        t1 = latency(8080, ours, b"</s:Envelope>", 1000)
        t3 = latency(8080, link, b"</s:Envelope>", 1000)
        line = ("   p50 of 1000 sequential requests: KervUPnP GetExternalIPAddress %.3f ms, "
                "GetEthernetLinkStatus (no store read) %.3f ms" % (t1[500] * 1e3, t3[500] * 1e3))
        if mini_pid is not None:
            t2 = latency(5000, theirs, b"</s:Envelope>", 1000)
            line += ", miniupnpd GetExternalIPAddress %.3f ms" % (t2[500] * 1e3)
        print(line, flush=True)

        # Resident memory over many requests: a mix of the widest answer, the port-mapping table
        # and the plain Get, from 4 clients; sampled every tenth of the run.
        pid = d.proc.pid
        pm = request_bytes("/upnp/service/WANIPConnection",
                           "urn:dslforum-org:service:WANIPConnection:1#GetPortMappingNumberOfEntries",
                           "urn:dslforum-org:service:WANIPConnection:1",
                           "GetPortMappingNumberOfEntries")
        samples = [proc_status(pid)["VmRSS"]]
        errors = 0
        step = a.requests // 10
        t0 = time.monotonic()
        with multiprocessing.Pool(4) as pool:
            for i in range(10):
                reqs = [info, pm, ours, info]
                errors += sum(pool.map(count_worker,
                                       [(8080, r, step // 4, b"</s:Envelope>") for r in reqs]))
                samples.append(proc_status(pid)["VmRSS"])
        dt = time.monotonic() - t0
        print("== resident memory over %d requests (%.0f/s, %d errors), every %d: %s"
              % (step * 10, step * 10 / dt, errors, step, ", ".join(samples)), flush=True)

        before = proc_status(pid)
        socks = []
        for _ in range(1000):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((net.GW_LAN, 8080))
            socks.append(s)
        time.sleep(1.0)
        during = proc_status(pid)
        print("== 1000 idle connections from one host: RSS %s -> %s, threads %s -> %s (8 are "
              "served at a time, the rest reset at accept)" % (before["VmRSS"], during["VmRSS"],
                                                              before["Threads"], during["Threads"]))
        for s in socks:
            s.close()
        time.sleep(2)  # past the daemon's 1 s head limit: every connection has been dropped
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
