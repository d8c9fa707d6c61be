// The event list: why the next session is opened, kept until an Inform reporting it is
// acknowledged.
#pragma once

#include <pthread.h>

inline constexpr int EVENT_CODE_SIZE = 65;
inline constexpr int EVENT_CMD_KEY_SIZE = 35;

struct event_node {
  char event_code[EVENT_CODE_SIZE];
  char command_key[EVENT_CMD_KEY_SIZE];
  int reported;  // 1 while contained in the Inform last built
  event_node *next;
  event_node *prev;
};

// Sentinel of the circular list; the list owns every other node. Walk it under
// event_list_lock.
extern event_node event_list_head;
extern pthread_mutex_t event_list_lock;
extern pthread_mutex_t event_session_lock;
extern pthread_mutex_t g_period_enable_lock;
extern pthread_mutex_t g_period_time_lock;
extern pthread_mutex_t g_period_iv_lock;
extern pthread_mutex_t flag_periodtime_change_lock;

// Empties the list and creates the locks of the event subsystem.
int init_event_list();
// Raises an event: an existing one with the same code only loses its reported mark.
int add_event(const char *code, const char *command_key);
// Removes the first event with this code; -1 when there is none.
int del_event(const char *code);
