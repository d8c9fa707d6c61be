// stun.conf: the STUN client's settings and what it learned, fourteen lines in fixed order.
#pragma once

#include <cstdint>

struct stun_conf {
  char udp_conn_req_address[256];
  int32_t udp_notify_limit;
  uint16_t stun_enable;
  char stun_server_address[258];
  int32_t stun_server_port;
  char stun_username[256];
  char stun_password[256];
  int32_t stun_max_keepalive;
  int32_t stun_min_keepalive;
  uint16_t nat_detected;
  int32_t stun_retry_count;
  int32_t stun_response_wait;
  int32_t stun_retry_wait;
  int32_t stun_local_port;
};

// The defaults a fresh gateway starts with.
void default_stun_conf(stun_conf *conf);
// Writes the defaults when the file does not exist yet; 0 or -1.
int init_stun_conf();
int get_stun_conf(stun_conf *conf);
int set_stun_conf(const stun_conf *conf);
// Parses a whole file image (`len` bytes); 0, or -1 for more than fourteen lines.
int parse_stun_conf(const char *text, long len, stun_conf *conf);
