// Settings and results of the HTTP download test, the HTTP upload test and the UDP echo
// service, kept in three line-per-value text files that the device's test programs read and
// update. The agent writes them with their defaults at every start.
#pragma once

#include <cstdint>

inline constexpr const char *DLDIAG_INFO_PATH = "/etc/Caldrix/diagnostics/http_dldiag.info";
inline constexpr const char *ULDIAG_INFO_PATH = "/etc/Caldrix/diagnostics/http_uldiag.info";
inline constexpr const char *UDPDIAG_INFO_PATH = "/etc/Caldrix/diagnostics/udpechodiag.info";

// Where the tests fetch from and send to until the ACS sets its own servers. The ".invalid"
// names never resolve, so an unconfigured test fails at once instead of loading a stranger's
// server.
inline constexpr const char *DEFAULT_DLDIAG_URL = "http://diagnostics.invalid/download";
inline constexpr const char *DEFAULT_ULDIAG_URL = "http://diagnostics.invalid/upload";

inline constexpr const char *DIAG_ZERO_TIME = "0000-00-00T00:00:00.000000";

struct dldiag_info {
  char diagnostics_state[32];
  char interface[256];
  char download_url[256];
  uint16_t dscp;
  uint16_t ethernet_priority;
  char rom_time[32];
  char bom_time[32];
  char eom_time[32];
  int32_t test_bytes_received;
  int32_t total_bytes_received;
  char tcp_open_request_time[32];
  char tcp_open_response_time[32];
};

struct uldiag_info {
  char diagnostics_state[32];
  char interface[256];
  char upload_url[256];
  uint16_t dscp;
  uint16_t ethernet_priority;
  int32_t test_file_length;
  char rom_time[32];
  char bom_time[32];
  char eom_time[32];
  int32_t total_bytes_sent;
  char tcp_open_request_time[32];
  char tcp_open_response_time[32];
};

struct udpdiag_info {
  uint16_t enable;
  char interface[258];
  int32_t udp_port;
  char source_ip_address[256];
  uint16_t echo_plus_enabled;
  uint16_t echo_plus_supported;
  int32_t packets_received;
  int32_t packets_responded;
  int32_t bytes_received;
  int32_t bytes_responded;
  char time_first_packet_received[32];
  char time_last_packet_received[32];
};

// Write the whole file, replacing what was there: 0, or -1 with "Can't open file %s\n" on the
// console when it cannot be opened for writing.
int set_dldiag_info(const dldiag_info &info, const char *path = DLDIAG_INFO_PATH);
int set_uldiag_info(const uldiag_info &info, const char *path = ULDIAG_INFO_PATH);
int set_udpdiag_info(const udpdiag_info &info, const char *path = UDPDIAG_INFO_PATH);

// The records with their defaults.
dldiag_info default_dldiag_info();
uldiag_info default_uldiag_info();
udpdiag_info default_udpdiag_info();

// Start-up steps: write the defaults; 0 or -1.
int init_dldiag_info();
int init_uldiag_info();
int init_udpdiag_info();
