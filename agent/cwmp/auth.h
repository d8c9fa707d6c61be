// HTTP client authentication towards the ACS and file servers (Basic and Digest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct digest_auth {
  char nonce[200];
  char cnonce[200];
  char username[76];
  char realm[100];
  char password[48];
  char algorithm[40];
  char nc[9];
  char method[20];
  char qop[12];
  char uri[257];  // a path and query of a 256-character URL
  char opaque[100];
};
static_assert(sizeof(struct digest_auth) == 1062, "fixed record layout");

// Room for any Authorization line the builders can produce (no line end).
inline constexpr size_t AUTH_INFO_SIZE = 1536;

extern int auth_status;          // 0 none, 1 Basic, 2 Digest asked by the ACS
extern int acs_digest_asked;     // the ACS has asked for Digest in this run
extern uint16_t nonce_count;     // Digest requests sent in this session
extern struct digest_auth digest_auth;  // the ACS's last Digest challenge

// "Authorization: Basic ..." for user ":" password. 0, or -1 when `out` is too small.
int get_basic_auth_info(char *out, size_t out_size, const char *user, const char *password);
// "Authorization: Digest ..." with the response computed from the record. 0, or -1 when
// `out` is too small (AUTH_INFO_SIZE always suffices).
int get_digest_auth_info(const struct digest_auth *rec, char *out, size_t out_size);

// Reads the ACS's WWW-Authenticate line (the whole header line) into auth_status and
// digest_auth. 0 for a usable Basic or Digest challenge, -1 otherwise.
int get_acs_challenge(std::string_view line);
// The Authorization line for the next ACS request, from agent.conf; empty when the ACS has
// not asked. -1 when agent.conf cannot be read or the credentials do not fit the record.
int gen_acs_auth_info(char *out, size_t out_size);

// A file server's 401 response: 0 with the Digest line in `out` (empty for an unknown
// scheme), -1 on failure, -2 for a Basic challenge.
int get_auth_info(const char *response, char *out, size_t out_size, const char *url,
                  const char *user, const char *password);
// Fills a record from a file server's challenge parameters (up to the line end).
int get_digest_param_value(const char *params, struct digest_auth *rec, const char *url,
                           const char *user, const char *password);
// The request path of a file-server URL ("/" when it has none).
int get_file_ser_path(const char *url, char *path, size_t path_size);
