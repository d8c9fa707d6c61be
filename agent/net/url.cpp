/*
 * Cuts a URL from left to right into scheme, authority and path, then the authority into host and
 * port, and writes hosts back in URL form. split_url works on views into the caller's text and
 * copies each part out once it is settled, so after a -1 some fields of the result may already be
 * filled. The host is stored without brackets, and url_host and url_address put them back for
 * IPv6. Nothing is kept between calls.
 */
#include "url.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include "logger.h"

namespace {

// The length test comes first because a view need not end in a NUL for strncasecmp to stop at.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// 1..65535 in decimal digits only.
bool valid_port(std::string_view p) {
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow. Leading zeros pass:
  // "00080" is valid and is stored as written.
  if (p.empty() || p.size() > 5) return false;
  unsigned v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v >= 1 && v <= 65535;
}

}  // namespace

int split_url(std::string_view url, url_parts *out) {
  *out = url_parts{};
  if (url.empty()) {
    LOG(LM_COMM, 1, "The ACS URL is empty\n");
    return -1;
  }
  if (url.size() > URL_MAX_LEN) {
    LOG(LM_COMM, 1, "The URL is longer than %zu characters; refused\n", URL_MAX_LEN);
    return -1;
  }
  for (char c : url) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused here. They pass this test, and name_char later refuses them in a host name.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      LOG(LM_COMM, 1, "The URL holds a blank or a control character; refused\n");
      return -1;
    }
  }
  // The scheme is the URL's beginning: an "http://" further on (in a query, say) names nothing.
  std::string_view rest;
  if (starts_with_ci(url, "http://")) {
    rest = url.substr(7);
    out->scheme = 0;
  } else {
    LOG(LM_COMM, 1, "There is no \"http://\" in given url.\n");
    if (starts_with_ci(url, "https://")) {
      rest = url.substr(8);
      out->scheme = 1;
    } else {
      LOG(LM_COMM, 1, "There is no \"https://\" in given url.\n");
      rest = url;
      out->scheme = -1;
    }
  }
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  if (end == std::string_view::npos)
    out->path = "/";
  else if (rest[end] == '?')
    out->path = "/" + std::string(rest.substr(end));
  else
    out->path = std::string(rest.substr(end));

  // Only the authority is searched, so an "@" in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) {
    LOG(LM_COMM, 1, "The URL carries user information; refused\n");
    return -1;
  }
  std::string_view host, port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      LOG(LM_COMM, 1, "The URL's IPv6 address has no closing bracket\n");
      return -1;
    }
    // For "[::1]:8080" the bracket closes at index 4, so the host is the three characters "::1"
    // and ":8080" is left for the port.
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        LOG(LM_COMM, 1, "The URL has text after its IPv6 address\n");
        return -1;
      }
      port_text = after.substr(1);
      has_port = true;
    }
    if (host.find('%') != std::string_view::npos) {
      // A zone names an interface of this device; an ACS or file server is never reached so.
      LOG(LM_COMM, 1, "The URL's IPv6 address carries a zone index; refused\n");
      return -1;
    }
    in6_addr a6{};
    // inet_pton needs a terminated string, which a view does not promise.
    std::string text(host);
    if (host.empty() || host.size() >= ADDR_TEXT_SIZE || inet_pton(AF_INET6, text.c_str(), &a6) != 1) {
      LOG(LM_COMM, 1, "The URL's bracketed host is not an IPv6 address\n");
      return -1;
    }
    out->ipv6 = true;
  } else {
    size_t colon = authority.find(':');
    // A second colon cannot belong to host:port, and guessing which one starts the port could give
    // a wrong host.
    if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos) {
      LOG(LM_COMM, 1, "An IPv6 address in a URL must be in brackets\n");
      return -1;
    }
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      has_port = true;
    }
    if (host.empty()) {
      LOG(LM_COMM, 1, "The URL names no host\n");
      return -1;
    }
    for (char c : host) {
      if (!name_char(c)) {
        LOG(LM_COMM, 1, "The URL's host is not a host name or address\n");
        return -1;
      }
    }
  }
  // An empty port ("host:") is the scheme's default (RFC 3986, 3.2.3).
  if (has_port && port_text.empty()) has_port = false;
  if (has_port && !valid_port(port_text)) {
    LOG(LM_COMM, 1, "The URL's port is not a number from 1 to 65535\n");
    return -1;
  }
  out->host = std::string(host);
  out->no_port = !has_port;
  // A URL without a scheme gets "443" as well, since only scheme 0 selects "80".
  out->port = has_port ? std::string(port_text) : (out->scheme == 0 ? "80" : "443");
  return 0;
}

std::string url_host(std::string_view host, bool ipv6) {
  if (!ipv6) return std::string(host);
  std::string s;
  s.reserve(host.size() + 2);
  s += '[';
  s += host;
  s += ']';
  return s;
}

// A colon is enough to tell the families apart, as IPv4 text has none: "::1" becomes "[::1]". The
// argument must be a bare address, because a "host:port" text would be bracketed too.
std::string url_address(std::string_view addr) {
  return url_host(addr, addr.find(':') != std::string_view::npos);
}
