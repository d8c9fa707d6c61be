// HTTP Digest calculations of RFC 2617, section 3.2.2, for both directions: the agent
// answering a server's challenge and a server checking a client's answer.
#pragma once

constexpr int HASHLEN = 16;
constexpr int HASHHEXLEN = 32;
using HASH = unsigned char[HASHLEN];
using HASHHEX = char[HASHHEXLEN + 1];

// Writes the 32 lower-case hexadecimal digits of a digest and a NUL.
void CvtHex(const HASH bin, HASHHEX hex);

// H(A1): MD5 of "user:realm:password"; for algorithm exactly "md5-sess" the session key
// MD5(H(user:realm:password) ":" nonce ":" cnonce), the inner digest taken raw.
void DigestCalcHA1(const char *alg, const char *user, const char *realm, const char *password,
                   const char *nonce, const char *cnonce, HASHHEX session_key);

// request-digest. HA2 covers method ":" uri, plus ":" and the 32 bytes of `hentity` for
// qop exactly "auth-int"; an empty qop gives the RFC 2069 form without nc, cnonce and qop.
void DigestCalcResponse(const HASHHEX ha1, const char *nonce, const char *nonce_count,
                        const char *cnonce, const char *qop, const char *method, const char *uri,
                        const HASHHEX hentity, HASHHEX response);
