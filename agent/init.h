// Command line, configuration directories, derived file paths and the start-up sequence.
#pragma once

#include "conf_paths.h"

// Parses the options into the globals; -1 (after its message) when an option lacks its argument.
int parse_command_line(int argc, char **argv);
int init_conf_path();
int init_cpe();
// The whole program: command line, start-up sequence, event loop. Returns only on failure.
int cpe_agent_main(int argc, char **argv);
