/*
 * Writes diagnostic records out as text, one value per line, and supplies the default records for
 * start-up. An init step builds a default record and passes it to the matching setter, which opens
 * the file, prints every field in one call and lets finish turn the outcome into 0 or -1. The
 * lines carry no labels, so a value is known only by its position, and the format strings are the
 * file layout. Nothing is kept in memory between calls.
 */
#include "diag_info.h"

#include <cstdio>
#include <initializer_list>

#include "text_util.h"

namespace {

// A text field printed up to its terminator or its width, whichever comes first, so a field
// filled to the brim never reads past the record.
template <size_t N>
int w(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  // The "%.*s" conversion takes its precision as an int, so a size_t passed there would not match
  // the variable argument.
  return static_cast<int>(n);
}

// Mode "w" empties an existing file at open, and "e" keeps the descriptor out of programs started
// by exec.
FILE *open_for_write(const char *path) {
  FILE *f = std::fopen(path, "we");
  if (!f) std::printf("Can't open file %s\n", path);
  return f;
}

// Closes the stream even after a failed print. Buffered text may reach the disk only in fclose, so
// its result counts as well.
int finish(FILE *f, int printed) {
  bool ok = printed >= 0;
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

}  // namespace

int set_dldiag_info(const dldiag_info &d, const char *path) {
  FILE *f = open_for_write(path);
  if (!f) return -1;
  int n = std::fprintf(
      f, "%.*s\n%.*s\n%.*s\n%d\n%d\n%.*s\n%.*s\n%.*s\n%d\n%d\n%.*s\n%.*s\n",
      w(d.diagnostics_state), d.diagnostics_state, w(d.interface), d.interface,
      w(d.download_url), d.download_url, d.dscp, d.ethernet_priority, w(d.rom_time), d.rom_time,
      w(d.bom_time), d.bom_time, w(d.eom_time), d.eom_time, d.test_bytes_received,
      d.total_bytes_received, w(d.tcp_open_request_time), d.tcp_open_request_time,
      w(d.tcp_open_response_time), d.tcp_open_response_time);
  return finish(f, n);
}

int set_uldiag_info(const uldiag_info &d, const char *path) {
  FILE *f = open_for_write(path);
  if (!f) return -1;
  int n = std::fprintf(
      f, "%.*s\n%.*s\n%.*s\n%d\n%d\n%d\n%.*s\n%.*s\n%.*s\n%d\n%.*s\n%.*s\n",
      w(d.diagnostics_state), d.diagnostics_state, w(d.interface), d.interface, w(d.upload_url),
      d.upload_url, d.dscp, d.ethernet_priority, d.test_file_length, w(d.rom_time), d.rom_time,
      w(d.bom_time), d.bom_time, w(d.eom_time), d.eom_time, d.total_bytes_sent,
      w(d.tcp_open_request_time), d.tcp_open_request_time, w(d.tcp_open_response_time),
      d.tcp_open_response_time);
  return finish(f, n);
}

int set_udpdiag_info(const udpdiag_info &d, const char *path) {
  FILE *f = open_for_write(path);
  if (!f) return -1;
  int n = std::fprintf(
      f, "%d\n%.*s\n%d\n%.*s\n%d\n%d\n%d\n%d\n%d\n%d\n%.*s\n%.*s\n", d.enable, w(d.interface),
      d.interface, d.udp_port, w(d.source_ip_address), d.source_ip_address, d.echo_plus_enabled,
      d.echo_plus_supported, d.packets_received, d.packets_responded, d.bytes_received,
      d.bytes_responded, w(d.time_first_packet_received), d.time_first_packet_received,
      w(d.time_last_packet_received), d.time_last_packet_received);
  return finish(f, n);
}

namespace {
// The fields the two HTTP tests share: state "None" and every time at zero.
template <typename Record>
Record http_test_defaults() {
  Record d{};
  // The loop below sees plain pointers and uses the size of rom_time for all five arrays, which
  // holds only while their sizes are equal.
  static_assert(sizeof d.rom_time == sizeof d.bom_time && sizeof d.rom_time == sizeof d.eom_time &&
                sizeof d.rom_time == sizeof d.tcp_open_request_time &&
                sizeof d.rom_time == sizeof d.tcp_open_response_time);
  copy_cut(d.diagnostics_state, "None");
  for (char *t : {d.rom_time, d.bom_time, d.eom_time, d.tcp_open_request_time,
                  d.tcp_open_response_time})
    std::snprintf(t, sizeof d.rom_time, "%s", DIAG_ZERO_TIME);
  return d;
}
}  // namespace

dldiag_info default_dldiag_info() {
  dldiag_info d = http_test_defaults<dldiag_info>();
  copy_cut(d.download_url, DEFAULT_DLDIAG_URL);
  return d;
}

uldiag_info default_uldiag_info() {
  uldiag_info d = http_test_defaults<uldiag_info>();
  copy_cut(d.upload_url, DEFAULT_ULDIAG_URL);
  d.test_file_length = 4096;
  return d;
}

udpdiag_info default_udpdiag_info() {
  // Zeroing leaves enable at 0, so the echo service starts switched off and its text fields print
  // as blank lines.
  udpdiag_info d{};
  d.udp_port = 1500;
  d.echo_plus_supported = 1;
  copy_cut(d.time_first_packet_received, DIAG_ZERO_TIME);
  copy_cut(d.time_last_packet_received, DIAG_ZERO_TIME);
  return d;
}

int init_dldiag_info() {
  if (set_dldiag_info(default_dldiag_info()) != 0) {
    std::printf("Set download diagnostics info error");
    return -1;
  }
  return 0;
}

int init_uldiag_info() {
  if (set_uldiag_info(default_uldiag_info()) != 0) {
    std::printf("Set upload diagnostics info error");
    return -1;
  }
  return 0;
}

int init_udpdiag_info() {
  if (set_udpdiag_info(default_udpdiag_info()) != 0) {
    std::printf("Set UDP echo diagnostics info error");
    return -1;
  }
  return 0;
}
