/*
 * Builds the HTTP Authorization lines for Basic and Digest, towards the ACS and towards file
 * servers. For the ACS, get_acs_challenge parses the challenge into the shared digest_auth record
 * and sets auth_status; gen_acs_auth_info later reads both and adds the credentials, the next
 * nonce count and a new client nonce for each Digest line. For a file server, get_auth_info does
 * the whole job on a local record. A value too long for its fixed-width field fails the call
 * instead of being cut.
 */
#include "auth.h"

#include <strings.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent_conf.h"
#include "base64.h"
#include "comm.h"
#include "digest.h"
#include "logger.h"

// 0 while no challenge has been accepted, 1 for Basic, 2 for Digest.
int auth_status = 0;
// Becomes 1 with the first accepted Digest challenge, and nothing here clears it; from then on
// Basic is refused while conn_mode is 0.
int acs_digest_asked = 0;
uint16_t nonce_count = 0;
struct digest_auth digest_auth {};

namespace {

// A record field as text, never read past its width.
template <size_t N>
std::string_view field(const char (&f)[N]) {
  // The view points into the record, so it must not outlive it.
  return std::string_view(f, strnlen(f, N));
}

template <size_t N>
bool set_field(char (&f)[N], std::string_view value) {
  // The last byte is kept for the NUL, so a 33-byte field takes 32 characters. A refused value
  // leaves the field unchanged.
  if (value.size() >= N) return false;
  // An empty view may carry a null data pointer, which memcpy must not be given.
  if (!value.empty()) memcpy(f, value.data(), value.size());
  f[value.size()] = '\0';
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view to_line_end(std::string_view s) {
  size_t end = s.find_first_of("\r\n");
  return end == std::string_view::npos ? s : s.substr(0, end);
}

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// Of a list of qop options the agent answers with "auth", the one it supports fully.
std::string_view pick_qop(std::string_view qop) {
  // A single option is returned as it is. From "auth-int, auth" the loop drops the blank before
  // the second token and returns "auth".
  if (qop.find(',') == std::string_view::npos) return qop;
  std::string_view rest = qop;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view token = rest.substr(0, comma);
    while (!token.empty() && is_blank(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_blank(token.back())) token.remove_suffix(1);
    if (token == "auth") return token;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // No token was exactly "auth", so the first option offered is used.
  std::string_view first = qop.substr(0, qop.find(','));
  while (!first.empty() && is_blank(first.back())) first.remove_suffix(1);
  return first;
}

// A fresh client nonce from the kernel's random source: 32 lower-case hex digits, so a
// recorded exchange cannot be replayed against a server that checks the client nonce.
bool fresh_cnonce(char (&out)[200]) {
  unsigned char raw[16];
  size_t got = 0;
  // getrandom may be interrupted by a signal or deliver fewer bytes than asked, so the loop runs
  // until all 16 are there.
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG(LM_AUTH, 1, "no random source for the Digest client nonce: %s\n", strerror(errno));
      return false;
    }
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof raw; ++i) {
    // High half first: the byte 0xa7 becomes "a7". The 16 bytes fill out[0] to out[31], and the
    // NUL goes to out[32].
    out[2 * i] = hex[raw[i] >> 4];
    out[2 * i + 1] = hex[raw[i] & 0x0f];
  }
  out[2 * sizeof raw] = '\0';
  explicit_bzero(raw, sizeof raw);
  return true;
}

// Wipes a settings record that held credentials.
struct conf_wiper {
  agent_conf *conf;
  // explicit_bzero is used because a plain memset on memory that is not read again may be
  // optimised away.
  ~conf_wiper() { explicit_bzero(conf, sizeof *conf); }
};

}  // namespace

