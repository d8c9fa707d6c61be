// What the download and the upload share towards a file server: the URL checks, the
// connection, and the reading of a response's header.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "stream.h"

// Longest response header taken from a file server, whatever the number of receives.
inline constexpr size_t FILE_SERVER_HEADER_MAX = 20480;

// Seconds a file server may stay silent before the transfer fails (tests shorten it).
extern int file_server_timeout;

// A server that trickles is not silent: besides the silence above, a transfer fails when fewer
// than transfer_min_rate bytes a second arrive over a window of transfer_rate_window seconds
// (1 KiB/s over 60 s), or when it lasts longer than transfer_base_limit seconds plus one second
// for every transfer_limit_rate bytes of FileSize (120 s + FileSize / 4 KiB). Tests shorten them.
extern int transfer_rate_window;
extern long transfer_min_rate;
extern int transfer_base_limit;
extern long transfer_limit_rate;

class transfer_pace {
 public:
  explicit transfer_pace(unsigned long long file_size);
  // Counts `n` more bytes received: false (logged with the rule broken) when the transfer is
  // too slow or too long.
  bool take(size_t n);

 private:
  long long start_ms_, window_start_ms_, limit_ms_;
  unsigned long long window_bytes_ = 0;
};

// 0 when the URL may be used; 9003 when it carries user information (the user name would be
// taken for the host, and the password would travel in the URL); 9002 for a scheme other than
// http:// and https://. Nothing of the URL is logged.
int check_file_server_url(const char *url);

struct file_server {
  char host[257] = {};   // name or address, IPv6 without brackets
  char ip[46] = {};      // the first address to try
  char port[64] = {};
  char path[257] = {};
  bool ipv6 = false;     // the host is an IPv6 literal
  bool no_port = false;  // the URL names no port
  bool https = false;    // TLS over the connection
};
// Splits the URL and resolves its host. 0 or -1 (logged).
int split_file_server_url(const char *url, file_server *out);
// The Host header's value: the host name or IPv4 address as the URL gives it; an IPv6 address
// in brackets, with the port when the URL names one.
std::string file_server_host(const file_server &server);
// A connection to the server (each of its addresses tried; TLS for https, verified as the ACS
// connection is), or null (logged).
std::unique_ptr<net_stream> connect_file_server(const file_server &server);

// Offset of the first body byte (after "\r\n\r\n", else "\n\r\n\r"), or npos while the header
// has not ended.
size_t header_end(std::string_view data);
// The status code of a status line "HTTP/x.y NNN ...", or -1 when the response does not start
// with one. Only the status line counts: a page that quotes "200 OK" is not a success.
int response_status(std::string_view head);

// Reads a response header: receives into `buf` (room for FILE_SERVER_HEADER_MAX bytes and a
// terminator) until the header has ended. Returns the number of bytes held (the header and
// whatever body bytes came with it) and sets *body_at; -4 on timeout, -1 on a receive error,
// -2 when the header did not end within FILE_SERVER_HEADER_MAX bytes or the server closed
// before its end. `buf` is NUL-terminated after the bytes held. Each receive waits at most
// `timeout` seconds. With `pace`, -5 when the transfer breaks its rate or time bound.
long read_response_head(net_stream &conn, char *buf, size_t *body_at, int timeout,
                        transfer_pace *pace = nullptr);
long read_response_head(int fd, char *buf, size_t *body_at, int timeout);

// The WWW-Authenticate challenge of a 401 header turned into the Authorization line of the
// retry (`method` GET or POST). 0 with the line; -2 for a challenge that is not Digest (Basic
// was already sent or is not offered); -1 when there is none or it cannot be answered.
int file_server_digest(const char *head, const char *url, const char *user, const char *password,
                       const char *method, char *out, size_t out_size);
