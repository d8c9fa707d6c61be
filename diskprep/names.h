// Store-supplied device names. They end up in device paths and command arguments, so only
// the shapes of USB disks and their partitions are accepted.
#pragma once

#include <string>
#include <string_view>

namespace diskprep {

// "sd" plus one lower-case letter.
bool valid_disk_name(std::string_view name);
// A disk name, optionally followed by a partition number 1-15.
bool valid_entry_name(std::string_view name);
// The disk of a valid entry name ("sdb12" -> "sdb").
std::string entry_disk(std::string_view entry);
// The partition number of a valid entry name, 0 when it names the whole disk.
int entry_partition(std::string_view entry);

}  // namespace diskprep