int get_basic_auth_info(char *out, size_t out_size, const char *user, const char *password) {
  if (out == nullptr || out_size == 0) return -1;
  out[0] = '\0';
  // A null user or password counts as empty, but the colon is always there. Both strings built
  // here reveal the password, Base64 being plain encoding, so each is wiped after its last use.
  std::string joined = std::string(user ? user : "") + ":" + (password ? password : "");
  std::string encoded(base64_enc_size(joined.size()), '\0');
  int n = Base64Enc(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char *>(joined.data()),
                    joined.size());
  explicit_bzero(joined.data(), joined.size());
  int written = n < 0 ? -1 : snprintf(out, out_size, "Authorization: Basic %s", encoded.c_str());
  explicit_bzero(encoded.data(), encoded.size());
  // snprintf returns the length it wanted to write; a value equal to out_size already means the
  // NUL had no room. The caller then gets an empty text, not a cut header.
  if (written < 0 || static_cast<size_t>(written) >= out_size) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

int get_digest_auth_info(const struct digest_auth *rec, char *out, size_t out_size) {
  if (rec == nullptr || out == nullptr || out_size == 0) return -1;
  // The copies give the C functions below terminated strings even if a field is filled to its full
  // width.
  std::string nonce(field(rec->nonce)), cnonce(field(rec->cnonce)), user(field(rec->username)),
      realm(field(rec->realm)), password(field(rec->password)), alg(field(rec->algorithm)),
      nc(field(rec->nc)), method(field(rec->method)), qop(field(rec->qop)), uri(field(rec->uri)),
      opaque(field(rec->opaque));
  HASHHEX ha1, response;
  static const HASHHEX no_entity = {};
  DigestCalcHA1(alg.c_str(), user.c_str(), realm.c_str(), password.c_str(), nonce.c_str(),
                cnonce.c_str(), ha1);
  explicit_bzero(password.data(), password.size());
  DigestCalcResponse(ha1, nonce.c_str(), nc.c_str(), cnonce.c_str(), qop.c_str(), method.c_str(),
                     uri.c_str(), no_entity, response);
  // Whoever holds ha1 can compute responses without knowing the password, so it is wiped as well.
  explicit_bzero(ha1, sizeof ha1);
  int n = snprintf(out, out_size,
                   "Authorization: Digest username=\"%s\", realm=\"%s\", qop=\"%s\", "
                   "algorithm=\"%s\", uri=\"%s\", nonce=\"%s\", nc=%s, cnonce=\"%s\", "
                   "response=\"%s\", opaque=\"%s\"",
                   user.c_str(), realm.c_str(), qop.c_str(), alg.c_str(), uri.c_str(),
                   nonce.c_str(), nc.c_str(), cnonce.c_str(), response, opaque.c_str());
  if (n < 0 || static_cast<size_t>(n) >= out_size) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

int get_acs_challenge(std::string_view line) {
  static constexpr std::string_view kField = "WWW-Authenticate:";
  line = to_line_end(line);
  // The view is not NUL-terminated, so its length is checked before the comparison. HTTP field
  // names are case-insensitive.
  if (line.size() < kField.size() || strncasecmp(line.data(), kField.data(), kField.size()) != 0)
    return -1;
  std::string_view rest = skip_blanks(line.substr(kField.size()));
  size_t word_end = rest.find_first_of(" \t");
  std::string_view scheme = rest.substr(0, word_end);
  if (scheme == "Basic" && acs_digest_asked != 0 && conn_mode == 0) {
    // The ACS has asked for Digest before: over plain HTTP a Basic challenge now is someone
    // on the path fishing for the password in clear.
    LOG(LM_AUTH, 1, "Basic challenge after Digest over plain HTTP refused\n");
    return -1;
  }
  // Cleared only after the check above, so a refused Basic challenge leaves the Digest record in
  // use untouched.
  digest_auth = {};
  if (scheme == "Basic") {
    auth_status = 1;
    return 0;
  }
  if (scheme != "Digest") return -1;

  // Items are name="value" separated by commas; a quoted value may itself hold commas.
  struct digest_auth rec {};
  rest = word_end == std::string_view::npos ? std::string_view() : rest.substr(word_end);
  // With realm="a,b", stale=false, nonce="n1" the passes store a,b as the realm, drop stale
  // because it is unquoted, and store n1 as the nonce.
  while (!rest.empty()) {
    rest = skip_blanks(rest);
    size_t stop = rest.find_first_of("=,");
    if (stop == std::string_view::npos) break;
    std::string_view name = rest.substr(0, stop);
    // A comma before any equals sign means a word without a value; it is skipped.
    if (rest[stop] == ',') {
      rest.remove_prefix(stop + 1);
      continue;
    }
    rest.remove_prefix(stop + 1);
    bool quoted = !rest.empty() && rest.front() == '"';
    std::string value;
    if (quoted) {
      // Starts behind the opening quote. A backslash makes the next character literal, so an
      // escaped quote does not end the value. If the closing quote is missing, closed stays false
      // and the item is dropped.
      size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          value.push_back(rest[++i]);
        } else if (rest[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          value.push_back(rest[i]);
        }
      }
      rest.remove_prefix(i);
      quoted = closed;
    }
    // A closed quoted value has already been removed from rest, so the comma found here is the
    // separator and not one inside the quotes. For an unquoted value this step skips the value
    // itself.
    size_t comma = rest.find(',');
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!quoted) continue;  // only quoted forms are taken

    bool fits = true;
    if (name == "realm") fits = set_field(rec.realm, value);
    else if (name == "qop") fits = set_field(rec.qop, pick_qop(value));
    else if (name == "nonce") fits = set_field(rec.nonce, value);
    else if (name == "algorithm") fits = set_field(rec.algorithm, value);
    else if (name == "opaque") fits = set_field(rec.opaque, value);
    if (!fits) {
      LOG(LM_AUTH, 1, "Digest challenge value of %.*s does not fit, challenge refused\n",
          static_cast<int>(name.size()), name.data());
      return -1;
    }
  }
  if (!fresh_cnonce(rec.cnonce)) return -1;
  // Starting values: gen_acs_auth_info replaces nc and cnonce before it builds a line.
  set_field(rec.nc, "00000001");
  set_field(rec.method, "POST");
  set_field(rec.uri, std::string_view(acs_path, strnlen(acs_path, sizeof acs_path)));
  digest_auth = rec;
  auth_status = 2;
  acs_digest_asked = 1;
  return 0;
}

