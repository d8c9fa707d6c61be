// parse_http_header on arbitrary responses: results only, no reads past the text; a chunked
// body it accepts decodes in place to no more than it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
  if (rc == 0 && http_chunked == 1) {
    std::vector<char> buf(text, text + size);
    buf.push_back('\0');
    size_t len = size;
    if (dechunk_http_body(buf.data(), &len) != 0 || len > size || buf[len] != '\0') __builtin_trap();
  }
  rc = parse_http_header_at_close(text, size);
  if (rc < 0 || rc > 9 || rc == 5 || rc == 8) __builtin_trap();
  std::string copy(text, size);  // the NUL-terminated form
  parse_http_header(copy.c_str());
  return 0;
}
