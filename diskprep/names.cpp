/*
 * Checks device names before they are built into /dev paths and splits them into disk and
 * partition number; the splitting functions rely on a name that has already passed.
 */
#include "names.h"

namespace diskprep {

bool valid_disk_name(std::string_view name) {
    return name.size() == 3 && name[0] == 's' && name[1] == 'd' && name[2] >= 'a' && name[2] <= 'z';
}

bool valid_entry_name(std::string_view name) {
    if (name.size() < 3 || !valid_disk_name(name.substr(0, 3)))
        return false;
    std::string_view num = name.substr(3);
    if (num.empty())
        return true;
    if (num.size() > 2 || num[0] < '1' || num[0] > '9')
        return false;
    if (num.size() == 1)
        return true;
    // Two digits may only be 10 to 15.
    return num[0] == '1' && num[1] >= '0' && num[1] <= '5';
}

std::string entry_disk(std::string_view entry) {
    return std::string(entry.substr(0, entry.size() < 3 ? entry.size() : 3));
}

int entry_partition(std::string_view entry) {
    int n = 0;
    // "sdb12" gives 1*10 + 2 = 12; "sdb" gives 0.
    for (size_t i = 3; i < entry.size(); ++i)
        n = n * 10 + (entry[i] - '0');
    return n;
}

}  // namespace diskprep
