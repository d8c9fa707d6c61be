// GENA eventing: subscriptions per event service, their answers, and NOTIFY delivery.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

constexpr int GENA_SERVICES = 8;  // event services 1..8
constexpr int GENA_SLOTS = 100;
constexpr int GENA_MAX_TIMEOUT = 1800;

// An initial event owed to a new subscriber, sent by the caller once the SUBSCRIBE connection
// is closed.
struct PendingEvent {
  int service = 0;  // 0: none
  int slot = 0;
};

void init_UPnP();
// Event service number of a request path's first four characters, or 0.
int gena_service_of(const char *path4);
// Answers one SUBSCRIBE (mode 0) or UNSUBSCRIBE (mode 1) request on `fd`; `peer` is the
// subscriber's address, which its callback must name.
void gena_main(int fd, const std::string &req, int mode, in_addr peer, PendingEvent *pending);
// Builds the answer of one request without sending it (used by gena_main and the fuzz target).
std::string gena_answer(const std::string &req, int mode, in_addr peer, PendingEvent *pending);

// Sends one NOTIFY to a subscriber; `initial` sends even before the slot is checked.
void send_event(int service, int slot, bool initial);
void eventing_handler(int service);
// The eventing thread: watches the WAN address every `interval` seconds.
void process_eventing(int interval_seconds);

// For tests: drops every subscription and restarts the numbering.
void gena_reset();
