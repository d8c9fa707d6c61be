// GENA eventing: subscriptions per event service, their answers, and NOTIFY delivery.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

constexpr int GENA_SERVICES = 8;  // event services 1..8
constexpr int GENA_SLOTS = 100;
constexpr int GENA_MAX_TIMEOUT = 1800;
// Live subscriptions one source address may hold on one service, so that one host cannot take
// every slot.
constexpr int GENA_PER_SOURCE = 8;
// Events waiting for one subscriber; a subscriber that falls this far behind is dropped.
constexpr int GENA_QUEUE_MAX = 16;
// Time one delivery may take, connect and send together.
constexpr int GENA_DELIVERY_MS = 2000;
// Length of a SID: "uuid:" and the 36 characters of a UUID.
constexpr size_t GENA_SID_LEN = 41;

// An initial event owed to a new subscriber: queued with the subscription but held until the
// caller has answered the SUBSCRIBE (gena_release).
struct PendingEvent {
  int service = 0;  // 0: none
  int slot = 0;
  uint64_t incarnation = 0;
};

void init_UPnP();
// Event service number of a request path's first four characters, or 0.
int gena_service_of(const char *path4);
// Answers one SUBSCRIBE (mode 0) or UNSUBSCRIBE (mode 1) request on `fd`; `peer` is the
// requester's address: its callback must name it, and only it may renew or cancel.
void gena_main(int fd, const std::string &req, int mode, in_addr peer, PendingEvent *pending);
// Builds the answer of one request without sending it (used by gena_main and the fuzz target).
// Without `pending`, a new subscription gets no initial event.
std::string gena_answer(const std::string &req, int mode, in_addr peer, PendingEvent *pending);
// Lets the initial event of a new subscription (and anything queued behind it) go out.
void gena_release(const PendingEvent &pending);

// Queues one NOTIFY for a subscriber; `initial` queues even when the slot has expired.
// Delivery happens on the delivery thread; this never waits for the subscriber.
void send_event(int service, int slot, bool initial);
void eventing_handler(int service);
// The eventing thread: watches the WAN address every `interval` seconds.
void process_eventing(int interval_seconds);
// Starts the thread that delivers queued events (once; later calls do nothing). Returns false
// when it cannot be started.
bool gena_start_delivery();

// A fresh SID ("uuid:" + a version 4 UUID from the system's random source); empty when the
// random source fails.
std::string gena_new_sid();

// For tests: drops every subscription and its queued events.
void gena_reset();
