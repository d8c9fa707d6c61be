// SHA-1 against the FIPS 180 examples and HMAC-SHA1 against the RFC 2202 cases.
#include <gtest/gtest.h>

#include <string>

#include "sha1.h"

namespace {

// Compares SHA-1 and HMAC-SHA1 results with published digests as lower-case hex text. The sha1
// helper runs a context through init, updates and final, either at once or in chunks, while hmac
// makes one call with explicit lengths. Both pass their raw digest bytes to hex, which writes the
// high half of each byte first.
std::string hex(const unsigned char *d, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

std::string sha1(const std::string &data, size_t chunk = 0) {
  SHA1_CTX c;
  SHA1Init(&c);
  // Zero, the default, means one update with the whole input, so sha1("") makes an update of
  // length zero. Any other chunk size makes no update for empty data.
  if (chunk == 0) {
    SHA1Update(&c, data.data(), data.size());
  } else {
    for (size_t i = 0; i < data.size(); i += chunk)
      SHA1Update(&c, data.data() + i, std::min(chunk, data.size() - i));
  }
  unsigned char d[SHA1_DIGEST_SIZE];
  SHA1Final(d, &c);
  return hex(d, sizeof d);
}

std::string hmac(const std::string &key, const std::string &data) {
  unsigned char d[SHA1_DIGEST_SIZE];
  // hmac_sha1 takes the data before the key, the reverse of this helper's own parameters; swapped
  // pairs would still compile.
  hmac_sha1(data.data(), data.size(), key.data(), key.size(), d);
  return hex(d, sizeof d);
}

TEST(Sha1, Fips180Examples) {
  EXPECT_EQ(sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha1(two), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  const std::string million(1000000, 'a');
  EXPECT_EQ(sha1(million), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, SplitUpdatesGiveTheSameDigest) {
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // The input is 112 bytes, so it crosses the 64-byte block border. Chunks of 55 and 63 stop short
  // of a block, 64 fills one exactly and leaves 48, and 65 carries a byte over into the next.
  for (size_t chunk : {1, 3, 55, 63, 64, 65})
    EXPECT_EQ(sha1(two + two, chunk), sha1(two + two)) << chunk;
}

TEST(HmacSha1, Rfc2202Cases) {
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12"
                   "\x13\x14\x15\x16\x17\x18\x19",
                   25),
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      // Keys longer than a block are hashed first.
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // The truncation case is compared at full length too, since hmac returns the whole digest.
  for (const Case &c : cases) EXPECT_EQ(hmac(c.key, c.data), c.mac) << c.data;
}

TEST(HmacSha1, EmptyKeyAndData) {
  // A zero-length key is padded with zeros to a full block like other short keys, so the result is
  // still well defined.
  EXPECT_EQ(hmac("", ""), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

}  // namespace
