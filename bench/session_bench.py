"""Scenario benchmark of Caldrix against the scripted ACS on loopback, in private namespaces.

Measures (medians over the runs): the time from starting the program to the Inform's arrival
at the ACS, the time of a whole boot session (Inform to the ACS's final 204) and of the
connection-request session after it, with the ACS on 127.0.0.1, on ::1 and over HTTPS (a test
CA; the second session resumes the TLS session) in turns, the agent's RssAnon after the boot
session, and the resident
memory of the agent over many back-to-back periodic sessions, which must stay flat.

Use: session_bench.py PREFIX [--runs N] [--sessions N], PREFIX an installed tree (cmake --install).
Sessions follow each other as fast as the agent allows: a periodic inform every second, and each
session's orderly teardown takes about two seconds, so --sessions 1000 takes about 35 minutes.
"""
import argparse
import os
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "system"))
import acs  # noqa: E402
import certs  # noqa: E402
import sandbox  # noqa: E402

CONF = "/etc/Caldrix/conf/"


def rss_kib(pid, field="VmRSS:"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return -1


def fresh_state(prefix, server, periodic, ca=None):
    for d in (CONF, "/var/lib/cfstore/"):
        for name in os.listdir(d):
            os.unlink(os.path.join(d, name))
    with open(os.path.join(prefix, "share", "caldrix", "param.xml")) as f:
        model = f.read()
    if ca:
        model = model.replace("  </functions>", f'    <ca_cert name="{ca}"/>\n  </functions>', 1)
    with open(CONF + "param.xml", "w") as f:
        f.write(model)
    cfstore = os.path.join(prefix, "bin", "cfstore")
    subprocess.run([cfstore, "load", os.path.join(prefix, "share", "cfstore", "defaults")], check=True)
    subprocess.run([cfstore, "set", "0x00300005", server.url], check=True)
    subprocess.run([cfstore, "set", "0x00300020", "1" if periodic else "0", "--as", "u32"], check=True)
    subprocess.run([cfstore, "set", "0x00300021", "1", "--as", "u32"], check=True)


def ssl_context(made):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*made["server"])
    return ctx


def connection_request():
    """A Digest connection request with the reference gateway's credentials, retried while the
    server is starting."""
    for _ in range(50):
        p = subprocess.run(["curl", "-s", "-m", "5", "-o", "/dev/null", "-w", "%{http_code}",
                            "--digest", "-u", "acs:changeme-cr", "http://127.0.0.1:30005/0"],
                           capture_output=True, text=True)
        if p.stdout == "200":
            return
        time.sleep(0.1)
    raise RuntimeError("no connection request accepted")


def start_agent(prefix):
    return subprocess.Popen([os.path.join(prefix, "sbin", "Caldrix"), "-F", CONF, "-M", "3"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--sessions", type=int, default=1000)
    ap.add_argument("--no-soak", action="store_true", help="only the start and boot-session times")
    args = ap.parse_args()
    prefix = os.path.abspath(args.prefix)
    sandbox.enter()
    sandbox.prepare()
    os.environ["CFSTORE_PATH"] = "/var/lib/cfstore/cfstore.db"

    # The kinds of run take turns, so all meet the same machine load. Each boot session is
    # followed by a connection-request session: under TLS it resumes the kept session.
    made = certs.make("/run/bench-certs")
    kinds = {"IPv4": ("127.0.0.1", None), "IPv6": ("::1", None),
             "HTTPS": ("127.0.0.1", ssl_context(made))}
    to_inform = {k: [] for k in kinds}
    session = {k: [] for k in kinds}
    second = {k: [] for k in kinds}
    anon = {k: [] for k in kinds}
    resumed = []
    for _ in range(args.runs):
        for kind, (host, tls) in kinds.items():
            with acs.ACS(validate=False, host=host, tls=tls) as server:
                fresh_state(prefix, server, periodic=False, ca=made["ca"] if tls else None)
                t0 = time.monotonic()
                agent = start_agent(prefix)
                ends = lambda n: lambda a: sum(1 for m in a.messages if m.reply_status == 204) >= n
                server.wait_for(ends(1), timeout=30)
                msgs = list(server.messages)
                to_inform[kind].append(msgs[0].monotonic - t0)
                session[kind].append(msgs[-1].monotonic - msgs[0].monotonic)
                anon[kind].append(rss_kib(agent.pid, "RssAnon:"))
                connection_request()
                server.wait_for(ends(2), timeout=30)
                later = server.messages[len(msgs):]
                second[kind].append(later[-1].monotonic - later[0].monotonic)
                if tls:
                    resumed.append(server.tls_resumed[-1])
                stop(agent)
    ms = lambda v: statistics.median(v) * 1000
    for kind, (host, _) in kinds.items():
        t, b, c = to_inform[kind], session[kind], second[kind]
        print(f"{kind} ({host}) start to Inform at the ACS: median {ms(t):.1f} ms "
              f"(min {min(t) * 1000:.1f}, max {max(t) * 1000:.1f}) over {args.runs} starts")
        print(f"{kind} ({host}) boot session, Inform to final answer: median {ms(b):.2f} ms "
              f"(min {min(b) * 1000:.2f}, max {max(b) * 1000:.2f})")
        print(f"{kind} ({host}) connection-request session after it: median {ms(c):.2f} ms; "
              f"agent RssAnon after the boot session: median {statistics.median(anon[kind])} KiB")
    print(f"boot session IPv6 / IPv4: {ms(session['IPv6']) / ms(session['IPv4']):.2f}; "
          f"start to Inform IPv6 / IPv4: {ms(to_inform['IPv6']) / ms(to_inform['IPv4']):.2f}")
    print(f"HTTPS / HTTP: boot session (full handshake) {ms(session['HTTPS']) / ms(session['IPv4']):.2f}, "
          f"start to Inform {ms(to_inform['HTTPS']) / ms(to_inform['IPv4']):.2f}, next session "
          f"(resumed in {sum(resumed)} of {len(resumed)}) {ms(second['HTTPS']) / ms(second['IPv4']):.2f}; "
          f"RssAnon added by TLS: {statistics.median(anon['HTTPS']) - statistics.median(anon['IPv4'])} KiB "
          f"(goal < 512)")

    if args.no_soak:
        return
    with acs.ACS(validate=False) as server:
        fresh_state(prefix, server, periodic=True)
        agent = start_agent(prefix)
        marks = sorted({10, 100, args.sessions // 2, args.sessions} | set(range(200, args.sessions, 200)))
        samples = []
        for n in marks:
            if n > args.sessions:
                continue
            server.wait_for(lambda a: sum(1 for m in a.messages if m.reply_status == 204) >= n,
                            timeout=n * 3 + 30, what=f"{n} sessions")
            samples.append((n, rss_kib(agent.pid)))
            print(f"after {n:5d} sessions: VmRSS {samples[-1][1]} KiB", flush=True)
        stop(agent)
    growth = samples[-1][1] - samples[1][1] if len(samples) > 1 else 0
    print(f"resident memory from session {samples[1][0]} to {samples[-1][0]}: {growth:+d} KiB")


if __name__ == "__main__":
    main()
