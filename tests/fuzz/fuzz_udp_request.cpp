// UDP connection requests as they arrive on the STUN socket.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "agent_conf.h"
#include "conf_paths.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "udp.h"

// Runs arbitrary datagrams through check_udp_request against a scratch agent configuration with
// known credentials. The configuration path is set before set_agent_conf, and the semaphore starts
// at zero.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  char dir[] = "/tmp/fuzz-udp-XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  snprintf(agent_conf_path, sizeof agent_conf_path, "%s/agent.conf", dir);
  agent_conf c{};
  snprintf(c.conn_req_username, sizeof c.conn_req_username, "acs");
  snprintf(c.conn_req_password, sizeof c.conn_req_password, "pw");
  if (set_agent_conf(&c) != 0 || init_event_list() != 0) abort();
  sem_init(&SEM_INFORM, 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reset_udp_state();
  check_udp_request(reinterpret_cast<const char *>(data), size);
  // Drains the posts a request left behind, so the semaphore count does not grow from input to
  // input.
  while (sem_trywait(&SEM_INFORM) == 0) {
  }
  return 0;
}
