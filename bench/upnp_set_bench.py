"""KervUPnP write path: Digest-protected SetDomainName actions per second from 4 concurrent
clients on the LAN, beside the store's own write rate (the same item written through
libcfstore by 4 processes) measured in the same run.
Usage: upnp_set_bench.py PREFIX [--seconds S] [--clients N]"""
import argparse
import ctypes
import hashlib
import multiprocessing
import os
import re
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "lan_daemon"))
import sandbox  # noqa: E402

sandbox.enter()

import upnp_cp as cp  # noqa: E402
import upnp_net as net  # noqa: E402

PASSWORD = "bench-config-pw"
PATH = "/upnp/service/LANHostConfigManagement"


def exchange(req):
    s = socket.create_connection((net.GW_LAN, 8080), timeout=5)
    s.sendall(req)
    data = b""
    while True:
        b = s.recv(8192)
        if not b:
            break
        data += b
    s.close()
    return data


def request(body, auth=None):
    head = ("POST %s HTTP/1.1\r\nHost: %s:8080\r\nContent-Type: text/xml\r\nSOAPACTION: "
            "\"urn:dslforum-org:service:LANHostConfigManagement:1#SetDomainName\"\r\n"
            "Content-Length: %d\r\nConnection: close\r\n" % (PATH, net.GW_LAN, len(body)))
    if auth:
        head += "Authorization: %s\r\n" % auth
    return (head + "\r\n" + body).encode()


def set_worker(args):
    wid, seconds = args
    n = errors = 0
    nonce = realm = None
    nc = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        body = cp.envelope("LANHostConfigManagement", "SetDomainName",
                           [("NewDomainName", "w%d-%d.lan" % (wid, n))])
        if nonce is None:
            head = exchange(request(body)).decode(errors="replace")
            realm = re.search(r'realm="([^"]*)"', head).group(1)
            nonce = re.search(r'nonce="([^"]*)"', head).group(1)
            nc = 0
        nc += 1
        cnonce = os.urandom(8).hex()
        ha1 = hashlib.md5(("dslf-config:%s:%s" % (realm, PASSWORD)).encode()).hexdigest()
        ha2 = hashlib.md5(("POST:%s" % PATH).encode()).hexdigest()
        resp = hashlib.md5(("%s:%s:%08x:%s:auth:%s" % (ha1, nonce, nc, cnonce, ha2)).encode()).hexdigest()
        auth = ('Digest username="dslf-config", realm="%s", nonce="%s", uri="%s", qop=auth, '
                'nc=%08x, cnonce="%s", response="%s", algorithm=MD5'
                % (realm, nonce, PATH, nc, cnonce, resp))
        try:
            data = exchange(request(body, auth))
        except OSError:
            errors += 1
            continue
        if data.startswith(b"HTTP/1.1 200"):
            n += 1
        else:
            errors += 1
            nonce = None  # stale or refused: take a fresh challenge
    return n, errors


def store_worker(args):
    lib, db, seconds = args
    os.environ["CFSTORE_PATH"] = db
    cf = ctypes.CDLL(lib)
    h = cf.open_cfstore(0, 0)
    n = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        v = ("s%d.lan" % n).encode()
        if cf.write_cfstore(h, 0x30005, v, len(v), 0) == 0:
            n += 1
    cf.close_cfstore(h)
    return n, 0


def run(pool_fn, args_list):
    start = time.monotonic()
    with multiprocessing.Pool(len(args_list)) as pool:
        results = pool.map(pool_fn, args_list)
    took = time.monotonic() - start
    return sum(r[0] for r in results) / took, sum(r[1] for r in results)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--clients", type=int, default=4)
    a = ap.parse_args()
    prefix = os.path.abspath(a.prefix)
    sandbox.prepare()
    net.build()
    scratch = os.environ["GATEWAY_TEST_SCRATCH"]
    db = os.path.join(scratch, "store.db")
    stubs = os.path.join(scratch, "stubs")
    net.make_stubs(stubs, os.path.join(scratch, "tools.log"))
    net.seed_store(os.path.join(prefix, "bin", "cfstore"),
                   os.path.join(prefix, "share", "cfstore", "defaults"), db,
                   [("0x00300007", "text", PASSWORD)])
    net.install_scpds(os.path.join(prefix, "share", "kervupnp", "xml"))
    daemon = net.Daemon(os.path.join(prefix, "sbin", "KervUPnP"), db, stubs,
                        os.path.join(scratch, "d.out"))
    try:
        if not daemon.wait_listening():
            sys.exit("KervUPnP did not start:\n" + daemon.output())
        actions, errors = run(set_worker, [(i, a.seconds) for i in range(a.clients)])
        writes, _ = run(store_worker, [(os.path.join(prefix, "lib", "libcfstore.so"), db, a.seconds)
                                       for _ in range(a.clients)])
    finally:
        daemon.stop()
    print("SetDomainName with Digest, %d clients: %.0f actions/s (%d failed)"
          % (a.clients, actions, errors))
    print("cfstore writes of the same item, %d processes: %.0f writes/s" % (a.clients, writes))
    print("ratio actions/store writes: %.3f" % (actions / writes if writes else 0.0))


if __name__ == "__main__":
    main()
