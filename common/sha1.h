// SHA-1 (FIPS 180-1) and HMAC-SHA1 (RFC 2104), used by STUN MESSAGE-INTEGRITY and the
// signature of UDP connection requests.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int SHA1_DIGEST_SIZE = 20;

struct SHA1_CTX {
  uint32_t state[5];
  uint64_t count;  // bytes fed so far
  unsigned char buffer[64];
};

void SHA1Init(SHA1_CTX *ctx);
void SHA1Update(SHA1_CTX *ctx, const void *data, size_t len);
// Writes the 20-byte digest and wipes the context.
void SHA1Final(unsigned char digest[SHA1_DIGEST_SIZE], SHA1_CTX *ctx);

// HMAC-SHA1 of `data` under `key`; a key longer than 64 bytes is hashed first.
void hmac_sha1(const void *data, size_t data_len, const void *key, size_t key_len,
               unsigned char out[SHA1_DIGEST_SIZE]);
