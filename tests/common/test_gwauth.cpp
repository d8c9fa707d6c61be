// Base64, MD5 and the RFC 2617 digest calculations shared by the agent and the LAN daemon.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base64.h"
#include "digest.h"
#include "md5.h"

namespace {

// Checks the hashing and encoding helpers against published vectors, each test walking a table of
// inputs and expected strings. md5_hex drives one context through init, updates and final, then
// turns the raw digest into text with CvtHex; its piece size lets the same input be fed in
// different splits. The digest test chains two calls, because the HA1 that DigestCalcHA1 writes is
// the first input of DigestCalcResponse. No state passes from one test to the next.
std::string md5_hex(const std::string &data, size_t piece) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  // piece must not be zero, or the loop would never advance. The last update is cut to what is
  // left, so 80 bytes in pieces of 64 go in as 64 and 16. Empty data makes no update at all, which
  // checks a context finished straight after init.
  for (size_t at = 0; at < data.size(); at += piece)
    MD5Update(&ctx, data.data() + at, std::min(piece, data.size() - at));
  HASH digest;
  MD5Final(digest, &ctx);
  HASHHEX hex;
  CvtHex(digest, hex);
  return hex;
}

TEST(Md5, Rfc1321SuiteInAnyFeedPieces) {
  const struct {
    std::string in;
    const char *hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const auto &c : cases) {
    // MD5 works on 64-byte blocks: pieces of 1 and 7 leave partly filled blocks between updates,
    // 64 feeds whole blocks, and 100000 is longer than each input and so gives one single update.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{100000}})
      EXPECT_EQ(md5_hex(c.in, piece), c.hex) << c.in.size() << " bytes in pieces of " << piece;
  }
}

TEST(Base64, Rfc4648VectorsAndRoom) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const auto &c : cases) {
    size_t len = strlen(c.in);
    char out[64];
    EXPECT_EQ(Base64Enc(out, sizeof out, reinterpret_cast<const unsigned char *>(c.in), len),
              static_cast<int>(strlen(c.out)));
    EXPECT_STREQ(out, c.out);
    // Exactly enough room works; one byte less is refused without writing past the end.
    char exact[64];
    // The size includes the terminating null: four characters for each started group of three
    // bytes, plus one. Four bytes make two groups and need 9; empty input still needs 1.
    ASSERT_EQ(base64_enc_size(len), strlen(c.out) + 1);
    EXPECT_EQ(Base64Enc(exact, base64_enc_size(len), reinterpret_cast<const unsigned char *>(c.in), len),
              static_cast<int>(strlen(c.out)));
    // Empty input is left out because one byte less than its size would be no room at all, not
    // even for the terminator.
    if (len > 0) {
      char guard[64];
      memset(guard, 'X', sizeof guard);
      EXPECT_EQ(Base64Enc(guard, base64_enc_size(len) - 1,
                          reinterpret_cast<const unsigned char *>(c.in), len), -1);
      EXPECT_EQ(guard[0], '\0');
      // For "f" the size is 5 and the call is told 4, so index 4 is the first byte it must not
      // touch.
      EXPECT_EQ(guard[base64_enc_size(len) - 1], 'X');
    }
  }
  // These bytes produce both '+' and '/', the two characters beyond letters and digits, and the
  // leading zero byte shows that the length comes from the argument and not from a terminator.
  const unsigned char binary[] = {0x00, 0xff, 0xfe, 0x3e, 0x3f};
  char out[16];
  Base64Enc(out, sizeof out, binary, sizeof binary);
  EXPECT_STREQ(out, "AP/+Pj8=");
}

TEST(Digest, Rfc2617WorkedExampleAndVariants) {
  const char *nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  const struct {
    const char *alg, *qop, *response;
  } cases[] = {
      {"MD5", "auth", "6629fae49393a05397450978507c4ef1"},  // RFC 2617, section 3.5
      {"", "auth", "6629fae49393a05397450978507c4ef1"},
      {"MD5", "", "670fd8c2df070c60b045671b8b24ff02"},      // RFC 2069 form
      {"MD5", "auth-int", "621037287e5db3121f6eb590991dca30"},  // entity hash of zero bytes
  };
  HASHHEX no_entity = {};
  for (const auto &c : cases) {
    HASHHEX ha1, response;
    DigestCalcHA1(c.alg, "Mufasa", "testrealm@host.com", "Circle Of Life", nonce, "0a4f113b", ha1);
    DigestCalcResponse(ha1, nonce, "00000001", "0a4f113b", c.qop, "GET", "/dir/index.html",
                       no_entity, response);
    EXPECT_STREQ(response, c.response) << c.alg << "/" << c.qop;
  }
  // md5-sess hashes the raw first digest with nonce and cnonce; only the exact lower-case name.
  HASHHEX sess, plain;
  DigestCalcHA1("md5-sess", "Mufasa", "testrealm@host.com", "Circle Of Life", nonce, "0a4f113b", sess);
  EXPECT_STREQ(sess, "71f45625a6e5fcdd072ce44e8e101a01");
  // The upper-case spelling takes the plain path, MD5 over user, realm and password alone, so
  // nonce and cnonce have no effect on this result.
  DigestCalcHA1("MD5-sess", "Mufasa", "testrealm@host.com", "Circle Of Life", nonce, "0a4f113b", plain);
  EXPECT_STREQ(plain, "939e7578ed9e3c518a452acee763bce9");
}

}  // namespace
