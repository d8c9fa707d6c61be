// The URL splitter with any text: bracketed, nested, unclosed and zoned IPv6 forms, ports out
// of range, overlong URLs. What it accepts must be usable as it stands and split again alike.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logger.h"
#include "url.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view url(reinterpret_cast<const char *>(data), size);
  url_parts u;
  if (split_url(url, &u) != 0) return 0;
  if (url.size() > URL_MAX_LEN || u.host.empty() || u.path.empty() || u.path[0] != '/')
    __builtin_trap();
  if (u.host.find_first_of("%@[]/ \r\n") != std::string::npos) __builtin_trap();
  int port = std::stoi(u.port);
  if (port < 1 || port > 65535) __builtin_trap();
  if (u.ipv6) {
    in6_addr a{};
    if (inet_pton(AF_INET6, u.host.c_str(), &a) != 1) __builtin_trap();
  } else if (u.host.find(':') != std::string::npos) {
    __builtin_trap();
  }
  // Put together again from its parts, the URL splits into the same parts.
  if (u.scheme < 0) return 0;
  std::string again = (u.scheme == 0 ? "http://" : "https://") + url_host(u.host, u.ipv6) +
                      (u.no_port ? "" : ":" + u.port) + u.path;
  url_parts v;
  if (again.size() <= URL_MAX_LEN &&
      (split_url(again, &v) != 0 || v.host != u.host || v.port != u.port || v.path != u.path ||
       v.ipv6 != u.ipv6 || v.scheme != u.scheme))
    __builtin_trap();
  return 0;
}