int gen_acs_auth_info(char *out, size_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  out[0] = '\0';
  // Success with an empty out: no challenge has been accepted yet, so the request goes without an
  // Authorization line.
  if (auth_status == 0) return 0;
  agent_conf conf{};
  // Declared after conf and therefore destroyed before it, so the credentials are wiped on each
  // return below.
  conf_wiper wipe{&conf};
  if (get_agent_conf(&conf) != 0) return -1;
  if (auth_status == 1) return get_basic_auth_info(out, out_size, conf.acs_username, conf.acs_password);

  ++nonce_count;  // 16 bits: wraps after 65535
  // Digest wants eight hex digits: a count of 26 is sent as 0000001a.
  snprintf(digest_auth.nc, sizeof digest_auth.nc, "%08x", static_cast<unsigned>(nonce_count));
  if (!set_field(digest_auth.username, field(conf.acs_username)) ||
      !set_field(digest_auth.password, field(conf.acs_password))) {
    explicit_bzero(digest_auth.password, sizeof digest_auth.password);
    LOG(LM_AUTH, 1, "ACS user name or password too long for Digest authentication\n");
    return -1;
  }
  // Set on each call, so the line names an algorithm even when the challenge gave it unquoted and
  // the parser dropped it.
  set_field(digest_auth.algorithm, "MD5");
  int rc = fresh_cnonce(digest_auth.cnonce) ? get_digest_auth_info(&digest_auth, out, out_size) : -1;
  // The record lives for the whole run; the password is needed only while the line is built.
  explicit_bzero(digest_auth.password, sizeof digest_auth.password);
  return rc;
}

int get_file_ser_path(const char *url, char *path, size_t path_size) {
  if (url == nullptr || path == nullptr || path_size == 0) return -1;
  path[0] = '\0';
  const char *rest = strstr(url, "http://");
  if (rest != nullptr) {
    rest += strlen("http://");
  } else {
    LOG(LM_AUTH, 1, "There is no \"http://\" in url.\n");
    rest = strstr(url, "https://");
    if (rest == nullptr) return -1;
    rest += strlen("https://");
  }
  const char *slash = strchr(rest, '/');
  std::string_view p = slash != nullptr ? std::string_view(slash) : std::string_view("/");
  if (p.size() >= path_size) return -1;
  memcpy(path, p.data(), p.size());  // never empty
  path[p.size()] = '\0';
  return 0;
}

