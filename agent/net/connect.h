// Name resolution for both address families and the TCP connect over all of a host's
// addresses, one after another with a short head start each (RFC 8305): an address that does
// not answer costs a quarter of a second, not the whole connect time.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "url.h"

struct net_address {
  sockaddr_storage sa{};
  socklen_t len = 0;
};

// Head start of one connection attempt before the next address is tried (RFC 8305's
// Connection Attempt Delay).
inline constexpr int CONNECT_ATTEMPT_DELAY_MS = 250;

// The addresses of `host` (a name or a literal of either family) at `port` (0: set later), in the order
// RFC 8305 tries them: the resolver's order (RFC 6724), the families taking turns after the
// first. `family` AF_UNSPEC for both, or AF_INET / AF_INET6. 0, or -1 when the host does not
// resolve (not logged: callers say what failed in their own words).
int resolve_host(const std::string &host, int port, int family, std::vector<net_address> *out);

// The address as text (IPv6 without brackets) and its port.
std::string address_text(const sockaddr *sa);
int address_port(const sockaddr *sa);
void set_address_port(net_address *a, int port);

// Connects to the first address that answers within `timeout_ms` in all, starting the next
// attempt when one fails or has had its head start; attempts run side by side. Returns the
// connected socket, blocking and close-on-exec, or -1 (logged: "Connect Timeout" when nothing
// answered in time, else the last failure). `peer`, when given, receives the address used.
int connect_addresses(const std::vector<net_address> &addrs, int timeout_ms, net_address *peer);

// Splits nothing: resolves `host` and connects, as above. -1 also when it does not resolve
// (logged "gethostbyname unsuccessfully.").
int connect_host(const std::string &host, int port, int timeout_ms, net_address *peer);

// The local address of a connected socket as text, "" when unknown.
std::string local_address_text(int fd);
