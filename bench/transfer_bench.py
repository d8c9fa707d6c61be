"""Download throughput of the agent against curl, from lighttpd on loopback, in private
namespaces: an 8,000,000-byte file (the largest Download the agent takes) fetched by the
agent's exchange (transfer_probe) and by `curl -o` into the same directory, alternately, in
the same run, over HTTP and over HTTPS (lighttpd with mod_openssl, a test CA). Prints the
medians, the throughput ratio (target >= 0.8), the growth of the agent's anonymous resident
memory across a fetch (target < 1 MiB) and its peak RSS.

Use: transfer_bench.py PROBE [--runs N], PROBE the built bench/transfer_probe.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "system"))
import certs  # noqa: E402
import fileserver  # noqa: E402
import sandbox  # noqa: E402
import harness  # noqa: E402

SIZE = 8000000


def series(a, work, url, curl_extra, probe_extra):
    agent, curl, growth, peak = [], [], [], []
    for _ in range(a.runs):
        out = subprocess.run([a.probe, url, str(SIZE), "1", *probe_extra], check=True,
                             capture_output=True, text=True).stdout
        fig = dict(line.split() for line in out.splitlines())
        agent.append(float(fig["agent_seconds"]))
        growth.append(int(fig["anon_growth_kib"]))
        peak.append(int(fig["peak_rss_kib"]))
        target = os.path.join(work, "curl.out")
        t = subprocess.run(["curl", "-s", *curl_extra, "-o", target, "-w", "%{time_total}", url],
                           check=True, capture_output=True, text=True).stdout
        curl.append(float(t))
        os.unlink(target)
    return agent, curl, growth, peak


def report(label, a, agent, curl, growth, peak):
    ta, tc = statistics.median(agent), statistics.median(curl)
    print(f"{label} download of {SIZE} bytes, median of {a.runs}: agent {ta * 1000:.1f} ms "
          f"({SIZE / ta / 1e6:.0f} MB/s), curl -o {tc * 1000:.1f} ms ({SIZE / tc / 1e6:.0f} MB/s)")
    print(f"{label} throughput ratio agent/curl: {tc / ta:.2f} (target >= 0.8)")
    print(f"{label} anonymous RSS growth across a fetch: {max(growth)} KiB (target < 1024 KiB)")
    print(f"{label} peak RSS of the fetching process: {max(peak)} KiB")
    harness.row(f"{label} download of {SIZE} bytes", ">= 0.8x curl", f"{SIZE / ta / 1e6:.0f} MB/s",
                f"{tc / ta:.2f}x curl -o")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("--runs", type=int, default=9)
    a = ap.parse_args()
    sandbox.enter()
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix="transfer-bench-")
    os.environ["TMPDIR"] = work
    made = certs.make(os.path.join(work, "certs"))
    data = os.urandom(SIZE)
    with fileserver.Lighttpd(os.path.join(work, "www-root")) as files:
        url = files.put("files/big.bin", data)
        plain = series(a, work, url, [], [])
    with fileserver.Lighttpd(os.path.join(work, "www-tls"), tls=made["server"]) as files:
        url = files.put("files/big.bin", data)
        tls = series(a, work, url, ["--cacert", made["ca"]], [made["ca"]])
    shutil.rmtree(work, ignore_errors=True)
    report("HTTP", a, *plain)
    report("HTTPS", a, *tls)


if __name__ == "__main__":
    main()
