// agent.conf: the agent's settings, one value per line, rebuilt from the store at start.
#pragma once

#include <cstdint>

struct agent_conf {
  char acs_url[257];  // a URL of up to 256 characters
  char acs_username[256];
  char acs_password[256];
  uint16_t period_enable;
  int32_t period_interval;
  char period_time[24];
  char parameter_key[36];
  int32_t ser_port;
  char conn_req_username[256];
  char conn_req_password[256];
  int32_t max_try_time;
  char reboot_cmd_key[36];
  int32_t flag_reboot;
};

int get_agent_conf(agent_conf *conf);
int set_agent_conf(const agent_conf *conf);
int init_agent_conf();
