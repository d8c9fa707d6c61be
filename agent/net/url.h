// URLs as the agent takes them from the ACS, the store and the file-server arguments: scheme,
// host (a name, an IPv4 literal or a bracketed IPv6 literal), port, and the path with its query.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// TR-069 gives the ACS URL and the transfer URLs 256 characters; longer ones are refused whole,
// never cut.
inline constexpr size_t URL_MAX_LEN = 256;
inline constexpr size_t URL_SIZE = URL_MAX_LEN + 1;
// The longest address text, an IPv6 address with an embedded IPv4 part (INET6_ADDRSTRLEN).
inline constexpr size_t ADDR_TEXT_SIZE = 46;

struct url_parts {
  int scheme = -1;        // 0 "http://", 1 "https://", -1 none
  std::string host;       // without brackets
  bool ipv6 = false;      // the host is an IPv6 literal
  std::string port;       // decimal text; "80" or "443" when the URL names none
  bool no_port = false;   // the URL names no port
  std::string path;       // from the first "/" (or "?") after the authority; "/" when none
};

// Splits `url` without resolving anything. 0, or -1 with a log line naming what is wrong
// (the URL itself is not logged: it may be long or carry what should not be logged). Refused:
// an empty URL, one over URL_MAX_LEN characters, control characters or blanks, user
// information, an empty host, a host name with characters no name has, an IPv6 address
// without brackets or with a zone index, brackets around anything but an IPv6 address, a port
// that is not a number from 1 to 65535.
int split_url(std::string_view url, url_parts *out);

// The host as it stands in a URL or a Host header: the name or IPv4 text, or "[v6]".
std::string url_host(std::string_view host, bool ipv6);
// An address text of either family as it stands in a URL: IPv6 in brackets.
std::string url_address(std::string_view addr);
