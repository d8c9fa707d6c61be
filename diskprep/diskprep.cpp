/*
 * Takes one run from the store's settings to e2fsck or mke2fs on the chosen device.
 * diskprep_main() picks the mode, takes the pid file and passes a Context to format_only() or
 * check_partition(), which resolve names, deal with mounts, size the swap and run the tool, with
 * swap on partition 4 or in a file on another partition. Context records what was switched on and
 * release_swap() undoes it from there, so an early return may leave swap active until
 * diskprep_main() calls it. After a stop, ordinary commands no longer start, and stopped() is
 * checked between steps.
 */
#include "diskprep.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cfstore.h"
#include "command.h"
#include "mounts.h"
#include "names.h"
#include "pidfile.h"
#include "sizes.h"
#include "survey.h"

namespace diskprep {

namespace {

using Args = std::vector<std::string>;

// Leaves `*value` alone when the read fails, so a caller's preset acts as the default; the store's
// result is passed on.
int read_u32(int store, unsigned csid, int *value) {
    int v = 0;
    int r = read_cfstore(store, csid, &v, 4, 1);
    if (r >= 0)
        *value = v;
    return r;
}

// Reads a text item of a `width`-byte field. The field holds a terminator, so a value that
// fills it is refused (empty result) rather than cut.
std::string read_text(int store, unsigned csid, size_t width) {
    char buf[64] = {};
    int r = read_cfstore(store, csid, buf, sizeof buf - 1, 4);
    if (r <= 0)
        return {};
    size_t len = strnlen(buf, static_cast<size_t>(r));
    if (len >= width)
        return {};
    return std::string(buf, len);
}

// An unreadable item counts as kind 1.
int storage_kind(int store) {
    int kind = 1;
    read_u32(store, CSID_S_STORAGE_KIND, &kind);
    return kind;
}

const char *log_path(int log) { return log == 2 ? kFsckLog : kMkfsLog; }

bool stopped() { return stop_signal() != 0; }

// Makes a journal (-j), reserves no blocks for root (-m 0) and uses 4096-byte blocks.
int mkfs_command(const std::string &device) {
    return run_command({"mke2fs", "-j", "-m", "0", "-b", "4096", device});
}

// Nobody is there to answer, so -y accepts every repair; -C 0 sends progress to stdout.
int fsck_command(const std::string &device) {
    return run_command({"e2fsck", "-y", "-C", "0", device});
}

// Leaves the mount point by the given command once; nothing mounted there counts as done.
bool umount_once(const Args &cmd, const std::string &dir) {
    // After a stop the umount never ran, so its failure must not be excused by looking at the
    // mount table.
    return run_command(cmd) == 0 || (!stopped() && !is_mount_point(dir));
}

// A fresh, private swap file: whatever sits at the path (a planted link included) is
// removed without being followed, and the new file is the run's own.
bool create_swap_file(Context &ctx) {
    if (unlink(kSwapFile) != 0 && errno != ENOENT)
        return false;
    // O_EXCL makes the open fail if something has reappeared at the path since the unlink.
    int fd = open(kSwapFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The umask may have narrowed the mode given to open(); this sets exactly 0600.
    fchmod(fd, 0600);
    close(fd);
    ctx.swap_file_made = true;
    return true;
}

void remove_swap_file(Context &ctx) {
    // Only a file recorded by create_swap_file() is deleted, so a failure before creation removes
    // nothing.
    if (ctx.swap_file_made)
        unlink(kSwapFile);
    ctx.swap_file_made = false;
}

void unmount_swap_dir(Context &ctx) {
    if (!ctx.swap_dir_mounted)
        return;
    // Runs as clean-up so that it also works after a stop. The lazy unmount is used only when the
    // plain one failed and the directory is still mounted.
    if (run_command({"umount", kSwapDir}, true) != 0 && is_mount_point(kSwapDir))
        run_command({"umount", "-l", kSwapDir}, true);
    ctx.swap_dir_mounted = false;
}

bool reread_partition(Context &ctx, int store) {
    if (ctx.par_index > 0)
        return true;  // the selected entry names its own partition
    // The number is taken from the store again, replacing the one resolve_names() used; if the
    // read fails, the earlier number stays. With disk "sdb" and a stored 2, the target becomes
    // /dev/sdb2.
    read_u32(store, CSID_S_STORAGE_PARTITION, &ctx.partition_no);
    if (ctx.partition_no < 1 || ctx.partition_no > 15)
        return false;
    ctx.target = "/dev/" + ctx.disk + std::to_string(ctx.partition_no);
    ctx.target_no = ctx.partition_no;
    return true;
}

}  // namespace

void echo_log(const char *text, int log) {
    int fd = open(log_path(log), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (log == 2)
            std::printf("Open log fsck fail\n");
        return;
    }
    if (std::strcmp(text, "null") != 0) {
        ssize_t n = write(fd, text, std::strlen(text));
        (void)n;
    }
    close(fd);
}

// A positive par_index takes everything from devname: "sdb5" gives disk "sdb", target /dev/sdb5
// and number 5, while plain "sdb" gives number 0. Otherwise the disk name comes from the store and
// the number from partition_no, which must be 1 to 15.
bool resolve_names(Context &ctx, int store) {
    if (ctx.par_index > 0) {
        if (!valid_entry_name(ctx.devname))
            return false;
        ctx.disk = entry_disk(ctx.devname);
        ctx.target = "/dev/" + ctx.devname;
        ctx.target_no = entry_partition(ctx.devname);
        return true;
    }
    // Width 4 leaves room for three characters and the terminator.
    ctx.disk = read_text(store, CSID_S_STORAGE_DISK, 4);
    if (!valid_disk_name(ctx.disk) || ctx.partition_no < 1 || ctx.partition_no > 15)
        return false;
    ctx.target = "/dev/" + ctx.disk + std::to_string(ctx.partition_no);
    ctx.target_no = ctx.partition_no;
    return true;
}

int do_umount(Context &ctx) {
    std::string dir;
    Args cmd;
    if (ctx.par_index == 0) {
        dir = kDiskMount;
        cmd = {"umount", kDiskMount};
    } else {
        // Entry 1 may also be mounted at kDiskMount, so that is detached first; the result is
        // ignored because the loop below decides on the entry's own directory.
        if (ctx.par_index == 1)
            run_command({"umount", "-l", kDiskMount});
        dir = kUsbDir + ctx.devname;
        cmd = {"umount", "-l", dir};
    }
    // Up to five attempts with a one-second pause between them, so a busy mount gets about four
    // seconds to become free.
    for (int run = 1; run <= 5 && !stopped(); ++run) {
        if (umount_once(cmd, dir))
            return 0;
        if (run < 5)
            pause_seconds(1);
    }
    return -1;
}

int isMultiPartiotion(Context &ctx, int /*store*/) {
    std::ifstream in("/proc/partitions");
    // Callers treat -1 like any other nonzero answer, which keeps format_only() away from
    // repartitioning. The node table is left as it was.
    if (!in || ctx.disk.empty())
        return -1;
    std::string partitions((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string listing;
    // The exit code is not looked at; the survey works with whatever text was collected.
    run_command_output({"fdisk", "-l"}, listing);
    SurveyResult r = survey_texts(ctx.disk, partitions, listing);
    ctx.partiotionNode = r.nodes;
    std::printf("--Check partition table %d partitions found\n", r.count);
    for (int i = 1; i <= 9; ++i)
        if (r.nodes[static_cast<size_t>(i)])
            std::printf("partition is sd%d [sda exclude]\n", i);
    return survey_decision(r);
}

int checkSwapSize(Context & /*ctx*/, int store) {
    int kind = storage_kind(store);
    // Kinds other than 1 and 2 have no capacity item and so get no swap.
    unsigned csid = kind == 2 ? CSID_S_STORAGE_CAPACITY2 : kind == 1 ? CSID_S_STORAGE_CAPACITY1 : 0;
    if (csid == 0)
        return 0;
    char text[13] = {};
    // One byte less than the buffer is read, and strnlen() below accepts a value that fills all 12
    // bytes without a terminator.
    if (read_cfstore(store, csid, text, 12, 4) <= 0)
        return 0;
    return swap_size_for_capacity(capacity_from_text(std::string_view(text, strnlen(text, 12))));
}

int mountSwap(Context &ctx, const std::string &device) {
    if (!make_dirs(kSwapDir))
        return -1;
    int status = run_command({"ntfs-3g", device, kSwapDir});
    if (status != 0)
        return status;
    ctx.swap_dir_mounted = true;
    return 1;
}

int setSwapSpace(Context &ctx, int /*store*/, int swap_mib) {
    // Only this tool mounts there and a second run cannot be underway: whatever is still
    // mounted was left by a killed run.
    if (is_mount_point(kSwapDir)) {
        // Swap goes off first, since an active swap file keeps its file system busy.
        run_command({"swapoff", kSwapFile});
        run_command({"umount", "-l", kSwapDir});
    }
    bool made = false;
    for (int i = 1; i <= 9 && !made && !stopped(); ++i) {
        // The target is about to be checked or formatted, so it cannot hold the swap file; numbers
        // the survey did not mark are passed over.
        if (i == ctx.target_no || !ctx.partiotionNode[static_cast<size_t>(i)])
            continue;
        if (mountSwap(ctx, "/dev/" + ctx.disk + std::to_string(i)) != 1)
            continue;
        // The order matters: space is compared before the file is created, and dd then fills the
        // file. Writing real zeros avoids holes, which swapon rejects. A swap_mib of 128 writes
        // 128 blocks of 1 MiB.
        if (static_cast<uint64_t>(swap_mib) < get_disk_space(kSwapDir) && create_swap_file(ctx) &&
            run_command({"dd", "if=/dev/zero", std::string("of=") + kSwapFile, "bs=1M",
                         "count=" + std::to_string(swap_mib)}) == 0) {
            made = true;
            break;
        }
        // The file goes before the unmount because its path lies inside the mounted directory.
        // Both are cleared before the next partition is tried.
        remove_swap_file(ctx);
        unmount_swap_dir(ctx);
    }
    if (!made)
        return -1;
    // If mkswap or swapon fails, the file and mount stay recorded in ctx and release_swap()
    // removes them later.
    int status = run_command({"mkswap", kSwapFile});
    if (status == 0) {
        status = run_command({"swapon", kSwapFile});
        ctx.swap_file_on = status == 0;
    }
    return status;
}

// Swap is turned off before its file is deleted and the file system under it unmounted. All
// commands run as clean-up, so a stop does not prevent them, and the cleared fields make a second
// call do nothing.
void release_swap(Context &ctx) {
    if (!ctx.swap_device.empty()) {
        run_command({"swapoff", ctx.swap_device}, true);
        ctx.swap_device.clear();
    }
    if (ctx.swap_file_on) {
        run_command({"swapoff", kSwapFile}, true);
        ctx.swap_file_on = false;
    }
    remove_swap_file(ctx);
    unmount_swap_dir(ctx);
}

int check_partition(Context &ctx, int store) {
    if (!resolve_names(ctx, store))
        return -1;
    Args cmd;
    std::string dir;
    if (ctx.par_index > 0) {
        dir = kUsbDir + ctx.devname;
        cmd = {"umount", "-l", dir};
    } else {
        dir = kDiskMount;
        cmd = {"umount", kDiskMount};
    }
    // A single attempt, unlike do_umount(); e2fsck must not repair a file system that is in use.
    if (!umount_once(cmd, dir))
        return -1;
    int swap = checkSwapSize(ctx, store);
    int status = 0;
    if (swap == 0) {
        std::printf("--%s Checking partition without Swap\n", __func__);
        status = fsck_command(ctx.target);
    } else {
        std::printf("--%s Checking partition with Swap\n", __func__);
        int multi = isMultiPartiotion(ctx, store);
        if (stopped())
            return -1;
        // A selected entry, or a nonzero survey result, takes swap from a file on another
        // partition; otherwise partition 4 of the disk is tried.
        if (multi != 0 || ctx.par_index > 0) {
            if (!reread_partition(ctx, store))
                return -1;
            if (setSwapSpace(ctx, store, swap) != 0) {
                std::printf("%s --Set Swap failed\n", __func__);
                return -1;
            }
            touch_file("/etc/mtab");
            std::printf("%d ---Begin to e2fsck->%s \n", ctx.target_no, ctx.target.c_str());
            status = fsck_command(ctx.target);
        } else {
            touch_file("/etc/mtab");
            std::string swapdev = "/dev/" + ctx.disk + "4";
            // A failed swapon is not fatal here: the check goes on without extra swap, and
            // swap_device stays empty so nothing is turned off later.
            if (run_command({"swapon", swapdev}) == 0)
                ctx.swap_device = swapdev;
            status = fsck_command(ctx.target);
        }
        release_swap(ctx);
    }
    // 1 and 2: errors were corrected
    return status >= 4 ? status : 0;
}

int format_only(Context &ctx, int store) {
    if (!resolve_names(ctx, store))
        return -1;
    int kind = storage_kind(store);
    int swap = checkSwapSize(ctx, store);
    // Other kinds are not unmounted here; the device_mounted() checks below refuse them if they
    // are in use.
    if (kind == 1) {
        int r = do_umount(ctx);
        if (r != 0)
            return r;
    }
    int multi = isMultiPartiotion(ctx, store);
    if (stopped())
        return -1;
    if (multi == 0 && ctx.par_index == 0) {
        std::string dev = "/dev/" + ctx.disk;
        // The whole disk is checked because fdisk rewrites the table for every partition on it.
        if (device_mounted(dev, true)) {
            std::fprintf(stderr, "diskprep: a partition of %s is mounted\n", dev.c_str());
            return -1;
        }
        // A swap size of 256 on sdb runs "fdisk -w 256 -a /dev/sdb"; a size of 0 leaves out -w.
        int status = swap == 0 ? run_command({"fdisk", "-a", dev})
                               : run_command({"fdisk", "-w", std::to_string(swap), "-a", dev});
        if (status != 0)
            return status;
        if (swap > 0) {
            std::string swapdev = dev + "4";
            run_command({"mkswap", swapdev});
            // Only a successful swapon is recorded. Formatting continues without swap otherwise.
            if (run_command({"swapon", swapdev}) == 0)
                ctx.swap_device = swapdev;
        }
        if (stopped())
            return -1;
        touch_file("/etc/mtab");
        status = mkfs_command(dev + "1");
        release_swap(ctx);
        return status;
    }
    if (!reread_partition(ctx, store))
        return -1;
    // Target number 0 means the entry is a whole disk, so a mount on any of its partitions also
    // blocks the format.
    if (device_mounted(ctx.target, ctx.target_no == 0)) {
        std::fprintf(stderr, "diskprep: %s is mounted\n", ctx.target.c_str());
        return -1;
    }
    // Unlike a failed swapon on partition 4, a failed swap file ends the run before mke2fs touches
    // the target.
    if (swap > 0 && setSwapSpace(ctx, store, swap) != 0) {
        std::printf("%s --Set Swap failed\n", __func__);
        return -1;
    }
    if (stopped())
        return -1;
    touch_file("/etc/mtab");
    std::printf("%d ---Begin to mke2fs->%s \n", ctx.target_no, ctx.target.c_str());
    int status = mkfs_command(ctx.target);
    release_swap(ctx);
    return status;
}

int diskprep_main(int argc, char **argv) {
    enum class Mode { format, check, usage, busy } mode;
    if (argc == 1)
        mode = Mode::format;
    else if (argc == 2 && std::strncmp(argv[1], "check", 5) == 0)
        mode = Mode::check;
    else if (argc <= 2)
        mode = Mode::usage;
    else
        mode = Mode::busy;
    install_stop_handlers();

    int store = open_cfstore(0, 0);
    Context ctx;
    int partition = 0;
    // Without a partition number the run ends before the pid file is taken, so only the store
    // needs closing.
    int r = read_u32(store, CSID_S_STORAGE_PARTITION, &partition);
    if (r < 0) {
        errno = r == CFSTORE_ABSENT ? ENOENT : EIO;
        std::perror("Read CSID CSID_S_STORAGE_PARTITION failed");
        if (store >= 0)
            close_cfstore(store);
        return -1;
    }
    ctx.partition_no = partition;

    // Taken before any log is emptied or tool started, so a run that finds it held leaves the
    // other run's logs and mounts alone.
    PidFile pid(kPidPath);
    if (!pid.acquire()) {
        std::printf("Disk is busy\n");
        std::fflush(stdout);
        close_cfstore(store);
        return -1;
    }

    int index = 0;
    if (read_u32(store, CSID_S_STORAGE_INDEX, &index) >= 0)
        ctx.par_index = index;
    // The bound keeps the item number inside its group: the largest index, 64511, gives
    // 0x801FFFFF, and one more would carry into the group part. An index beyond it leaves devname
    // empty, which resolve_names() refuses.
    if (ctx.par_index > 0 && ctx.par_index <= 0xFFFF - 0x0400)
        ctx.devname = read_text(store, CSID_S_STORAGE_DEVNAME + static_cast<unsigned>(ctx.par_index), 8);

    int log = mode == Mode::check ? 2 : 1;
    int result = -1;
    switch (mode) {
    case Mode::format:
        echo_log("null", 1);
        result = format_only(ctx, store);
        break;
    case Mode::check:
        echo_log("null", 2);
        result = check_partition(ctx, store);
        break;
    case Mode::usage:
        std::printf("Usage Error\n");
        break;
    case Mode::busy:
        echo_log("null", 1);
        break;
    }
    // Catches the early returns that left swap on; after a normal finish there is nothing left to
    // undo.
    release_swap(ctx);

    if (!stopped()) {
        if (result == -1)
            std::printf("Disk is busy\n");
        std::fflush(stdout);
        echo_log(result == 0 ? "finish 100" : "error 0", log);
        // The outcome stays in the log for three seconds before it is emptied.
        pause_seconds(3);
        echo_log("null", log);
    }
    // Written for a selected entry whenever the run got as far as a tool's result, even a failing
    // one; -1 writes nothing. The item holds 2 for a second and then 1.
    if (!stopped() && result != -1 && ctx.par_index > 0) {
        int done = 2;
        write_cfstore(store, CSID_S_STORAGE_DONE, &done, 4, 0);
        pause_seconds(1);
        done = 1;
        write_cfstore(store, CSID_S_STORAGE_DONE, &done, 4, 0);
    }
    if (stopped()) {
        // Stopped from outside: nothing this run set up stays, and no outcome is claimed.
        echo_log("null", log);
        // A SIGTERM gives 128 + 15 = 143, replacing whatever the mode returned.
        result = 128 + stop_signal();
    }
    std::fflush(stdout);
    pid.release();
    close_cfstore(store);
    return result;
}

}  // namespace diskprep
