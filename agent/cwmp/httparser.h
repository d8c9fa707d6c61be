// Classification of the ACS's HTTP responses, the session's cookie store, and the one
// redaction used for every log or console copy of a message.
#pragma once

#include "url.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct cookie_entry {
  char name[64];  // empty: free entry
  char value[64];
  char path[128];
  char domain[128];
  char port[128];
};
static_assert(sizeof(cookie_entry) == 512, "fixed entry layout");

inline constexpr int MAX_COOKIE_NUM = 20;
// Longest header block (status line to blank line) taken; a longer one is refused (result 9).
inline constexpr size_t HTTP_MAX_HEADER_BLOCK = 16384;
// Set-Cookie and Set-Cookie2 headers one response may carry; more refuse it (result 7).
inline constexpr int MAX_SET_COOKIE_HEADERS = 32;
inline constexpr int GET_LINE_SIZE = 512;

extern cookie_entry session_cookie_array[MAX_COOKIE_NUM];
// Cookies set with the Secure attribute: sent back only over TLS.
extern bool session_cookie_secure[MAX_COOKIE_NUM];
extern uint16_t have_cookie_flag;  // the ACS set a cookie in this session
extern uint16_t set_cookie;        // 1: last cookie header was Set-Cookie, 0: Set-Cookie2
extern unsigned cookie_version;    // last Version attribute seen

// What the last parse_http_header learnt besides its result.
inline constexpr int HTTP_LOCATION_SIZE = URL_SIZE;
extern int http_conn_close;       // the response said "Connection: close"
extern int http_chunked;          // a complete 200 whose body is chunked (dechunk before use)
extern int http_close_delimited;  // result 8 because the body runs to the connection's close
extern char http_location[HTTP_LOCATION_SIZE];  // the http:// Location of a 302 or 307
// With result 8 and a whole header block: the length the message must reach before it can be
// whole (a body framed by the close: never, until the close). 0: the header block goes on.
extern size_t http_awaited_len;
// With a 401: the scheme of the credentials the answered request carried (1 Basic, 2 Digest),
// 0 when it carried none. Read before the challenge, if any, replaces auth_status.
extern int http_auth_tried;

// Session start: every entry free, no cookie seen.
void reset_session_cookies();

// Copies `text` up to its first CR or LF, at most limit - 1 characters, NUL-terminated.
int get_line(char *out, int limit, const char *text);

// Results of parse_http_header.
enum http_parse_result : int {
  HTTP_OK = 0,            // 200, complete
  HTTP_AUTH = 1,          // 401 with a Basic or Digest challenge
  HTTP_REDIRECT = 2,      // 307 with Location
  HTTP_EMPTY = 3,         // 204, or 200 with Content-Length 0
  HTTP_NOT_TEXT = 4,      // 200 with a Content-Type that is not text
  HTTP_UNEXPECTED = 6,    // another status
  HTTP_BAD_HEADER = 7,    // bad cookie, or Content-Length without the blank line
  HTTP_INCOMPLETE = 8,    // body shorter than Content-Length
  HTTP_UNPARSEABLE = 9,   // anything that cannot be used
};

// Classifies a received response (`len` bytes; the first form reads up to the NUL). A
// response is incomplete (8) until its whole header block and its whole body have arrived.
int parse_http_header(const char *text);
int parse_http_header(const char *text, size_t len);
// The same once the connection has closed: a 200 framed by the close is complete now.
int parse_http_header_at_close(const char *text, size_t len);

// A chunked body: 1 complete (with its decoded length), 0 more must arrive, -1 malformed.
int chunked_body_state(std::string_view body, size_t *decoded_len);
// Replaces the chunked body of the response in `text` by its decoded bytes, in place, and
// updates `*len`. 0, or -1 when the body is not a complete, well-formed chunked body.
int dechunk_http_body(char *text, size_t *len);

// A whole message that holds NUL bytes: those in the header block become spaces (as for any
// control character in a field value); one in the body makes the message unusable. 0 or -1.
int settle_nul_bytes(char *text, size_t len);

// Cookie header values: kind 11 Set-Cookie, 12 Set-Cookie2. 0 or 7.
int parse_cookie(std::string_view value, int kind);
int parse_Set_Cookie2(std::string_view text);
// One cookie "name=value;attr;..." into `entry`, then into the store. 0 or 7.
int get_set_cookie2(std::string_view text, cookie_entry *entry);

// A copy of a message fit for a log or the console: the Authorization value, cookie values
// (the names stay) and the values of elements (or of parameters named in a Name element) that carry Password, Passphrase or
// Key are replaced by "***".
std::string redact_message(std::string_view text);
