// SSDP search parsing and the answers built from it.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "model.h"
#include "ssdp.h"

// Parses arbitrary datagrams as SSDP searches and builds the replies from a copy of the device
// array taken once at start, under model_lock.
static std::vector<AdvEntry> adv;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::lock_guard<std::mutex> g(model_lock);
  init_model();
  new_upnp_uuid();
  adv = UPNP_DEVICE_ARRAY;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1500) return 0;
  SearchMatch m = ssdp_parse_search(reinterpret_cast<const char *>(data), size, adv);
  if (m.kind != SearchKind::NONE && (m.mx < 1 || m.mx > SSDP_MAX_MX)) __builtin_trap();
  in_addr lan{};
  auto out = ssdp_reply_messages(m, lan, adv, "RG100");
  // With two advertised entries the bound is 7 messages: one plus three per entry.
  if (out.size() > 1 + 3 * adv.size()) __builtin_trap();
  return 0;
}
