// A received message through filter, get_head_method and process_soap_head, as the session
// handler feeds them: one buffer of the queue, NUL-terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "httparser.h"
#include "logger.h"
#include "qbuf.h"
#include "soaparser.h"
#include "soapgen.h"
#include "xml_util.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  xml_init();
  // filter prints each message; keep the fuzzer's output readable.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<char> buf(QBUF_DATA_SIZE);
  size_t n = size < buf.size() - 1 ? size : buf.size() - 1;
  memcpy(buf.data(), data, n);
  buf[n] = '\0';
  redact_message(std::string_view(buf.data(), strlen(buf.data())));
  if (get_head_method(buf.data(), buf.size()) == 0) {
    process_soap_head(p[0].header);
    if (strnlen(header_id_val, sizeof header_id_val) == sizeof header_id_val) __builtin_trap();
  }
  xmltop.reset();
  return 0;
}
