// Whole-file replacement for the agent's state files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Writes `data` to a fresh private file beside `path` (created with `mode`), flushes it to
// disk and renames it over `path`, then flushes the directory. A reader never meets half a
// file, a crash leaves the old contents or the new ones, and no link planted at a fixed
// temporary name is followed. Returns false (and leaves `path` as it was) on any failure.
bool replace_file(const char *path, const void *data, size_t len, mode_t mode);
inline bool replace_file(const char *path, const std::string &data, mode_t mode) {
  return replace_file(path, data.data(), data.size(), mode);
}

// printf into a std::string.
std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
