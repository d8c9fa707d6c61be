"""What the scenario benchmarks share: the private namespaces, a fresh configuration and store for
the agent, starting and stopping it, its memory and threads, a Digest connection request, and the
summary table that scripts/bench.sh prints at the end.

The system tests' modules (sandbox, acs, certs, fileserver) come from tests/system.
"""
import hashlib
import os
import re
import signal
import socket
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "system"))
import sandbox  # noqa: E402

CONF = "/etc/Caldrix/conf/"
STORE = "/var/lib/cfstore/cfstore.db"
CR_PORT, CR_USER, CR_PASSWORD = 30005, "acs", "changeme-cr"


def enter():
    """Private mount and network namespaces with their own /etc, /var and loopback."""
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = STORE


def rss_kib(pid, field="VmRSS:"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return -1


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def fresh_state(prefix, server, periodic=False, ca=None, stun=None, model="param.xml"):
    """Empty configuration directory and store, the installed model (with `ca` as its ca_cert),
    the factory settings, the ACS URL of `server`, periodic informs every second or off, and a
    stun.conf with the client on or off when `stun` is given."""
    for d in (CONF, os.path.dirname(STORE)):
        for name in os.listdir(d):
            os.unlink(os.path.join(d, name))
    with open(os.path.join(prefix, "share", "caldrix", model)) as f:
        text = f.read()
    if ca:
        text = text.replace("  </functions>", f'    <ca_cert name="{ca}"/>\n  </functions>', 1)
    with open(CONF + "param.xml", "w") as f:
        f.write(text)
    cfstore = os.path.join(prefix, "bin", "cfstore")
    subprocess.run([cfstore, "load", os.path.join(prefix, "share", "cfstore", "defaults")], check=True)
    subprocess.run([cfstore, "set", "0x00300005", server.url], check=True)
    subprocess.run([cfstore, "set", "0x00300020", "1" if periodic else "0", "--as", "u32"], check=True)
    subprocess.run([cfstore, "set", "0x00300021", "1", "--as", "u32"], check=True)
    if stun is not None:
        lines = ["", "10", "1" if stun else "0", "127.0.0.1", "3478", "", "", "10", "10", "0", "3",
                 "2", "30", "50001"]
        fd = os.open(CONF + "stun.conf", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("\n".join(lines) + "\n")


def start_agent(prefix):
    return subprocess.Popen([os.path.join(prefix, "sbin", "Caldrix"), "-F", CONF, "-M", "3"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(10)


def sessions_ended(n):
    """A wait_for predicate: the ACS has ended at least n sessions with its 204."""
    return lambda a: sum(1 for m in a.messages if m.reply_status == 204) >= n


def _md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def _exchange(sock, request):
    sock.sendall(request.encode())
    data = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            return data.decode("latin-1")
        data += chunk


def connection_request():
    """One Digest connection request with the reference gateway's credentials, as curl --digest
    makes it (a 401, then the answer on a new connection); the final status, 0 for none."""
    with socket.create_connection(("127.0.0.1", CR_PORT), timeout=10) as s:
        challenge = _exchange(s, "GET /0 HTTP/1.1\r\nHost: gw\r\n\r\n")
    found = re.search(r'nonce="([^"]+)"', challenge)
    if not found:
        return 0
    nonce, cnonce, nc = found.group(1), "0a4f113b", "00000001"
    ha1 = _md5(f"{CR_USER}:DigAuth:{CR_PASSWORD}")
    resp = _md5(f"{ha1}:{nonce}:{nc}:{cnonce}:auth:{_md5('GET:/0')}")
    auth = (f'Digest username="{CR_USER}", realm="DigAuth", nonce="{nonce}", uri="/0", '
            f'algorithm=MD5, response="{resp}", qop=auth, nc={nc}, cnonce="{cnonce}"')
    with socket.create_connection(("127.0.0.1", CR_PORT), timeout=10) as s:
        answer = _exchange(s, f"GET /0 HTTP/1.1\r\nHost: gw\r\nAuthorization: {auth}\r\n\r\n")
    return int(answer.split()[1]) if answer else 0


def wait_listening(port=CR_PORT):
    sandbox.wait_for(lambda: sandbox.listening(port), what=f"a server on port {port}")


def row(figure, goal, value, peer=""):
    """One line of the summary table: printed now, and kept for scripts/bench.sh when it set
    BENCH_TABLE. `peer` is the ratio to the peer measured in the same run, if there is one."""
    line = "\t".join(str(x) for x in (figure, goal, value, peer))
    print(f"table: {figure}: {value} (goal {goal}){' ' + peer if peer else ''}", flush=True)
    path = os.environ.get("BENCH_TABLE")
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")


def print_table(path):
    """The rows kept in `path`, as one aligned table."""
    rows = [("figure", "goal", "value", "peer, same run")]
    with open(path) as f:
        rows += [tuple((line.rstrip("\n").split("\t") + ["", "", "", ""])[:4]) for line in f if line.strip()]
    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    for n, r in enumerate(rows):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")


if __name__ == "__main__":
    print_table(sys.argv[1])
