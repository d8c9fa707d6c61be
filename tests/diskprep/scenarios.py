"""Scenario runs of diskprep on loop devices, one private mount namespace per scenario.

    scenarios.py NAME...   run the named scenarios (all when none is named)
    scenarios.py --list    print the names

The parent process (outside any namespace) makes sparse images in DISKPREP_WORK, attaches
them to loop devices and detaches them in every outcome. The child runs in private mount and
network namespaces: tmpfs over /run, /tmp and /dev (basic nodes plus /dev/sdX nodes of the
loop devices and their partitions), writable overlays of /etc and /var, a file bound over
/proc/partitions, and stand-ins first on PATH that record every command line: `fdisk` (-l
prints the real table, -a/-w lay the disk out with sfdisk), `swapon`/`swapoff` (recorded only:
swap is not namespaced), `ntfs-3g` (a kernel mount; ext file systems stand in for NTFS).
mke2fs, e2fsck, mkswap, umount, mount and dd are recorded and then run for real.

Each scenario of the table gives the store items, the disks (partition layouts and what is on
them), the arguments, and what must be seen: the exit status, the exact command lines in
order, the log texts and their 3-second life, item 0x801F0331, and the disks afterwards.
Exit 77 (skipped) when loop devices cannot be used here.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "system"))
import sandbox  # noqa: E402

DISKPREP = os.environ.get("DISKPREP_BIN", "")
CFSTORE = os.environ.get("CFSTORE_BIN", "")
WORK = os.environ.get("DISKPREP_WORK", tempfile.gettempdir())
SKIP = 77
SEP = "\x1f"
MIB = 1 << 20

PARTITION, INDEX, DISK, KIND = 0x801F0244, 0x801F0900, 0x801F0329, 0x801F0240
CAP2, CAP1, DONE = 0x801F0320, 0x801F0325, 0x801F0331


def devname_item(index):
    return 0x801F0400 + index


# ---------------------------------------------------------------------------------------------
# The scenario table. Disks: name -> dict(size MiB, parts [(number, MiB, type, content)]).
# content: None, "ext3" (with a file "keep"), "ext3-damaged", "standin" (the swap-file
# partition: ext4 with a planted ".swap" link to /etc/victim), "swap".

UMOUNT_C = ["umount", "/var/usb/C"]
LIST = ["fdisk", "-l"]
MKFS = ["mke2fs", "-j", "-m", "0", "-b", "4096"]
FSCK = ["e2fsck", "-y", "-C", "0"]
SWAPFILE = "/var/usb/D/.swap"
DD256 = ["dd", "if=/dev/zero", "of=/var/usb/D/.swap", "bs=1M", "count=256"]
FILE_SWAP_ON = [DD256, ["mkswap", SWAPFILE], ["swapon", SWAPFILE]]
FILE_SWAP_OFF = [["swapoff", SWAPFILE], ["umount", "/var/usb/D"]]
NO_SWAP = {KIND: 1, CAP1: "32768"}
SWAP256 = {KIND: 1, CAP1: "33792"}
SWAP512_KIND2 = {KIND: 2, CAP2: "103424", CAP1: "1"}
TWO_PARTS = {"sdb": dict(size=1100, parts=[(1, 200, "83", "ext3"), (2, 100, "83", "standin"),
                                            (3, 700, "83", "standin")])}

S = dict
SCENARIOS = [
    S(name="format_blank", store={PARTITION: 1, DISK: "sdb", **NO_SWAP},
      disks={"sdb": dict(size=256, parts=[])}, plant_tmp_link=True,
      argv=[UMOUNT_C, LIST, ["fdisk", "-a", "/dev/sdb"], MKFS + ["/dev/sdb1"]],
      log=("mkfs", "finish 100"), after={"sdb1": "ext3"}),
    S(name="format_swap_partition", store={PARTITION: 1, DISK: "sdb", **SWAP512_KIND2},
      disks={"sdb": dict(size=800, parts=[(1, 700, "83", "ext3")])},
      argv=[LIST, ["fdisk", "-w", "512", "-a", "/dev/sdb"], ["mkswap", "/dev/sdb4"],
            ["swapon", "/dev/sdb4"], MKFS + ["/dev/sdb1"], ["swapoff", "/dev/sdb4"]],
      log=("mkfs", "finish 100"), after={"sdb1": "ext3", "sdb4": "swap"}),
    # Partition 2 is too small for 256 MiB and must be left unmounted before 3 is tried.
    S(name="format_multi_swap_file", store={PARTITION: 1, DISK: "sdb", **SWAP256},
      disks=TWO_PARTS,
      argv=[UMOUNT_C, LIST, ["ntfs-3g", "/dev/sdb2", "/var/usb/D"], ["umount", "/var/usb/D"],
            ["ntfs-3g", "/dev/sdb3", "/var/usb/D"], *FILE_SWAP_ON, MKFS + ["/dev/sdb1"],
            *FILE_SWAP_OFF],
      log=("mkfs", "finish 100"), swap_file_mode="600",
      after={"sdb1": "ext3-fresh", "sdb2": "keep", "sdb3": "keep"}),
    # A selected entry: unmounts by entry, never lays the disk out, skips its own number.
    S(name="format_selected_entry",
      store={PARTITION: 9, INDEX: 1, devname_item(1): "sdb3", **SWAP256},
      disks={"sdb": dict(size=1100, parts=[(1, 700, "83", "standin"), (2, 100, "83", "ext3"),
                                           (3, 200, "83", "ext3")])},
      argv=[["umount", "-l", "/var/usb/C"], ["umount", "-l", "/var/usb/sdb3"], LIST,
            ["ntfs-3g", "/dev/sdb1", "/var/usb/D"], *FILE_SWAP_ON, MKFS + ["/dev/sdb3"],
            *FILE_SWAP_OFF],
      log=("mkfs", "finish 100"), done=[2, 1],
      after={"sdb3": "ext3-fresh", "sdb2": "keep", "sdb1": "keep"}),
    # Another disk's swap partition must not make this two-partition disk look single.
    S(name="format_other_disk_swap", store={PARTITION: 1, DISK: "sdb", **NO_SWAP},
      disks={"sdb": dict(size=300, parts=[(1, 100, "83", "ext3"), (2, 100, "83", "ext3")]),
             "sdc": dict(size=300, parts=[(1, 100, "83", None), (2, 100, "82", "swap")])},
      argv=[UMOUNT_C, LIST, MKFS + ["/dev/sdb1"]],
      log=("mkfs", "finish 100"), after={"sdb1": "ext3-fresh", "sdb2": "keep"}),
    S(name="check_clean", store={PARTITION: 1, DISK: "sdb", **NO_SWAP},
      disks={"sdb": dict(size=256, parts=[(1, 200, "83", "ext3")])},
      argv=[UMOUNT_C, FSCK + ["/dev/sdb1"]], args=["check"],
      log=("fsck", "finish 100"), after={"sdb1": "keep"}),
    S(name="check_damaged", store={PARTITION: 1, DISK: "sdb", **NO_SWAP},
      disks={"sdb": dict(size=256, parts=[(1, 200, "83", "ext3-damaged")])},
      argv=[UMOUNT_C, FSCK + ["/dev/sdb1"]], args=["check"],
      log=("fsck", "finish 100"), after={"sdb1": "clean"}),
    S(name="check_swap_file", store={PARTITION: 1, DISK: "sdb", **SWAP256}, disks=TWO_PARTS,
      argv=[UMOUNT_C, LIST, ["ntfs-3g", "/dev/sdb2", "/var/usb/D"], ["umount", "/var/usb/D"],
            ["ntfs-3g", "/dev/sdb3", "/var/usb/D"], *FILE_SWAP_ON, FSCK + ["/dev/sdb1"],
            *FILE_SWAP_OFF], args=["check"],
      log=("fsck", "finish 100"), after={"sdb1": "keep", "sdb3": "keep"}),
    S(name="check_swap_partition", store={PARTITION: 1, DISK: "sdb", **SWAP512_KIND2},
      disks={"sdb": dict(size=800, parts=[(1, 200, "83", "ext3"), (4, 512, "82", "swap")])},
      argv=[UMOUNT_C, LIST, ["swapon", "/dev/sdb4"], FSCK + ["/dev/sdb1"],
            ["swapoff", "/dev/sdb4"]], args=["check"],
      log=("fsck", "finish 100"), after={"sdb1": "keep"}),
    S(name="check_selected_entry",
      store={PARTITION: 1, INDEX: 3, devname_item(3): "sdb2", **NO_SWAP},
      disks={"sdb": dict(size=300, parts=[(1, 100, "83", "ext3"), (2, 100, "83", "ext3")])},
      argv=[["umount", "-l", "/var/usb/sdb2"], FSCK + ["/dev/sdb2"]], args=["check"],
      log=("fsck", "finish 100"), done=[2, 1], after={"sdb2": "keep"}),
    # The target partition does not exist: mke2fs fails, and so does the run.
    S(name="format_mke2fs_fails", store={PARTITION: 3, DISK: "sdb", **NO_SWAP},
      disks={"sdb": dict(size=300, parts=[(1, 100, "83", "ext3"), (2, 100, "83", "ext3")])},
      argv=[UMOUNT_C, LIST, MKFS + ["/dev/sdb3"]], status=1, log=("mkfs", "error 0"),
      after={"sdb1": "keep", "sdb2": "keep"}),
    # /var/usb/C stays busy: five unmount attempts a second apart, then the disk is busy.
    S(name="format_unmount_keeps_failing", store={PARTITION: 1, DISK: "sdb", **NO_SWAP},
      disks={"sdb": dict(size=256, parts=[(1, 200, "83", "ext3")])}, busy_mount="sdb1",
      argv=[UMOUNT_C] * 5, status=255, stdout=["Disk is busy"], log=("mkfs", "error 0"),
      after={"sdb1": "keep"}),
    S(name="format_missing_device", store={PARTITION: 1, DISK: "sdz", **NO_SWAP}, disks={},
      argv=[UMOUNT_C, LIST, ["fdisk", "-a", "/dev/sdz"]], status=1, log=("mkfs", "error 0")),
    S(name="check_missing_device", store={PARTITION: 1, DISK: "sdz", **NO_SWAP}, disks={},
      argv=[UMOUNT_C, FSCK + ["/dev/sdz1"]], args=["check"], status=8,
      log=("fsck", "error 0")),
    S(name="bad_disk_name", store={PARTITION: 1, DISK: "s;b", **NO_SWAP}, disks={},
      argv=[], status=255, stdout=["Disk is busy"], log=("mkfs", "error 0")),
    S(name="disk_name_too_long", store={PARTITION: 1, DISK: "sdbb", **NO_SWAP}, disks={},
      argv=[], status=255, stdout=["Disk is busy"], log=("mkfs", "error 0")),
    S(name="bad_entry_name", store={PARTITION: 1, INDEX: 2, devname_item(2): "sdb1;rm",
                                    **NO_SWAP}, disks={}, args=["check"],
      argv=[], status=255, stdout=["Disk is busy"], log=("fsck", "error 0")),
    S(name="usage_one_argument", store={PARTITION: 1, DISK: "sdb", **NO_SWAP}, disks={},
      args=["format"], argv=[], status=255, stdout=["Usage Error", "Disk is busy"],
      log=("mkfs", "error 0")),
    S(name="usage_two_arguments", store={PARTITION: 1, DISK: "sdb", **NO_SWAP}, disks={},
      args=["check", "now"], argv=[], status=255, stdout=["Disk is busy"],
      no_stdout=["Usage Error"], log=("mkfs", "error 0")),
    S(name="partition_item_missing", store={DISK: "sdb"}, disks={}, argv=[], status=255,
      stderr=["Read CSID CSID_S_STORAGE_PARTITION failed: No such file or directory"],
      log=None, no_pid=True),
    S(name="pid_file_link", store={PARTITION: 1, DISK: "sdb", **NO_SWAP}, disks={},
      pid_link=True, argv=[], status=255, stdout=["Disk is busy"], log=None),
    S(name="target_mounted", store={PARTITION: 1, DISK: "sdb", KIND: 2, CAP2: "1"},
      disks={"sdb": dict(size=256, parts=[(1, 200, "83", "ext3")])}, mount_first="sdb1",
      argv=[LIST], status=255, stdout=["Disk is busy"], log=("mkfs", "error 0"),
      after={"sdb1": "keep"}),
    S(name="sigterm", store={PARTITION: 1, DISK: "sdb", **SWAP256}, disks=TWO_PARTS,
      hold="mke2fs", signal=signal.SIGTERM, status=128 + signal.SIGTERM,
      argv=[UMOUNT_C, LIST, ["ntfs-3g", "/dev/sdb2", "/var/usb/D"], ["umount", "/var/usb/D"],
            ["ntfs-3g", "/dev/sdb3", "/var/usb/D"], *FILE_SWAP_ON, MKFS + ["/dev/sdb1"],
            *FILE_SWAP_OFF],
      log=("mkfs", None), after={"sdb1": "keep", "sdb3": "keep"}),
    S(name="sighup", store={PARTITION: 1, DISK: "sdb", **NO_SWAP},
      disks={"sdb": dict(size=256, parts=[(1, 200, "83", "ext3")])}, args=["check"],
      hold="e2fsck", signal=signal.SIGHUP, status=128 + signal.SIGHUP,
      argv=[UMOUNT_C, FSCK + ["/dev/sdb1"]], log=("fsck", None), after={"sdb1": "keep"}),
    S(name="sigkill_then_new_run", store={PARTITION: 1, DISK: "sdb", **SWAP256},
      disks=TWO_PARTS, hold="mke2fs", signal=signal.SIGKILL,
      argv=[UMOUNT_C, LIST, ["swapoff", SWAPFILE], ["umount", "-l", "/var/usb/D"],
            ["ntfs-3g", "/dev/sdb2", "/var/usb/D"], ["umount", "/var/usb/D"],
            ["ntfs-3g", "/dev/sdb3", "/var/usb/D"], *FILE_SWAP_ON, MKFS + ["/dev/sdb1"],
            *FILE_SWAP_OFF],
      log=("mkfs", "finish 100"), after={"sdb1": "ext3-fresh", "sdb3": "keep"}),
    S(name="second_run_busy", store={PARTITION: 1, DISK: "sdb", **NO_SWAP},
      disks={"sdb": dict(size=256, parts=[(1, 200, "83", "ext3")])}, hold="e2fsck",
      args=["check"], second_run=True,
      argv=[UMOUNT_C, FSCK + ["/dev/sdb1"]], log=("fsck", "finish 100")),
]


# ---------------------------------------------------------------------------------------------
# Disks: /dev/sdX nodes and the /proc/partitions stand-in, rebuilt from sysfs.

def disk_map():
    """{"sdb": "loop3", ...} from DISKPREP_MAP."""
    text = os.environ.get("DISKPREP_MAP", "")
    return dict(item.split("=") for item in text.split(",") if item)


def loop_partitions(loop):
    """[(number, "major:minor", sectors)] of a loop device, from sysfs."""
    out = []
    base = f"/sys/block/{loop}"
    for entry in sorted(os.listdir(base)):
        if entry.startswith(loop + "p") and entry[len(loop) + 1:].isdigit():
            with open(f"{base}/{entry}/dev") as f:
                dev = f.read().strip()
            with open(f"{base}/{entry}/size") as f:
                size = int(f.read())
            out.append((int(entry[len(loop) + 1:]), dev, size))
    return out


def refresh_disks():
    """After a layout: partition nodes in the private /dev and the /proc/partitions text."""
    lines = ["major minor  #blocks  name", ""]
    for disk, loop in sorted(disk_map().items()):
        # -u changes and drops partitions, -a adds the new ones (the kernel's own re-read
        # does not happen for loop devices on every kernel)
        for op in ("-u", "-a"):
            subprocess.run(["partx", op, f"/dev/{disk}"], stderr=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)
        for name in os.listdir("/dev"):
            if name.startswith(disk) and name[len(disk):].isdigit():
                os.unlink(f"/dev/{name}")
        with open(f"/sys/block/{loop}/dev") as f:
            major, minor = f.read().strip().split(":")
        with open(f"/sys/block/{loop}/size") as f:
            size = int(f.read())
        lines.append(f"{major:>4} {minor:>7} {size // 2:>10} {disk}")
        for number, dev, sectors in loop_partitions(loop):
            major, minor = dev.split(":")
            os.mknod(f"/dev/{disk}{number}", 0o660 | 0o060000, os.makedev(int(major), int(minor)))
            lines.append(f"{major:>4} {minor:>7} {sectors // 2:>10} {disk}{number}")
    with open(os.environ["DISKPREP_PARTITIONS"], "w") as f:
        f.write("\n".join(lines) + "\n")


def layout(disk, parts):
    """Writes an MBR table with the given (number, MiB, type) partitions, in order."""
    script = ["label: dos"]
    start = 2048
    for number, mib, ptype, *_ in parts:
        script.append(f"/dev/{disk}{number} : start={start}, size={mib * 2048}, type={ptype}")
        start += mib * 2048
    subprocess.run(["sfdisk", "-q", "--wipe", "always", f"/dev/{disk}"],
                   input="\n".join(script) + "\n", text=True, check=True,
                   stdout=subprocess.DEVNULL)
    refresh_disks()


# ---------------------------------------------------------------------------------------------
# Stand-ins and recording wrappers.

def record(argv):
    with open(os.environ["DISKPREP_RECORD"], "a") as f:
        f.write(SEP.join([os.path.basename(argv[0])] + argv[1:]) + "\n")


def fdisk_standin(argv):
    record(argv)
    disks = disk_map()
    if argv[1:] == ["-l"]:
        for disk in sorted(disks):
            sys.stdout.flush()
            subprocess.run(["/usr/sbin/fdisk", "-l", f"/dev/{disk}"])
        return 0
    swap = 0
    args = argv[1:]
    if args[:1] == ["-w"]:
        swap, args = int(args[1]), args[2:]
    if args[:1] != ["-a"] or len(args) != 2:
        print("fdisk: bad arguments", file=sys.stderr)
        return 1
    disk = os.path.basename(args[1])
    if disk not in disks or not os.path.exists(args[1]):
        print(f"fdisk: cannot open {args[1]}", file=sys.stderr)
        return 1
    with open(f"/sys/block/{disks[disk]}/size") as f:
        total_mib = int(f.read()) // 2048
    parts = [(1, total_mib - 1 - swap, "83")]
    if swap:
        parts.append((4, swap, "82"))
    layout(disk, parts)
    return 0


WRAPPER = """#!/bin/sh
{{ printf '%s' "$(basename "$0")"; for a in "$@"; do printf '\\037%s' "$a"; done; echo; }} \\
  >> "$DISKPREP_RECORD"
{extra}
while [ -e "$DISKPREP_HOLD/{name}" ]; do echo $$ > "$DISKPREP_HOLD/{name}.held"; sleep 0.05; done
exec {real} "$@"
"""
MODE_OF_ARG = """[ -f "$1" ] && stat -c '%a' "$1" > "$DISKPREP_HOLD/mkswap.mode" """


def install_standins(bindir):
    os.makedirs(bindir)
    real = {"mke2fs": "/usr/sbin/mke2fs", "e2fsck": "/usr/sbin/e2fsck",
            "mkswap": "/usr/sbin/mkswap", "umount": "/usr/bin/umount", "mount": "/usr/bin/mount",
            "dd": "/usr/bin/dd", "swapon": "true", "swapoff": "true",
            "ntfs-3g": "/usr/bin/mount"}
    for name, target in real.items():
        extra = MODE_OF_ARG if name == "mkswap" else ""
        with open(os.path.join(bindir, name), "w") as f:
            f.write(WRAPPER.format(name=name, real=target, extra=extra))
        os.chmod(os.path.join(bindir, name), 0o755)
    with open(os.path.join(bindir, "fdisk"), "w") as f:
        f.write(f"#!/usr/bin/python3\nimport sys\nsys.path.insert(0, {HERE!r})\n"
                "import scenarios\nsys.exit(scenarios.fdisk_standin(sys.argv))\n")
    os.chmod(os.path.join(bindir, "fdisk"), 0o755)


def read_records():
    path = os.environ["DISKPREP_RECORD"]
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rstrip("\n").split(SEP) for line in f if line.strip()]


# ---------------------------------------------------------------------------------------------
# The child: one scenario inside the namespaces.

def run_quiet(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fill(disk, number, content):
    dev = f"/dev/{disk}{number}"
    if content is None:
        return
    if content == "swap":
        run_quiet("mkswap", dev)
        return
    kind = "ext4" if content == "standin" else "ext3"
    run_quiet("mke2fs", "-q", "-t", kind, dev)
    mnt = tempfile.mkdtemp(dir="/tmp")
    run_quiet("mount", dev, mnt)
    try:
        with open(os.path.join(mnt, "keep"), "w") as f:
            f.write("data\n")
        if content == "standin":
            os.symlink("/etc/victim", os.path.join(mnt, ".swap"))
    finally:
        run_quiet("umount", mnt)
        os.rmdir(mnt)
    if content == "ext3-damaged":
        # the file's inode is cleared: its directory entry points at nothing
        run_quiet("debugfs", "-w", "-R", "clri keep", dev)
        run_quiet("debugfs", "-w", "-R", "ssv state 0", dev)


def store_file(store):
    lines = []
    for csid, value in store.items():
        kind = "u32" if isinstance(value, int) else "text"
        lines.append(f"0x{csid:08X} {kind} {value}")
    return "\n".join(lines) + "\n"


def cfstore(*args):
    return subprocess.run([CFSTORE, *args], capture_output=True, text=True)


def read_file(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


class Watch:
    """Polls the log, the pid file and item 0x801F0331 while a run goes on."""

    def __init__(self, log):
        self.log = log
        self.states = []   # [[first seen, text, last seen]] whenever the log's text changed
        self.done = []
        self.pids = set()
        self.store_polled = 0.0

    def sample(self, final=False):
        now = time.monotonic()
        if self.log:
            text = read_file(self.log)
            if not self.states or self.states[-1][1] != text:
                self.states.append([now, text, now])
            self.states[-1][2] = now
        pid = read_file("/var/run/format.pid")
        if pid:
            self.pids.add(pid)
        if not final and now - self.store_polled < 0.1:  # the item holds 2 for a whole second
            return
        self.store_polled = now
        r = cfstore("get", f"0x{DONE:08X}", "--as", "u32")
        if r.returncode == 0:
            v = int(r.stdout.strip(), 0)
            if not self.done or self.done[-1] != v:
                self.done.append(v)


def start_run(sc, env):
    return subprocess.Popen([DISKPREP, *sc.get("args", [])], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def fs_state(dev):
    return subprocess.run(["e2fsck", "-fn", dev], capture_output=True, text=True)


def check_after(sc, failures):
    for part, want in sc.get("after", {}).items():
        dev = f"/dev/{part}"
        if want == "swap":
            r = subprocess.run(["blkid", "-o", "value", "-s", "TYPE", dev], capture_output=True,
                               text=True)
            if r.stdout.strip() != "swap":
                failures.append(f"{dev}: not swap ({r.stdout.strip()!r})")
            continue
        r = fs_state(dev)
        if r.returncode != 0:
            failures.append(f"{dev}: e2fsck -fn status {r.returncode}: {r.stdout[-300:]}")
            continue
        if want in ("ext3", "ext3-fresh"):
            h = subprocess.run(["dumpe2fs", "-h", dev], capture_output=True, text=True).stdout
            if "has_journal" not in h or "Block size:               4096" not in h:
                failures.append(f"{dev}: not ext3 with 4096-byte blocks")
            if "Reserved block count:     0" not in h:
                failures.append(f"{dev}: reserved blocks not 0")
            files = subprocess.run(["debugfs", "-R", "ls -l /", dev], capture_output=True,
                                   text=True).stdout
            if " keep" in files:
                failures.append(f"{dev}: was not formatted")
        if want == "keep":
            files = subprocess.run(["debugfs", "-R", "cat /keep", dev], capture_output=True,
                                   text=True).stdout
            if files != "data\n":
                failures.append(f"{dev}: its file is gone")


BUSY_FILE = None


def setup_namespace(sc):
    """Everything a run needs inside the namespaces; returns the bin directory of stand-ins."""
    sandbox.prepare()
    # A fresh /tmp hides whatever lived there, and the source and build trees may (a CI clone
    # under /tmp): they are carried over into the new /tmp at the same paths.
    needed = {os.path.realpath(os.path.join(HERE, "..", "..")),
              os.path.commonpath([os.path.realpath(DISKPREP), os.path.realpath(CFSTORE)])}
    kept = []
    for i, path in enumerate(sorted(p for p in needed if p.startswith("/tmp/"))):
        hold = f"/run/kept-{i}"
        os.makedirs(hold)
        subprocess.run(["mount", "--bind", path, hold], check=True)
        kept.append((hold, path))
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"], check=True)
    for hold, path in kept:
        os.makedirs(path, exist_ok=True)
        subprocess.run(["mount", "--bind", hold, path], check=True)
    os.makedirs("/tmp/scratch")
    env_dir = "/tmp/scratch"
    part_file = os.path.join(env_dir, "partitions")
    open(part_file, "w").close()
    subprocess.run(["mount", "--bind", part_file, "/proc/partitions"], check=True)
    os.environ["DISKPREP_PARTITIONS"] = part_file
    os.environ["DISKPREP_RECORD"] = os.path.join(env_dir, "record")
    os.environ["DISKPREP_HOLD"] = os.path.join(env_dir, "hold")
    os.makedirs(os.environ["DISKPREP_HOLD"])
    for disk, loop in disk_map().items():
        with open(f"/sys/block/{loop}/dev") as f:
            major, minor = map(int, f.read().split(":"))
        os.mknod(f"/dev/{disk}", 0o660 | 0o060000, os.makedev(major, minor))
    refresh_disks()
    for disk, shape in sc["disks"].items():
        if shape["parts"]:
            layout(disk, shape["parts"])
            for number, _, _, content in shape["parts"]:
                fill(disk, number, content)
    with open("/etc/victim", "w") as f:
        f.write("system file\n")
    if sc.get("plant_tmp_link"):
        os.symlink("/etc/victim", "/tmp/fdiskInfo")
    if sc.get("pid_link"):
        os.symlink("/etc/victim", "/var/run/format.pid")
    if sc.get("mount_first"):
        os.makedirs("/tmp/elsewhere", exist_ok=True)
        run_quiet("mount", f"/dev/{sc['mount_first']}", "/tmp/elsewhere")
    if sc.get("busy_mount"):
        os.makedirs("/var/usb/C", exist_ok=True)
        run_quiet("mount", f"/dev/{sc['busy_mount']}", "/var/usb/C")
        # an open file keeps it busy for the run's plain umount
        global BUSY_FILE
        BUSY_FILE = open("/var/usb/C/busy", "w")
    bindir = os.path.join(env_dir, "bin")
    install_standins(bindir)
    os.environ["CFSTORE_PATH"] = os.path.join(env_dir, "store.db")
    r = subprocess.run([CFSTORE, "load", "-"], input=store_file(sc["store"]), text=True,
                       capture_output=True)
    assert r.returncode == 0, r.stderr
    return bindir


def child(sc):
    bindir = setup_namespace(sc)
    env = dict(os.environ, PATH=f"{bindir}:/usr/sbin:/usr/bin:/sbin:/bin")
    failures = []
    log = sc.get("log")
    log_path = f"/var/log/{log[0]}" if log else None
    watch = Watch(log_path)
    hold = sc.get("hold")
    if hold:
        open(os.path.join(os.environ["DISKPREP_HOLD"], hold), "w").close()
    proc = start_run(sc, env)
    held = os.path.join(os.environ["DISKPREP_HOLD"], f"{hold}.held") if hold else None
    if hold:
        try:
            sandbox.wait_for(lambda: watch.sample() or os.path.exists(held), 60, f"{hold} to run")
        except AssertionError as e:
            proc.kill()
            out, err = proc.communicate()
            raise AssertionError(f"{e}\nstdout:\n{out}\nstderr:\n{err}")
        if read_file("/var/run/format.pid") != str(proc.pid):
            failures.append(f"pid file holds {read_file('/var/run/format.pid')!r}")
        if sc.get("second_run"):
            before = read_file(log_path)
            second = start_run(sc, env)
            out2, _ = second.communicate(timeout=30)
            if second.returncode != 255 or "Disk is busy" not in out2:
                failures.append(f"second run: status {second.returncode}, stdout {out2!r}")
            if read_file(log_path) != before or read_file("/var/run/format.pid") != str(proc.pid):
                failures.append("second run touched the log or the pid file")
            os.unlink(os.path.join(os.environ["DISKPREP_HOLD"], hold))
        elif sc.get("signal") == signal.SIGKILL:
            proc.kill()
            proc.wait()
            # the killed run's tool is stopped too, as by a reboot
            sandbox.wait_for(lambda: (read_file(held) or "").strip(), 5, "the held pid")
            os.kill(int(read_file(held)), signal.SIGKILL)
            proc.communicate()
            os.unlink(os.path.join(os.environ["DISKPREP_HOLD"], hold))
            if read_file("/var/run/format.pid") is None:
                failures.append("a killed run left no pid file behind (nothing to take over)")
            os.unlink(os.environ["DISKPREP_RECORD"])
            watch = Watch(log_path)
            proc = start_run(sc, env)
        else:
            proc.send_signal(sc["signal"])
    while proc.poll() is None:
        watch.sample()
        time.sleep(0.01)
    watch.sample(final=True)  # the last write may come just before the exit
    out, err = proc.communicate()

    want_status = sc.get("status", 0)
    if proc.returncode != want_status:
        failures.append(f"exit status {proc.returncode}, want {want_status}")
    got = read_records()
    if got != sc["argv"]:
        failures.append("commands:\n  got  " + "\n       ".join(map(" ".join, got)) +
                        "\n  want " + "\n       ".join(map(" ".join, sc["argv"])))
    for line in sc.get("stdout", []):
        if line not in out.splitlines():
            failures.append(f"stdout lacks {line!r}")
    for line in sc.get("no_stdout", []):
        if line in out.splitlines():
            failures.append(f"stdout has {line!r}")
    for line in sc.get("stderr", []):
        if line not in err.splitlines():
            failures.append(f"stderr lacks {line!r}")
    if log:
        texts = [t for _, t, _ in watch.states]
        want_text = log[1]
        if want_text is None:
            if any(t for t in texts):
                failures.append(f"log shows {texts}")
        else:
            if want_text not in texts or texts[-1] != "":
                failures.append(f"log went {texts}, want {want_text!r} then empty")
            else:
                # bounds of how long the text stood, whatever the polling's pace
                i = texts.index(want_text)
                shortest = watch.states[i][2] - watch.states[i][0]
                longest = watch.states[i + 1][0] - (watch.states[i - 1][2] if i else 0)
                if longest < 2.9 or shortest > 3.3:
                    failures.append(f"{want_text!r} stood between {shortest:.2f} s and "
                                    f"{longest:.2f} s, not 3 s")
                if "finish 100" in texts and want_text != "finish 100":
                    failures.append("finish 100 shown for a failed run")
    else:
        for name in ("mkfs", "fsck"):
            if read_file(f"/var/log/{name}"):
                failures.append(f"/var/log/{name} was written")
    if watch.done != sc.get("done", []):
        failures.append(f"0x801F0331 went {watch.done}, want {sc.get('done', [])}")
    if sc.get("pid_link"):
        if not os.path.islink("/var/run/format.pid"):
            failures.append("the pid file link was replaced")
    elif os.path.lexists("/var/run/format.pid"):
        failures.append("the pid file is left behind")
    if not sc.get("no_pid") and not sc.get("pid_link") and not sc.get("hold"):
        if str(proc.pid) not in watch.pids and proc.returncode != 255:
            failures.append(f"the pid file never held {proc.pid}")
    if read_file("/etc/victim") != "system file\n":
        failures.append("/etc/victim was overwritten")
    if sc.get("plant_tmp_link") and os.readlink("/tmp/fdiskInfo") != "/etc/victim":
        failures.append("/tmp/fdiskInfo was replaced")
    if sc.get("busy_mount"):
        BUSY_FILE.close()
        run_quiet("umount", "/var/usb/C")
    with open("/proc/self/mountinfo") as f:
        left = [ln.split()[4] for ln in f if ln.split()[4].startswith("/var/usb")]
    if left:
        failures.append(f"still mounted: {left}")
    if sc.get("swap_file_mode"):
        mode = read_file(os.path.join(os.environ["DISKPREP_HOLD"], "mkswap.mode"))
        if (mode or "").strip() != sc["swap_file_mode"]:
            failures.append(f"swap file mode {mode!r}")
    if sc.get("mount_first"):
        run_quiet("umount", "/tmp/elsewhere")
    check_after(sc, failures)
    if failures:
        print(f"--- {sc['name']}: stdout:\n{out}--- stderr:\n{err}")
        for f in failures:
            print(f"FAIL {sc['name']}: {f}")
        return 1
    print(f"ok {sc['name']}")
    return 0


# ---------------------------------------------------------------------------------------------
# The parent: images and loop devices, detached in every outcome.

def loops_usable():
    if os.geteuid() != 0:
        return "not root"
    if shutil.which("losetup") is None or shutil.which("sfdisk") is None:
        return "losetup or sfdisk missing"
    r = subprocess.run(["losetup", "-f"], capture_output=True, text=True)
    if r.returncode != 0:
        return f"no free loop device: {r.stderr.strip()}"
    return None


def run_scenario(sc, child_args=None, script=None):
    os.makedirs(WORK, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix=f"{sc['name']}-", dir=WORK)
    loops = []
    try:
        mapping = []
        for disk, shape in sc["disks"].items():
            image = os.path.join(workdir, f"{disk}.img")
            with open(image, "wb") as f:
                f.truncate(shape["size"] * MIB)
            r = subprocess.run(["losetup", "-f", "--show", "-P", image], capture_output=True,
                               text=True)
            if r.returncode != 0:
                print(f"skip {sc['name']}: losetup failed: {r.stderr.strip()}")
                return SKIP
            loops.append(r.stdout.strip())
            mapping.append(f"{disk}={os.path.basename(loops[-1])}")
        scratch = tempfile.mkdtemp(prefix="sandbox-")
        env = dict(os.environ, GATEWAY_TEST_SANDBOX="1", GATEWAY_TEST_SCRATCH=scratch,
                   DISKPREP_MAP=",".join(mapping), PYTHONDONTWRITEBYTECODE="1")
        proc = subprocess.Popen(["unshare", "-m", "-n", "--propagation", "private",
                                 sys.executable, script or os.path.abspath(__file__),
                                 *(child_args or ["--child", sc["name"]])], env=env,
                                start_new_session=True)
        try:
            status = proc.wait(timeout=240)
        except subprocess.TimeoutExpired:
            print(f"FAIL {sc['name']}: timed out")
            status = 1
        finally:
            # whatever the scenario left running goes, so the loop devices can be detached
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
            os.rmdir(scratch)
        return status
    finally:
        for loop in loops:
            subprocess.run(["losetup", "-d", loop])
        shutil.rmtree(workdir, ignore_errors=True)


def main(argv):
    by_name = {sc["name"]: sc for sc in SCENARIOS}
    if argv[:1] == ["--list"]:
        print("\n".join(by_name))
        return 0
    if argv[:1] == ["--child"]:
        return child(by_name[argv[1]])
    reason = loops_usable()
    if reason:
        print(f"skipped: loop devices cannot be used here ({reason})")
        return SKIP
    names = argv or list(by_name)
    status = 0
    for name in names:
        r = run_scenario(by_name[name])
        if r == SKIP:
            return SKIP
        status = status or r
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
