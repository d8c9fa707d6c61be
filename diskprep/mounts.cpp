/*
 * Answers mount questions from /proc/self/mountinfo and prepares paths for mounting. each_mount()
 * parses the table line by line and hands device number and mount point to a visitor, which
 * is_mount_point() matches by path and device_mounted() by device. For a whole disk the latter
 * also uses sysfs paths and partition nodes. make_dirs() and touch_file() stand apart and only
 * change the file system.
 */
#include "mounts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace diskprep {

namespace {

// Mount points in mountinfo escape space, tab, newline and backslash as octal.
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // "\040" becomes 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal digits
        // after it is kept as it is.
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (size_t k = 1; k <= 3; ++k) {
                char c = s[i + k];
                if (c < '0' || c > '7') {
                    ok = false;
                    break;
                }
                v = v * 8 + (c - '0');
            }
            if (ok) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Calls `visit` for each entry until it returns true. Lines without a readable major:minor pair
// are skipped.
template <typename F>
void each_mount(F &&visit) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint ...
        size_t pos = 0;
        // For "36 35 8:17 / /var/usb/C", field 2 is the device and field 4 the mount point. A
        // short line leaves the remaining fields empty.
        std::string fields[5];
        for (int f = 0; f < 5; ++f) {
            size_t end = line.find(' ', pos);
            fields[f] = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? line.size() : end + 1;
        }
        unsigned maj = 0, min = 0;
        if (std::sscanf(fields[2].c_str(), "%u:%u", &maj, &min) != 2)
            continue;
        if (visit(makedev(maj, min), unescape(fields[4])))
            return;
    }
}

// Resolves the sysfs link to its real directory; empty when the device number has no entry there,
// as with virtual file systems.
std::string sys_block_path(dev_t dev) {
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(dev), minor(dev));
    char real[PATH_MAX];
    if (!realpath(link, real))
        return {};
    return real;
}

}  // namespace

bool is_mount_point(const std::string &dir) {
    bool found = false;
    each_mount([&](dev_t, const std::string &mp) { return found = (mp == dir); });
    return found;
}

bool device_mounted(const std::string &dev, bool whole_disk) {
    struct stat st {};
    // A missing path or one that is not a block device counts as not mounted.
    if (stat(dev.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    dev_t target = st.st_rdev;
    std::string disk_sys = whole_disk ? sys_block_path(target) : std::string();
    // The disk's partition nodes by their device numbers too: a partition presented through
    // another driver has no sysfs directory inside its disk's.
    std::vector<dev_t> parts;
    // Nodes that do not exist are simply left out.
    for (int n = 1; whole_disk && n <= 15; ++n) {
        struct stat pst {};
        std::string node = dev + std::to_string(n);
        if (stat(node.c_str(), &pst) == 0 && S_ISBLK(pst.st_mode))
            parts.push_back(pst.st_rdev);
    }
    bool found = false;
    each_mount([&](dev_t d, const std::string &) {
        if (d == target || std::find(parts.begin(), parts.end(), d) != parts.end())
            return found = true;
        if (!disk_sys.empty()) {
            // The slash required after the prefix keeps a disk "sda" from matching "sdaa".
            std::string p = sys_block_path(d);
            // a partition's sysfs directory sits inside its disk's
            if (p.size() > disk_sys.size() && p.compare(0, disk_sys.size(), disk_sys) == 0 &&
                p[disk_sys.size()] == '/')
                return found = true;
        }
        return false;
    });
    return found;
}

bool make_dirs(const std::string &dir) {
    std::string path;
    size_t pos = 0;
    // "/var/usb/D" is handled as "/var", "/var/usb" and "/var/usb/D", so each parent exists before
    // its child.
    while (pos < dir.size()) {
        size_t next = dir.find('/', pos + 1);
        path = dir.substr(0, next);
        pos = next == std::string::npos ? dir.size() : next;
        if (path.empty() || path == "/")
            continue;
        // Only the last directory must not be a link; the ones above may be (/var -> ...).
        struct stat st {};
        bool last = pos >= dir.size();
        if ((last ? lstat(path.c_str(), &st) : stat(path.c_str(), &st)) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        // EEXIST is accepted because another process may have created it meanwhile; the final
        // lstat() confirms that the result is a real directory.
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void touch_file(const char *path) {
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO without a reader.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return;
    // A null time array sets both times to now.
    futimens(fd, nullptr);
    close(fd);
}

}  // namespace diskprep
