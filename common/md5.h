// MD5 message digest (RFC 1321), used by HTTP Digest authentication.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5_CTX {
  uint32_t state[4];
  uint64_t count;          // bytes fed so far
  unsigned char buffer[64];
};

void MD5Init(MD5_CTX *ctx);
void MD5Update(MD5_CTX *ctx, const void *data, size_t len);
// Writes the 16-byte digest and wipes the context.
void MD5Final(unsigned char digest[16], MD5_CTX *ctx);
