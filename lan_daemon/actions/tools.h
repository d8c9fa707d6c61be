// What the action handlers share besides the response forms: strict argument conversions, the
// gateway's shell tools run by argument vector, and the kernel's interface counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A dotted IPv4 address: four decimal parts 0-255, nothing else. Returns 0 when `text` parses
// (bytes in `out` when given); otherwise prints "IP address error.\n" and returns 1.
int checkIP(const std::string &text, unsigned char *out = nullptr);

// Whole-text decimal number (optional leading '-') within [lo, hi].
bool parse_decimal(const std::string &text, long long lo, long long hi, long long &value);

// Runs the tool `argv[0]`, found through PATH, with exactly these arguments and no shell.
// Standard input is /dev/null; standard output (at most `max_out` bytes kept) goes to `out`
// when given, otherwise it is discarded. Returns the exit status, or -1 when the tool could
// not be started, died on a signal, or ran past `timeout_ms` (it is then killed).
int run_tool(const std::vector<std::string> &argv, std::string *out = nullptr,
             size_t max_out = 65536, int timeout_ms = 10000);

// The kernel's counters are 64-bit whatever the width of long.
struct if_counters {
  uint64_t rx_bytes = 0;
  uint64_t rx_packets = 0;
  uint64_t tx_bytes = 0;
  uint64_t tx_packets = 0;
};
// Counters of the interface named exactly `ifname` in a file of the /proc/net/dev format.
// 0 found, 1 no such interface, -1 the file cannot be read.
int read_if_counters(const std::string &ifname, if_counters &c,
                     const char *path = "/proc/net/dev");
