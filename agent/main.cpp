#include <csignal>

#include "init.h"

int main(int argc, char **argv) {
  // A peer that closes its end (the ACS socket, or standard error when it is a pipe) must
  // give a write error, not end the agent.
  signal(SIGPIPE, SIG_IGN);
  return cpe_agent_main(argc, argv);
}
