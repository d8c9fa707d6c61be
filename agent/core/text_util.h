// Bounded copies into fixed-width text fields: the text is cut to the field, which always
// ends up NUL-terminated.
#pragma once

#include <cstddef>
#include <cstring>

template <size_t N>
void copy_cut(char (&dst)[N], const char *src) {
  size_t n = src != nullptr ? strnlen(src, N - 1) : 0;
  memcpy(dst, src, n);
  dst[n] = '\0';
}
