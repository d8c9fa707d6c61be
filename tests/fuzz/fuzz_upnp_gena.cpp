// GENA SUBSCRIBE and UNSUBSCRIBE handling on arbitrary requests; subscriptions accumulate
// across inputs, so the per-source cap is reached too. Initial events stay queued: no delivery
// thread runs here.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "gena.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string req(reinterpret_cast<const char *>(data), size);
  in_addr peer{};
  inet_pton(AF_INET, "192.168.1.20", &peer);
  PendingEvent pe;
  std::string a = gena_answer(req, req.rfind("UNSUBSCRIBE", 0) == 0 ? 1 : 0, peer, &pe);
  if (a.compare(0, 9, "HTTP/1.1 ") != 0) __builtin_trap();
  if (pe.service < 0 || pe.service > GENA_SERVICES || pe.slot < 0 || pe.slot >= GENA_SLOTS)
    __builtin_trap();
  return 0;
}
