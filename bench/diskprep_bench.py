"""diskprep against the file-system tools it drives, on a 256 MiB sparse loop-device disk.

    diskprep_bench.py PREFIX [--rounds N]

Inside private mount and network namespaces (the scenario tests' set-up, /dev/sdb on a loop
device with partitions 1 (200 MiB) and 2), alternately: `diskprep` (format) against
`mke2fs -j -m 0 -b 4096 /dev/sdb1`, and `diskprep check` against `e2fsck -y -C 0 /dev/sdb1`
on a file system marked unclean first, so both arms do the full check. diskprep's time is
taken from its start until its log shows "finish 100" (its 3-second display is not counted).
Prints the medians and their ratio, measured in the same run.
"""
import os
import signal
import statistics
import subprocess
import sys
import time

prefix = os.path.abspath(sys.argv[1])
top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 7
os.environ.setdefault("DISKPREP_BIN", os.path.join(prefix, "sbin", "diskprep"))
os.environ.setdefault("CFSTORE_BIN", os.path.join(prefix, "bin", "cfstore"))
os.environ.setdefault("DISKPREP_WORK", os.path.join(top, "build-bench", "diskprep-work"))
sys.path.insert(0, os.path.join(top, "tests", "diskprep"))
import scenarios as sc  # noqa: E402

BENCH = dict(name="bench", store={sc.PARTITION: 1, sc.DISK: "sdb", sc.KIND: 1, sc.CAP1: "32768"},
             disks={"sdb": dict(size=256, parts=[(1, 200, "83", "ext3"), (2, 50, "83", None)])})

# The platform tools as lean as a gateway's: the table is read by the real fdisk.
LEAN_FDISK = """#!/bin/sh
[ "$1" = "-l" ] && exec /usr/sbin/fdisk -l /dev/sdb
exit 1
"""


def timed_diskprep(env, args, log):
    start = time.monotonic()
    proc = subprocess.Popen([sc.DISKPREP, *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        if sc.read_file(log) == "finish 100":
            elapsed = time.monotonic() - start
            break
        if proc.poll() is not None:
            raise SystemExit(f"diskprep {' '.join(args)} ended with {proc.returncode} unfinished")
        time.sleep(0.001)
    proc.send_signal(signal.SIGTERM)  # skips the 3-second display
    proc.wait()
    return elapsed


def timed_direct(env, argv):
    start = time.monotonic()
    r = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    if r.returncode not in (0, 1):
        raise SystemExit(f"{argv[0]} failed with {r.returncode}")
    return elapsed


def unclean():
    sc.run_quiet("debugfs", "-w", "-R", "ssv state 0", "/dev/sdb1")


def child():
    sc.setup_namespace(BENCH)
    bindir = "/tmp/scratch/lean"
    os.makedirs(bindir)
    for name, text in [("fdisk", LEAN_FDISK), ("swapon", "#!/bin/sh\n"), ("swapoff", "#!/bin/sh\n")]:
        with open(os.path.join(bindir, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(bindir, name), 0o755)
    env = dict(os.environ, PATH=f"{bindir}:/usr/sbin:/usr/bin:/sbin:/bin")
    times = {k: [] for k in ("format", "mke2fs", "check", "e2fsck")}
    for i in range(rounds):
        pair = [("format", lambda: timed_diskprep(env, [], "/var/log/mkfs")),
                ("mke2fs", lambda: timed_direct(env, ["mke2fs", "-j", "-m", "0", "-b", "4096",
                                                      "/dev/sdb1"]))]
        for name, fn in (pair if i % 2 == 0 else pair[::-1]):
            times[name].append(fn())
        pair = [("check", lambda: timed_diskprep(env, ["check"], "/var/log/fsck")),
                ("e2fsck", lambda: timed_direct(env, ["e2fsck", "-y", "-C", "0", "/dev/sdb1"]))]
        for name, fn in (pair if i % 2 == 0 else pair[::-1]):
            unclean()
            times[name].append(fn())
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"rounds: {rounds}, 256 MiB sparse image, partition 1 of 200 MiB")
    for a, b in (("format", "mke2fs"), ("check", "e2fsck")):
        print(f"{a:>7}: diskprep {med[a] * 1000:8.1f} ms   {b} alone {med[b] * 1000:8.1f} ms   "
              f"overhead ratio {med[a] / med[b]:.3f} (target <= 1.1)")
    return 0


if __name__ == "__main__":
    if sys.argv[2:3] == ["--child"]:
        sys.exit(child())
    reason = sc.loops_usable()
    if reason:
        print(f"diskprep_bench skipped: loop devices cannot be used here ({reason})")
        sys.exit(0)
    sys.exit(sc.run_scenario(BENCH, [prefix, "--child", "--rounds", str(rounds)],
                             os.path.abspath(__file__)))
