// SSDP: announcements, search answers and the SSDP thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>
#include <vector>

#include "model.h"

constexpr int SSDP_MAX_AGE = 200;
constexpr int SSDP_TTL = 4;
// Largest MX honoured; larger values are treated as this.
constexpr int SSDP_MAX_MX = 120;

enum class SearchKind { NONE, ALL, ROOT, ROOT_EXT, UUID, DEVICE, SERVICE };

struct SearchMatch {
  SearchKind kind = SearchKind::NONE;
  int entry = 0;
  int mx = 0;
};

// Classifies one received datagram against the advertisement list.
SearchMatch ssdp_parse_search(const char *data, size_t len, const std::vector<AdvEntry> &adv);

// The messages of one announcement burst ("alive" or "byebye").
std::vector<std::string> ssdp_burst_messages(const char *nts, in_addr lan,
                                             const std::vector<AdvEntry> &adv);
// The answers to a classified search; `product` fills the extended root answer.
std::vector<std::string> ssdp_reply_messages(const SearchMatch &m, in_addr lan,
                                             const std::vector<AdvEntry> &adv,
                                             const std::string &product);

// Whether a search from `src` is answered: only hosts of the LAN interface's subnet and
// IPv4 link-local ones; anything else is spoofed or routed in and would turn the answers
// into a reflector.
bool ssdp_source_allowed(in_addr src, in_addr lan, in_addr mask);

// Sends one burst from a fresh socket; false when a socket step failed (burst skipped).
bool ssdp_notify(const char *nts, in_addr lan);

// Set by SIGTERM; the SSDP thread then withdraws the device and ends the process.
extern std::atomic<bool> upnp_stop;
void upnp_term(int);
// The SSDP thread body; `ready` is set once the socket is bound.
void upnp_thread(std::atomic<int> *ready);
int rejoin_upnp();
