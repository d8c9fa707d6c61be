// The partition survey: how many partitions a disk has, and which numbers exist.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace diskprep {

struct SurveyResult {
    int count = 0;                    // the disk's own lines, less its swap partitions
    std::array<short, 10> nodes{};    // nodes[i] set when partition i (1-9) exists
};

// `partitions` is the text of /proc/partitions, `fdisk_list` the output of "fdisk -l".
// Only lines of `disk` itself and of its partitions (the name plus digits) count.
SurveyResult survey_texts(std::string_view disk, std::string_view partitions,
                          std::string_view fdisk_list);

// The decision: 1 for a disk with more than one (non-swap) partition, else 0.
inline int survey_decision(const SurveyResult &r) { return r.count > 2 ? 1 : 0; }

// True when `name` is `disk` or `disk` followed by digits; `number` gets the digits' value
// (0 for the disk itself, -1 when too large to matter).
bool own_name(std::string_view disk, std::string_view name, int *number);

}  // namespace diskprep
