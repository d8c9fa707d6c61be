// stun.conf images.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "logger.h"
#include "stun_conf.h"

// Parses arbitrary bytes as a stun.conf image and traps when an accepted result holds an
// unterminated string.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  stun_conf c;
  if (parse_stun_conf(reinterpret_cast<const char *>(data), static_cast<long>(size), &c) != 0)
    return 0;
  // strnlen returns the full array size only when no NUL lies within it, so equality means an
  // unterminated field.
  if (strnlen(c.udp_conn_req_address, sizeof c.udp_conn_req_address) ==
          sizeof c.udp_conn_req_address ||
      strnlen(c.stun_server_address, sizeof c.stun_server_address) ==
          sizeof c.stun_server_address ||
      strnlen(c.stun_password, sizeof c.stun_password) == sizeof c.stun_password)
    __builtin_trap();
  return 0;
}
