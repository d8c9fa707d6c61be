// The LAN daemon's request reader, split at an input-chosen point, and the Digest check of
// whatever head it produced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth.h"
#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t cut = data[0] % (size);
  const char *text = reinterpret_cast<const char *>(data + 1);
  size_t len = size - 1;
  if (cut > len) cut = len;
  RequestReader r;
  r.feed(text, cut);
  RequestReader::State st = r.feed(text + cut, len - cut);
  if (st == RequestReader::DONE) {
    if (r.head().size() > MAX_HEAD || r.body().size() > MAX_BODY) __builtin_trap();
    digest_check(r.head(), "pw", 1000);
    std::string v;
    header_value(r.head(), "SOAPACTION", v);
  }
  return 0;
}
