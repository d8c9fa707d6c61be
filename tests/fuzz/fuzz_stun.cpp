// STUN answers: the datagram classifier and the answer handling (with integrity on and off).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conf_paths.h"
#include "logger.h"
#include "stun_client.h"
#include "stun_conf.h"

// Feeds arbitrary datagrams to parse_msg and passes those of kind 0 to handle_stun_response, with
// a fresh state for each input. The start-up code must point stun_conf_path into a new scratch
// directory before init_stun_conf runs.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  char dir[] = "/tmp/fuzz-stun-XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  snprintf(stun_conf_path, sizeof stun_conf_path, "%s/stun.conf", dir);
  if (init_stun_conf() != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  stun_msg msg;
  if (parse_msg(data, size, &msg) != 0 || msg.kind != 0) return 0;
  stun_state st;
  default_stun_conf(&st.conf);
  inet_pton(AF_INET, "192.168.1.2", &st.local.sin_addr);
  st.local.sin_port = htons(50001);
  memcpy(st.tid, msg.tid, STUN_TID_SIZE);  // reach the handling past the ID check
  // The parity of the input length picks the mode: a 20-byte datagram is handled with integrity
  // wanted, a 21-byte one without.
  st.want_integrity = size % 2 == 0;
  int r = handle_stun_response(st, msg, data, size);
  if (r < -1 || r > 1) __builtin_trap();
  unsigned char req[STUN_REQUEST_SIZE];
  if (build_binding_request(st, req, sizeof req) > sizeof req) __builtin_trap();
  return 0;
}
