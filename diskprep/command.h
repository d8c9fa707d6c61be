// Running the tools: one at a time, found through PATH, with argument vectors (no shell).
// A stop signal (SIGTERM, SIGINT, SIGHUP) is passed on to the running tool and stops every
// later step; only clean-up commands still run after it.
#pragma once

#include <string>
#include <vector>

namespace diskprep {

// Exit code of the tool (0-255); 127 when it cannot be started; 128 + signal when it was
// killed; 128 + the stop signal, without starting anything, once a stop was requested and
// `cleanup` is false.
int run_command(const std::vector<std::string> &argv, bool cleanup = false);

// The same, with the tool's standard output collected into `out` (at most `limit` bytes are
// kept; the rest is read and dropped so the tool never blocks).
int run_command_output(const std::vector<std::string> &argv, std::string &out,
                       size_t limit = 1 << 20);

// Installs the stop handlers for SIGTERM, SIGINT and SIGHUP.
void install_stop_handlers();
// The stop signal received, 0 when none.
int stop_signal();
// Sleeps `seconds`, returning early when a stop is requested.
void pause_seconds(unsigned seconds);

}  // namespace diskprep
