// Parameters whose values changed behind the agent's back, kept until an acknowledged Inform
// has reported them, and the notification rules that decide whether a change is reported.
#pragma once

#include <pthread.h>

inline constexpr int CHANGED_NAME_SIZE = 256;

struct param_list_node {
  char name[CHANGED_NAME_SIZE];
  int reported;  // 1 once put into the Inform that waits for its response
  param_list_node *next;
  param_list_node *prev;
};

// Sentinel of the circular list (report order); the list owns the other nodes.
extern param_list_node changed_param_name_list_head;
extern pthread_mutex_t changed_param_name_list_lock;

int init_changed_param_name_list();
int add_changed_param(const char *name);
int flush_changed_param_list();
int display_changed_param_name_list();
// Handles one value-change report; -1, or 0 nothing to notify, 1 passive, 2 active.
int val_changed(const char *const *names, int count);
int add_multi_obj(const char *table_path, int number);
int del_multi_obj(const char *instance_path);
