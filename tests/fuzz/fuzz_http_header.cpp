// parse_http_header on arbitrary responses: results only, no reads past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "auth.h"
#include "comm.h"
#include "httparser.h"
#include "logger.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;  // the logger is not set up here
  snprintf(acs_path, sizeof acs_path, "/acs");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reset_session_cookies();
  const char *text = reinterpret_cast<const char *>(data);
  int rc = parse_http_header(text, size);
  if (rc < 0 || rc > 9 || rc == 5) __builtin_trap();
  std::string copy(text, size);  // the NUL-terminated form
  parse_http_header(copy.c_str());
  return 0;
}
