/*
 * Implements HTTP Digest authentication for the gateway's requests without keeping a list of
 * issued nonces. A nonce carries its own issue time plus a keyed hash of it, so a returning nonce
 * can be recognised and aged from its text alone. A 401 answer hands one out, and the check then
 * ties the credential to the request line, the nonce, the password and the nonce's age, in that
 * order. Shared state is the per-process secret, filled once on first use, and a mutex-guarded
 * table of request counts that stops replays.
 */
#include "auth.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "digest.h"
#include "http.h"
#include "md5.h"
#include "store.h"

namespace {
unsigned char nonce_secret[16];
std::once_flag secret_once;

// Runs once per process through nonce_mac. A short read counts as failure, so the secret is never
// left partly filled from the device.
void load_secret() {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  bool ok = false;
  if (fd >= 0) {
    ok = read(fd, nonce_secret, sizeof nonce_secret) == static_cast<ssize_t>(sizeof nonce_secret);
    close(fd);
  }
  if (!ok) {
    // Without a random source the nonces still expire; they are only easier to predict.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::memcpy(nonce_secret, &ts, std::min(sizeof ts, sizeof nonce_secret));
  }
}

// Hashes the secret followed by the stamp and returns 32 hex digits; without the secret a client
// cannot produce a matching value for a stamp of its choosing.
std::string nonce_mac(const std::string &stamp) {
  std::call_once(secret_once, load_secret);
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, nonce_secret, sizeof nonce_secret);
  MD5Update(&ctx, stamp.data(), stamp.size());
  HASH h;
  MD5Final(h, &ctx);
  HASHHEX hex;
  CvtHex(h, hex);
  return hex;
}

// Monotonic time, so setting the wall clock neither expires nor revives a nonce. Issuing and
// checking must both use this clock.
long now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

// Looks at every byte even after a difference, so the time taken does not tell how many leading
// characters were right.
bool const_eq(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// Splits the parameters of a Digest credential: name=value or name="value", comma separated.
bool digest_param(const std::string &cred, const char *name, std::string &out) {
  size_t i = 0, n = cred.size(), nlen = std::strlen(name);
  while (i < n) {
    while (i < n && (cred[i] == ' ' || cred[i] == ',' || cred[i] == '\t')) ++i;
    size_t eq = cred.find('=', i);
    if (eq == std::string::npos) return false;
    size_t ke = eq;
    while (ke > i && cred[ke - 1] == ' ') --ke;
    std::string key = cred.substr(i, ke - i);
    size_t v = eq + 1;
    while (v < n && cred[v] == ' ') ++v;
    std::string val;
    // A quoted value may contain commas, and a backslash makes the next character literal. An
    // unterminated quote ends the whole search as not found.
    if (v < n && cred[v] == '"') {
      size_t e = v + 1;
      while (e < n && cred[e] != '"') {
        if (cred[e] == '\\' && e + 1 < n) ++e;
        val += cred[e];
        ++e;
      }
      if (e >= n) return false;
      i = e + 1;
    } else {
      size_t e = cred.find(',', v);
      if (e == std::string::npos) e = n;
      val = cred.substr(v, e - v);
      while (!val.empty() && val.back() == ' ') val.pop_back();
      i = e;
    }
    if (key.size() == nlen && strncasecmp(key.c_str(), name, nlen) == 0) {
      out = val;
      return true;
    }
  }
  return false;
}
}  // namespace

// The match is case-sensitive and by prefix, so new Set, Add and Delete actions are covered
// automatically; one with another prefix must be listed below.
bool is_protected_action(const std::string &name) {
  if (name.rfind("Set", 0) == 0 || name.rfind("Add", 0) == 0 || name.rfind("Delete", 0) == 0)
    return true;
  static const char *const others[] = {"ConfigurationStarted", "ConfigurationFinished",
                                       "FactoryReset",         "Reboot",
                                       "RequestConnection",    "ForceTermination",
                                       "GetSecurityKeys"};
  for (const char *o : others)
    if (name == o) return true;
  return false;
}

