/*
 * Integer arithmetic on disk sizes: parsing a capacity text, picking a swap size from it and
 * scaling free blocks to MiB.
 */
#include "sizes.h"

#include <sys/vfs.h>

namespace diskprep {

uint64_t capacity_scale(uint64_t a, uint64_t b) {
    // Dividing one factor first keeps the product small; a block size of 4096 becomes a * 4.
    if (b > 1024)
        return a * (b / 1024);
    if (a > 1024)
        return b * (a / 1024);
    return (a * b) / 1024;
}

uint64_t capacity_from_text(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    uint64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned d = static_cast<unsigned>(text[i] - '0');
        // Tested before multiplying, as n * 10 + d would wrap.
        if (n > (UINT64_MAX - d) / 10)
            return UINT64_MAX;  // saturate: a huge disk is still a huge disk
        n = n * 10 + d;
    }
    return n;
}

int swap_size_for_capacity(uint64_t capacity) {
    // The division rounds down: 33791 gives 32 and no swap, 33792 gives 33 and 256.
    uint64_t c = capacity / 1024;
    if (c <= 32)
        return 0;
    if (c <= 100)
        return 256;
    return 512;
}

uint64_t get_disk_space(const char *path) {
    struct statfs st {};
    if (statfs(path, &st) != 0)
        return 0;
    return capacity_scale(static_cast<uint64_t>(st.f_bavail), static_cast<uint64_t>(st.f_bsize)) / 1024;
}

}  // namespace diskprep
