/*
 * Counts a disk's partitions from two listings given as text. survey_texts cuts each listing into
 * lines with next_line, picks a column with field and lets own_name decide whether the name
 * belongs to the disk. The first listing adds to the count, the second takes swap partitions off
 * again.
 */
#include "survey.h"

#include <cstdio>

namespace diskprep {

namespace {

// Consumes the line from `text`, so callers loop until it is empty; a last line without a newline
// is still returned.
std::string_view next_line(std::string_view &text) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    return line;
}

// A run of blanks is one separator and leading blanks are skipped; a missing column gives an empty
// view.
std::string_view field(std::string_view line, int index) {
    size_t i = 0;
    for (int f = 0;; ++f) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (start == i)
            return {};
        if (f == index)
            return line.substr(start, i - start);
    }
}

}  // namespace

bool own_name(std::string_view disk, std::string_view name, int *number) {
    if (disk.empty() || name.size() < disk.size() || name.substr(0, disk.size()) != disk)
        return false;
    int n = 0;
    for (size_t i = disk.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        // Stops growing above 1000, so a long run of digits cannot overflow.
        n = n > 1000 ? n : n * 10 + (name[i] - '0');
    }
    if (number)
        *number = n > 1000 ? -1 : n;
    return true;
}

SurveyResult survey_texts(std::string_view disk, std::string_view partitions,
                          std::string_view fdisk_list) {
    SurveyResult r;
    while (!partitions.empty()) {
        std::string_view line = next_line(partitions);
        int number = 0;
        // "major minor #blocks name"
        if (!own_name(disk, field(line, 3), &number))
            continue;
        // The disk's own line counts too: sdb, sdb1 and sdb2 make 3, hence the "> 2" in
        // survey_decision.
        ++r.count;
        if (number >= 1 && number <= 9)
            r.nodes[static_cast<size_t>(number)] = 1;
    }
    static constexpr std::string_view dev = "/dev/";
    while (!fdisk_list.empty()) {
        std::string_view line = next_line(fdisk_list);
        if (line.find("swap") == std::string_view::npos)
            continue;
        std::string_view name = field(line, 0);
        if (name.substr(0, dev.size()) != dev)
            continue;
        int number = 0;
        if (own_name(disk, name.substr(dev.size()), &number) && number != 0)
            --r.count;
    }
    return r;
}

}  // namespace diskprep
