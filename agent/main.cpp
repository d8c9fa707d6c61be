#include <malloc.h>

#include <csignal>
#include <cstdlib>

#include "init.h"

int main(int argc, char **argv) {
  // A peer that closes its end (the ACS socket, or standard error when it is a pipe) must
  // give a write error, not end the agent.
  signal(SIGPIPE, SIG_IGN);
#ifdef M_ARENA_MAX
  // Each session runs in new threads. With glibc's default of an allocation arena per thread
  // (up to eight per core), the sessions warm one arena after another and resident memory climbs
  // for hundreds of sessions before it levels; the agent's few threads share one arena at no
  // measurable cost. MALLOC_ARENA_MAX, when set, still decides.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 1);
#endif
  return cpe_agent_main(argc, argv);
}
