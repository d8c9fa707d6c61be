/*
 * Encodes bytes as padded Base64 in the caller's buffer, checking the room first so that the loops
 * need no bounds checks.
 */
#include "base64.h"

#include <climits>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

int Base64Enc(char *out, size_t out_size, const unsigned char *in, size_t len) {
  if (out == nullptr || out_size == 0) return -1;
  size_t need = base64_enc_size(len);
  // `need` counts the NUL, so `need - 1` is the length returned and must fit an int.
  if (out_size < need || need - 1 > static_cast<size_t>(INT_MAX) || (in == nullptr && len != 0)) {
    out[0] = '\0';
    return -1;
  }
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    unsigned v = static_cast<unsigned>(in[i]) << 16 | static_cast<unsigned>(in[i + 1]) << 8 | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  // One or two bytes may remain, padded with zero bits: 0x4D alone gives indexes 19 and 16, hence
  // "TQ==".
  if (len - i == 1) {
    unsigned v = static_cast<unsigned>(in[i]) << 16;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (len - i == 2) {
    unsigned v = static_cast<unsigned>(in[i]) << 16 | static_cast<unsigned>(in[i + 1]) << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = '=';
  }
  out[o] = '\0';
  return static_cast<int>(o);
}
