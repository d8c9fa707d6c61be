/*
 * Computes SHA-1 incrementally and builds HMAC-SHA1 on top of it. A context goes through init,
 * then updates, then one final call. Updates collect bytes in a 64-byte buffer and pass full
 * blocks to the compression step, which folds them into five state words. The final call sends its
 * padding through the same update path, writes the digest and zeroes the context, so reuse needs a
 * new init.
 */
#include "sha1.h"

#include <cstring>

namespace {

// n must stay within 1 to 31, because shifting a 32-bit value by 32 is undefined.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void transform(uint32_t state[5], const unsigned char block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
           uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void SHA1Init(SHA1_CTX *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xC3D2E1F0;
  ctx->count = 0;
}

void SHA1Update(SHA1_CTX *ctx, const void *data, size_t len) {
  const auto *p = static_cast<const unsigned char *>(data);
  // With count at 70, 6 bytes are waiting in the buffer and 58 more complete the block.
  size_t used = ctx->count % 64;
  ctx->count += len;
  if (used != 0) {
    size_t take = 64 - used < len ? 64 - used : len;
    memcpy(ctx->buffer + used, p, take);
    p += take;
    len -= take;
    if (used + take < 64) return;
    transform(ctx->state, ctx->buffer);
  }
  for (; len >= 64; p += 64, len -= 64) transform(ctx->state, p);
  if (len != 0) memcpy(ctx->buffer, p, len);
}

void SHA1Final(unsigned char digest[SHA1_DIGEST_SIZE], SHA1_CTX *ctx) {
  // Taken before padding, since SHA1Update also adds the padding bytes to count.
  uint64_t bits = ctx->count * 8;
  unsigned char pad[72] = {0x80};
  size_t used = ctx->count % 64;
  // Leaves exactly 8 bytes for the length: 55 used gives 1 byte of padding, while 56 used gives 64
  // and spills into a second block, which fills all 72 bytes of pad.
  size_t padlen = used < 56 ? 56 - used : 120 - used;
  for (int i = 0; i < 8; ++i) pad[padlen + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  SHA1Update(ctx, pad, padlen + 8);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(ctx->state[i] >> (24 - 8 * j));
  // Volatile writes so the wipe of key-dependent state is not optimised away.
  volatile unsigned char *v = reinterpret_cast<volatile unsigned char *>(ctx);
  for (size_t i = 0; i < sizeof *ctx; ++i) v[i] = 0;
}

void hmac_sha1(const void *data, size_t data_len, const void *key, size_t key_len,
               unsigned char out[SHA1_DIGEST_SIZE]) {
  unsigned char k[64] = {};
  if (key_len > 64) {
    SHA1_CTX c;
    SHA1Init(&c);
    SHA1Update(&c, key, key_len);
    // The digest fills the first 20 bytes of k; the other 44 stay zero.
    SHA1Final(k, &c);
  } else if (key_len != 0) {
    memcpy(k, key, key_len);
  }
  unsigned char ipad[64], opad[64];
  for (int i = 0; i < 64; ++i) {
    ipad[i] = k[i] ^ 0x36;
    opad[i] = k[i] ^ 0x5c;
  }
  unsigned char inner[SHA1_DIGEST_SIZE];
  SHA1_CTX c;
  SHA1Init(&c);
  SHA1Update(&c, ipad, 64);
  SHA1Update(&c, data, data_len);
  SHA1Final(inner, &c);
  // SHA1Final has wiped the context, so the outer hash must start from fresh state.
  SHA1Init(&c);
  SHA1Update(&c, opad, 64);
  SHA1Update(&c, inner, SHA1_DIGEST_SIZE);
  SHA1Final(out, &c);
  volatile unsigned char *v = k;
  for (int i = 0; i < 64; ++i) v[i] = 0;
}
