// The connection request server's request check: first line, header lines, Digest items.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent_conf.h"
#include "conf_paths.h"
#include "conn_req_server.h"
#include "logger.h"

// Stores known credentials and makes a nonce before the first input, so the Digest check has
// values to compare with.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  char dir[] = "/tmp/fuzz-conn-req-XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  snprintf(agent_conf_path, sizeof agent_conf_path, "%s/agent.conf", dir);
  agent_conf c{};
  snprintf(c.conn_req_username, sizeof c.conn_req_username, "acs");
  snprintf(c.conn_req_password, sizeof c.conn_req_password, "pw");
  if (set_agent_conf(&c) != 0) abort();
  new_nonce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char response[CRS_RESPONSE_SIZE];
  int r = verify_conn_req(reinterpret_cast<const char *>(data), size, response, sizeof response);
  // Two rules on the answer: CRS_ERROR must leave the response empty, and each other result must
  // begin with the nine characters of "HTTP/1.1 ".
  if (r == CRS_ERROR && response[0] != '\0') __builtin_trap();
  if (r != CRS_ERROR && strncmp(response, "HTTP/1.1 ", 9) != 0) __builtin_trap();
  auth_items items;
  char line[CRS_LINE_SIZE];
  // The line parsers take no length, so they get a terminated copy cut to CRS_LINE_SIZE - 1 bytes,
  // while verify_conn_req got the raw bytes with their size.
  size_t n = size < sizeof line - 1 ? size : sizeof line - 1;
  memcpy(line, data, n);
  line[n] = '\0';
  parse_authorization_line(line, &items);
  parse_first_line(line);
  return 0;
}
