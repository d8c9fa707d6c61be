// The cookie parsers: Set-Cookie (kind 11) and Set-Cookie2 (kind 12) values, with or
// without attributes, known or not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "httparser.h"
#include "logger.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  int kind = (data[0] & 1) ? 12 : 11;
  std::string_view value(reinterpret_cast<const char *>(data) + 1, size - 1);
  // Several headers of one response meet the same store.
  if (data[0] & 2) reset_session_cookies();
  int rc = parse_cookie(value, kind);
  if (rc != 0 && rc != 7) __builtin_trap();
  for (const cookie_entry &e : session_cookie_array) {
    if (strnlen(e.name, sizeof e.name) == sizeof e.name || strnlen(e.path, sizeof e.path) == sizeof e.path ||
        strnlen(e.value, sizeof e.value) == sizeof e.value || strchr(e.name, ';') != nullptr)
      __builtin_trap();
  }
  return 0;
}
