// Process-wide synchronisation objects and small shared services of the agent.
#pragma once

#include <pthread.h>
#include <semaphore.h>

extern pthread_mutex_t tree_lock;
extern sem_t SEM_SEND;
extern sem_t SEM_RECV;
extern sem_t SEM_INFORM;
extern sem_t SEM_CONNECTED;
extern sem_t SEM_HANDLER_ABORT;

extern int inform_retry;  // consecutive failed session attempts
extern int max_try_time;  // retry limit for sessions with the ACS

int post_signal(pthread_t thread, int sig);
int init_try_time();
int get_max_try_time();
void set_max_try_time(int n);
int reset_sys_sem();
long dev_get_cur_time();
