// The connection request server: the ACS's HTTP GET to the connection request URL, checked
// with HTTP Digest against agent.conf's connection-request credentials, opens a session.
#pragma once

#include <cstddef>

inline constexpr int CRS_REQUEST_SIZE = 1024;
inline constexpr int CRS_LINE_SIZE = 512;
inline constexpr int CRS_RESPONSE_SIZE = 1024;
inline constexpr int CRS_ITEM_SIZE = 100;
inline constexpr int CRS_NONCE_LEN = 63;

extern const char s_realm[];
extern const char s_algorithm[];
extern const char s_qop[];
extern const char s_domain[];
extern const char s_display_text[];
extern char s_nonce[64];

// Connections served at once; more wait in the backlog.
inline constexpr int CRS_MAX_CLIENTS = 16;
// Milliseconds from a connection's accept to the end of its request head, else it is dropped;
// and how long a challenge's nonce stays good. Tests shorten them.
extern int crs_head_timeout_ms;
extern int crs_nonce_lifetime_ms;

// Outcome of one connection.
enum crs_outcome { CRS_ERROR = -1, CRS_ACCEPTED = 0, CRS_CHALLENGED = 1 };

struct auth_items {
  char username[CRS_ITEM_SIZE];
  char realm[CRS_ITEM_SIZE];
  char qop[CRS_ITEM_SIZE];
  char algorithm[CRS_ITEM_SIZE];
  char uri[CRS_ITEM_SIZE];
  char nonce[CRS_ITEM_SIZE];
  char nc[CRS_ITEM_SIZE];
  char cnonce[CRS_ITEM_SIZE];
  char response[CRS_ITEM_SIZE];
};

int init_CRS();
void *conn_req_ser(void *);
// Hands the firewall rule for the port to the device's command hook; 0 when it is done.
int call_sys_cmd(int port);
// Decides one request (`len` bytes) and writes the answer to send into `response` (empty
// for an error, which gets no answer).
int verify_conn_req(const char *request, size_t len, char *response, size_t response_size);
// "GET /0": 0 when the method and URI are right, -1 otherwise.
int parse_first_line(const char *line);
// The Digest items of an "Authorization:" line; 0, or -1 for another scheme or a malformed
// or overlong item.
int parse_authorization_line(const char *line, auth_items *items);
// A fresh challenge nonce into s_nonce. Each nonce passes once, within crs_nonce_lifetime_ms of
// its challenge, whatever was challenged in between.
void new_nonce();