namespace {

// The highest request count accepted for each nonce and client nonce. A request whose count
// is not above it is a replay of a captured one (with qop "auth" the body is not covered, so
// a replay could carry any action). Entries are made only for requests whose response was
// right, so filling the table takes the password; it drops expired nonces, and the oldest
// ones when full.
std::mutex counts_lock;
std::map<std::string, unsigned long> counts;  // nonce (begins with its time stamp) + cnonce
constexpr size_t MAX_COUNTS = 1024;

bool fresh_count(const std::string &nonce, const std::string &cnonce, const std::string &nc,
                 unsigned long now) {
  // Exactly eight hex digits keep strtoul within 32 bits and rule out the signs and spaces it
  // would accept.
  if (nc.size() != 8 || nc.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  unsigned long count = std::strtoul(nc.c_str(), nullptr, 16);
  if (count == 0) return false;
  std::lock_guard<std::mutex> g(counts_lock);
  // Stamps are zero-padded hex of fixed width, so the map's text order is also age order and
  // begin() is the oldest nonce.
  while (!counts.empty()) {
    unsigned long issued = std::strtoul(counts.begin()->first.substr(0, 16).c_str(), nullptr, 16);
    if (now - issued <= static_cast<unsigned long>(NONCE_LIFETIME) && counts.size() < MAX_COUNTS)
      break;
    counts.erase(counts.begin());
  }
  // The first use may start at any nonzero count; later ones must rise. After 00000001 and
  // 00000003, both 00000002 and a second 00000003 are refused.
  auto [it, added] = counts.try_emplace(nonce + ":" + cnonce, count);
  if (added) return true;
  if (count <= it->second) return false;
  it->second = count;
  return true;
}

}  // namespace

// For now = 100 the stamp is "0000000000000064"; with the 32-digit hash that gives the 48
// characters digest_check insists on.
std::string make_nonce(long now) {
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%016lx", static_cast<unsigned long>(now));
  return std::string(stamp) + nonce_mac(stamp);
}

AuthResult digest_check(const std::string &head, const std::string &password, long now) {
  std::string auth;
  if (!header_value(head, "Authorization", auth)) return AuthResult::MISSING;
  if (auth.size() < 7 || strncasecmp(auth.c_str(), "Digest ", 7) != 0) return AuthResult::BAD;
  std::string cred = auth.substr(7);
  std::string user, realm, nonce, uri, response, qop, nc, cnonce, alg;
  if (!digest_param(cred, "username", user) || !digest_param(cred, "realm", realm) ||
      !digest_param(cred, "nonce", nonce) || !digest_param(cred, "uri", uri) ||
      !digest_param(cred, "response", response) || !digest_param(cred, "qop", qop) ||
      !digest_param(cred, "nc", nc) || !digest_param(cred, "cnonce", cnonce))
    return AuthResult::BAD;
  if (digest_param(cred, "algorithm", alg) && strcasecmp(alg.c_str(), "MD5") != 0)
    return AuthResult::BAD;
  if (user != AUTH_USER || realm != AUTH_REALM || qop != "auth") return AuthResult::BAD;
  // The credential must be for this request.
  size_t sp1 = head.find(' ');
  // For "POST /x HTTP/1.1" the spaces are at 4 and 7, giving method "POST" and URI "/x". Both must
  // lie in the first line.
  size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
  size_t eol = head.find("\r\n");
  if (sp2 == std::string::npos || sp2 > eol) return AuthResult::BAD;
  std::string method = head.substr(0, sp1);
  std::string req_uri = head.substr(sp1 + 1, sp2 - sp1 - 1);
  if (uri != req_uri) return AuthResult::BAD;
  // The nonce must be one of ours.
  if (nonce.size() != 48) return AuthResult::BAD;
  std::string stamp = nonce.substr(0, 16);
  if (!const_eq(nonce.substr(16), nonce_mac(stamp))) return AuthResult::BAD;
  // With no password set nobody gets in; otherwise a response computed from an empty one would
  // match.
  if (password.empty()) return AuthResult::BAD;
  HASHHEX ha1, resp, entity = "";
  DigestCalcHA1("MD5", user.c_str(), realm.c_str(), password.c_str(), nonce.c_str(),
                cnonce.c_str(), ha1);
  DigestCalcResponse(ha1, nonce.c_str(), nc.c_str(), cnonce.c_str(), qop.c_str(), method.c_str(),
                     uri.c_str(), entity, resp);
  std::memset(ha1, 0, sizeof ha1);
  if (!const_eq(response, resp)) return AuthResult::BAD;
  // Age is judged only after the response proved right, so STALE tells a client that its password
  // was good and only a new nonce is needed. Testing now < issued first keeps the unsigned
  // subtraction from wrapping.
  unsigned long issued = std::strtoul(stamp.c_str(), nullptr, 16);
  if (now < 0 || static_cast<unsigned long>(now) < issued ||
      static_cast<unsigned long>(now) - issued > static_cast<unsigned long>(NONCE_LIFETIME))
    return AuthResult::STALE;
  // Comes last so that a rejected request neither uses up a count nor adds an entry.
  if (!fresh_count(nonce, cnonce, nc, static_cast<unsigned long>(now))) return AuthResult::BAD;
  return AuthResult::OK;
}

AuthResult digest_check(const std::string &head) {
  std::string password;
  {
    // The inner scope ends the store handle before the digest work starts.
    StoreHandle st;
    password = st.text(0x300007, 129);
  }
  AuthResult r = digest_check(head, password, now_seconds());
  std::fill(password.begin(), password.end(), '\0');
  return r;
}

std::string unauthorized_response(bool stale) {
  std::string r =
      "HTTP/1.1 401 Unauthorized/\r\nConnection: close\r\nLast-Modified: Sun, 8 Mar 2006 "
      "00:00:00 GMT\r\nExpires: Fri, 31 Dec 2060 00:00:00 GMT\r\nContent-Type: text/xml\r\n";
  r += "WWW-Authenticate: Digest realm=\"";
  r += AUTH_REALM;
  r += "\", nonce=\"" + make_nonce(now_seconds()) + "\", qop=\"auth\", algorithm=MD5";
  if (stale) r += ", stale=true";
  r += "\r\nContent-Length: 0\r\n\r\n";
  return r;
}
