// diskprep: checks a USB disk's partition with e2fsck or formats it with ext3, giving the
// tools swap space on large disks, and reports through its two logs and a store item.
#pragma once

#include <array>
#include <string>

namespace diskprep {

// Store items (status items of group 0x001F).
constexpr unsigned CSID_S_STORAGE_PARTITION = 0x801F0244;
constexpr unsigned CSID_S_STORAGE_INDEX = 0x801F0900;
constexpr unsigned CSID_S_STORAGE_DEVNAME = 0x801F0400;  // + par_index
constexpr unsigned CSID_S_STORAGE_DISK = 0x801F0329;
constexpr unsigned CSID_S_STORAGE_KIND = 0x801F0240;
constexpr unsigned CSID_S_STORAGE_CAPACITY2 = 0x801F0320;
constexpr unsigned CSID_S_STORAGE_CAPACITY1 = 0x801F0325;
constexpr unsigned CSID_S_STORAGE_DONE = 0x801F0331;

constexpr const char *kPidPath = "/var/run/format.pid";
constexpr const char *kMkfsLog = "/var/log/mkfs";
constexpr const char *kFsckLog = "/var/log/fsck";
constexpr const char *kDiskMount = "/var/usb/C";
constexpr const char *kUsbDir = "/var/usb/";
constexpr const char *kSwapDir = "/var/usb/D";
constexpr const char *kSwapFile = "/var/usb/D/.swap";

// The run's state.
struct Context {
    int partition_no = 1;
    int par_index = 0;
    std::string devname;                 // at most 7 characters, checked before use
    std::array<short, 10> partiotionNode{};

    // Resolved and checked before any command runs.
    std::string disk;                    // "sdb"
    std::string target;                  // "/dev/sdb1"
    int target_no = 0;                   // partition number of the target, 0 for a whole disk

    // What this run turned on, undone in every outcome.
    std::string swap_device;             // swapped on with swapon
    bool swap_file_on = false;
    bool swap_file_made = false;
    bool swap_dir_mounted = false;
};

// Writes `text` (no line end) over log 1 (mkfs) or 2 (fsck); "null" only empties it.
void echo_log(const char *text, int log);

int do_umount(Context &ctx);
int isMultiPartiotion(Context &ctx, int store);
int checkSwapSize(Context &ctx, int store);
int mountSwap(Context &ctx, const std::string &device);
int setSwapSpace(Context &ctx, int store, int swap_mib);
int check_partition(Context &ctx, int store);
int format_only(Context &ctx, int store);

// Resolves the disk, the target device and its number from the store into `ctx`; false when
// a name is missing, malformed or too long for its field.
bool resolve_names(Context &ctx, int store);

// Turns off and unmounts whatever this run set up, in that order.
void release_swap(Context &ctx);

// The whole program; returns the exit status.
int diskprep_main(int argc, char **argv);

}  // namespace diskprep
