// Sizes: capacity arithmetic, the swap size chosen from the disk's capacity, free space.
#pragma once

#include <cstdint>
#include <string_view>

namespace diskprep {

// a * b / 1024 without overflowing in the common cases of block counts and block sizes.
uint64_t capacity_scale(uint64_t a, uint64_t b);

// The capacity text as a decimal number (leading digits; anything else stops the number).
uint64_t capacity_from_text(std::string_view text);

// Swap size in MiB for a capacity text: 0 up to 32 units of 1024, 256 up to 100, else 512.
int swap_size_for_capacity(uint64_t capacity);

// Free MiB of the file system at `path`, 0 when it cannot be read.
uint64_t get_disk_space(const char *path);

}  // namespace diskprep
