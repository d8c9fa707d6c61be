// Base64 (RFC 2045 alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>

// Room needed for the encoding of `len` bytes, terminating NUL included.
constexpr size_t base64_enc_size(size_t len) { return (len + 2) / 3 * 4 + 1; }

// Encodes `len` bytes into `out` (NUL-terminated). Returns the number of characters
// written, or -1 (with `out` empty when it has room for that) when `out_size` is too small.
int Base64Enc(char *out, size_t out_size, const unsigned char *in, size_t len);
