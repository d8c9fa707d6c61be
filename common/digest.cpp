/*
 * Computes the MD5 values of HTTP Digest authentication as lower-case hex. The session key from
 * DigestCalcHA1() is the `ha1` that DigestCalcResponse() expects, so the first must run before the
 * second. All working state is on the stack, and results go into the caller's buffers.
 */
#include "digest.h"

#include <cstring>

#include "md5.h"

namespace {

// A null string adds nothing, but the callers still hash the colons around it, so null and "" give
// the same digest.
void feed(MD5_CTX *ctx, const char *text) {
  if (text != nullptr) MD5Update(ctx, text, strlen(text));
}

}  // namespace

// `hex` needs room for HASHHEXLEN + 1 characters because of the final NUL.
void CvtHex(const HASH bin, HASHHEX hex) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < HASHLEN; ++i) {
    hex[i * 2] = digits[(bin[i] >> 4) & 0xf];
    hex[i * 2 + 1] = digits[bin[i] & 0xf];
  }
  hex[HASHHEXLEN] = '\0';
}

void DigestCalcHA1(const char *alg, const char *user, const char *realm, const char *password,
                   const char *nonce, const char *cnonce, HASHHEX session_key) {
  MD5_CTX ctx;
  HASH ha1;
  MD5Init(&ctx);
  feed(&ctx, user);
  MD5Update(&ctx, ":", 1);
  feed(&ctx, realm);
  MD5Update(&ctx, ":", 1);
  feed(&ctx, password);
  MD5Final(ha1, &ctx);
  // The comparison is exact, so only lower-case "md5-sess" adds the second round.
  if (alg != nullptr && strcmp(alg, "md5-sess") == 0) {
    MD5Init(&ctx);
    MD5Update(&ctx, ha1, HASHLEN);
    MD5Update(&ctx, ":", 1);
    feed(&ctx, nonce);
    MD5Update(&ctx, ":", 1);
    feed(&ctx, cnonce);
    MD5Final(ha1, &ctx);
  }
  CvtHex(ha1, session_key);
}

void DigestCalcResponse(const HASHHEX ha1, const char *nonce, const char *nonce_count,
                        const char *cnonce, const char *qop, const char *method, const char *uri,
                        const HASHHEX hentity, HASHHEX response) {
  MD5_CTX ctx;
  HASH ha2;
  HASHHEX ha2_hex;
  MD5Init(&ctx);
  feed(&ctx, method);
  MD5Update(&ctx, ":", 1);
  feed(&ctx, uri);
  if (qop != nullptr && strcmp(qop, "auth-int") == 0) {
    static const char no_entity[HASHHEXLEN] = {};
    MD5Update(&ctx, ":", 1);
    MD5Update(&ctx, hentity != nullptr ? hentity : no_entity, HASHHEXLEN);
  }
  MD5Final(ha2, &ctx);
  CvtHex(ha2, ha2_hex);

  HASH resp;
  MD5Init(&ctx);
  MD5Update(&ctx, ha1, HASHHEXLEN);
  MD5Update(&ctx, ":", 1);
  feed(&ctx, nonce);
  MD5Update(&ctx, ":", 1);
  // Without a qop the hash covers just ha1:nonce:ha2, and the nonce count and cnonce are ignored.
  if (qop != nullptr && *qop != '\0') {
    feed(&ctx, nonce_count);
    MD5Update(&ctx, ":", 1);
    feed(&ctx, cnonce);
    MD5Update(&ctx, ":", 1);
    feed(&ctx, qop);
    MD5Update(&ctx, ":", 1);
  }
  MD5Update(&ctx, ha2_hex, HASHHEXLEN);
  MD5Final(resp, &ctx);
  CvtHex(resp, response);
}