// Fills rec for one file download. Unlike the ACS parser it also takes unquoted values, such as
// algorithm=MD5.
int get_digest_param_value(const char *params, struct digest_auth *rec, const char *url,
                           const char *user, const char *password) {
  if (params == nullptr || rec == nullptr) return -1;
  std::string_view rest = to_line_end(params);
  while (!rest.empty()) {
    rest = skip_blanks(rest);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    std::string_view name = rest.substr(0, eq);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    rest = skip_blanks(rest.substr(eq + 1));
    std::string_view value;
    if (!rest.empty() && rest.front() == '"') {
      size_t close = rest.find('"', 1);
      // For "abc" the closing quote is at index 4, so 3 characters from index 1 are taken. Without
      // a closing quote the value runs to the end of the line.
      value = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    } else {
      value = rest.substr(0, rest.find(','));
    }
    size_t comma = rest.find(',');
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

    bool fits = true;
    if (name == "realm") fits = set_field(rec->realm, value);
    else if (name == "nonce") fits = set_field(rec->nonce, value);
    else if (name == "algorithm") fits = set_field(rec->algorithm, value);
    else if (name == "qop") fits = set_field(rec->qop, pick_qop(value));
    if (!fits) {
      LOG(LM_AUTH, 1, "Digest challenge value of %.*s does not fit\n", static_cast<int>(name.size()),
          name.data());
      return -1;
    }
  }
  if (!fresh_cnonce(rec->cnonce)) return -1;
  // Digest needs a password here, so a null or empty one fails the call; a null user is sent as an
  // empty name.
  if (password == nullptr || *password == '\0') return -1;
  if (!set_field(rec->username, user ? user : "") || !set_field(rec->password, password)) {
    LOG(LM_AUTH, 1, "File server user name or password too long for Digest authentication\n");
    return -1;
  }
  // get_auth_info makes a new record for each challenge and answers it once, so the count is
  // always 1.
  set_field(rec->nc, "00000001");
  // The method goes into the hash, so the resulting line is valid for a GET request only.
  set_field(rec->method, "GET");
  if (get_file_ser_path(url, rec->uri, sizeof rec->uri) != 0) {
    LOG(LM_AUTH, 1, "Can't get URI in url in download method.\n");
    return -1;
  }
  return 0;
}

// Returns 0 with the line in out for Digest, 0 with an empty out for a scheme that is neither
// Basic nor Digest, -2 for Basic, which is left to the caller, and -1 when there is no challenge
// or the answer cannot be built.
int get_auth_info(const char *response, char *out, size_t out_size, const char *url,
                  const char *user, const char *password) {
  if (out == nullptr || out_size == 0) return -1;
  out[0] = '\0';
  const char *found = response ? strstr(response, "WWW-Authenticate") : nullptr;
  if (found == nullptr) {
    LOG(LM_AUTH, 1, "WWW-Authenticate: can't find WWW-Authenticate\n");
    return -1;
  }
  std::string_view line = to_line_end(found);
  // Field name, then the scheme word, then the parameters.
  size_t name_end = line.find_first_of(" \t");
  std::string_view rest = name_end == std::string_view::npos ? std::string_view()
                                                             : skip_blanks(line.substr(name_end));
  size_t scheme_end = rest.find_first_of(" \t");
  std::string_view scheme = rest.substr(0, scheme_end);
  // An owned copy, because get_digest_param_value takes a C string and a view into the response
  // has no NUL at the end of the line.
  std::string params(scheme_end == std::string_view::npos ? std::string_view()
                                                          : skip_blanks(rest.substr(scheme_end)));
  if (scheme == "Basic") return -2;
  if (scheme != "Digest") return 0;

  struct digest_auth rec {};
  int rc = get_digest_param_value(params.c_str(), &rec, url, user, password);
  if (rc == 0) rc = get_digest_auth_info(&rec, out, out_size);
  else LOG(LM_AUTH, 1, "Get digest parameter values failed\n");
  // The record holds the password, so it is wiped after success and failure alike.
  explicit_bzero(&rec, sizeof rec);
  return rc == 0 ? 0 : -1;
}
