// What is mounted, read from this process's mount table.
#pragma once

#include <string>

namespace diskprep {

// True when `dir` is a mount point.
bool is_mount_point(const std::string &dir);

// True when the block device `dev` holds a mounted file system; with `whole_disk`, also when
// any partition of it does: one whose sysfs directory is inside the disk's, or whose node
// `dev`1 to `dev`15 has the device number of a mounted file system.
bool device_mounted(const std::string &dev, bool whole_disk);

// Directory creation like "mkdir -p", refusing to pass through a symbolic link.
bool make_dirs(const std::string &dir);

// Creates or updates the time of a file without following a symbolic link ("touch").
void touch_file(const char *path);

}  // namespace diskprep
