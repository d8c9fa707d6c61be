// UDP connection requests (TR-111): a signed GET line received on the STUN socket opens a
// session when it is fresh and signed with the connection-request credentials.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int UDP_LINE_SIZE = 400;
inline constexpr int UDP_URI_SIZE = 200;
inline constexpr int UDP_TS_SIZE = 20;
inline constexpr int UDP_ID_SIZE = 16;
inline constexpr int UDP_UN_SIZE = 256;
inline constexpr int UDP_CN_SIZE = 56;
inline constexpr int UDP_SIG_SIZE = 41;

// Replay state: the time stamp and message ID of the last accepted request.
extern char time_stamp[UDP_TS_SIZE];
extern int64_t last_message_id;  // -1 before the first accepted request

// 0 when the datagram (`len` bytes) is accepted, -1 otherwise.
int check_udp_request(const char *datagram, size_t len);
// The first line of `text` (up to CR or LF) into `out`; its length, or -1 when it does not fit.
int get_http_header(char *out, size_t room, const char *text, size_t len);
// Method GET and the request URI (shorter than UDP_URI_SIZE) into `uri`; 0 or -1.
int check_http_header(const char *line, char *uri);
// The five query values of the URI, each bounded by its buffer; 0 or -1.
int paser_oui_path(const char *uri, char *ts, char *id, char *un, char *cn, char *sig);
// 0 when `sig` is the 40 hexadecimal digits (either case) of the 20-byte HMAC.
int check_sig_digest(const unsigned char *hmac, const char *sig);
// Forgets the replay state (the agent's start).
void reset_udp_state();
