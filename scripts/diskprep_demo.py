"""diskprep on a loop-device disk: formats a blank 256 MiB sparse image, then checks it.

    diskprep_demo.py PREFIX

Runs PREFIX/sbin/diskprep in private mount and network namespaces (the test scenarios' set-up:
the image's loop device appears as /dev/sdb, the platform fdisk, swapon and ntfs-3g are
recording stand-ins, mke2fs and e2fsck are real). The loop device is detached at the end.
"""
import os
import subprocess
import sys
import time

prefix = os.path.abspath(sys.argv[1])
top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("DISKPREP_BIN", os.path.join(prefix, "sbin", "diskprep"))
os.environ.setdefault("CFSTORE_BIN", os.path.join(prefix, "bin", "cfstore"))
os.environ.setdefault("DISKPREP_WORK", os.path.join(top, "out", "diskprep-demo"))
sys.path.insert(0, os.path.join(top, "tests", "diskprep"))
import scenarios as sc  # noqa: E402

DEMO = dict(name="demo", store={sc.PARTITION: 1, sc.DISK: "sdb", sc.KIND: 1, sc.CAP1: "32768"},
            disks={"sdb": dict(size=256, parts=[])})


def show_run(bindir, args, log):
    env = dict(os.environ, PATH=f"{bindir}:/usr/sbin:/usr/bin:/sbin:/bin")
    open(os.environ["DISKPREP_RECORD"], "w").close()
    print(f"\n$ diskprep {' '.join(args)}".rstrip())
    start = time.monotonic()
    proc = subprocess.Popen([sc.DISKPREP, *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    watch = sc.Watch(log)
    while proc.poll() is None:
        watch.sample()
        time.sleep(0.01)
    watch.sample()
    out = proc.stdout.read()
    for line in out.splitlines():
        print(f"  | {line}")
    print(f"exit status {proc.returncode}")
    print("commands run, in order:")
    for argv in sc.read_records():
        print("  " + " ".join(argv))
    print(f"{log} over time:")
    for t, text, _ in watch.states:
        print(f"  {t - start:5.2f} s  {text!r}")


def child():
    bindir = sc.setup_namespace(DEMO)
    show_run(bindir, [], "/var/log/mkfs")
    print("\n$ dumpe2fs -h /dev/sdb1 (excerpt)")
    head = subprocess.run(["dumpe2fs", "-h", "/dev/sdb1"], capture_output=True, text=True).stdout
    for line in head.splitlines():
        if line.split(":")[0] in ("Filesystem features", "Block size", "Block count",
                                  "Reserved block count"):
            print(f"  {line}")
    show_run(bindir, ["check"], "/var/log/fsck")
    return 0


if __name__ == "__main__":
    if sys.argv[2:3] == ["--child"]:
        sys.exit(child())
    reason = sc.loops_usable()
    if reason:
        print(f"diskprep demo skipped: loop devices cannot be used here ({reason})")
        sys.exit(0)
    print("== diskprep: format and check a 256 MiB loop-device disk (/dev/sdb)")
    sys.exit(sc.run_scenario(DEMO, [prefix, "--child"], os.path.abspath(__file__)))
