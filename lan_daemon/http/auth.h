// Access control of the protected actions: HTTP Digest (RFC 2617, qop auth) for the
// configuration account, checked against the configuration password held in the store.
#pragma once

#include <string>

constexpr const char *AUTH_USER = "dslf-config";
constexpr const char *AUTH_REALM = "IGD Configuration";
// A nonce is honoured this many seconds after it was issued; later it is stale.
constexpr long NONCE_LIFETIME = 300;

// Whether an action of this name needs credentials.
bool is_protected_action(const std::string &name);

enum class AuthResult { OK, MISSING, BAD, STALE };

// Checks the Authorization header of a request head (method and request-URI from its first
// line) against `password`. `now` is seconds of a monotonic clock.
AuthResult digest_check(const std::string &head, const std::string &password, long now);
AuthResult digest_check(const std::string &head);  // password from the store, clock now

std::string make_nonce(long now);
// The 401 answer with its challenge.
std::string unauthorized_response(bool stale);
