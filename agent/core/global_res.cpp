/*
 * Defines the locks, semaphores and retry counters that the agent's threads share, with small
 * helpers around them. The retry limit goes through a pair of accessors under one mutex.
 */
#include "global_res.h"

#include <signal.h>

#include <ctime>

#include "logger.h"

pthread_mutex_t tree_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t SEM_SEND;
sem_t SEM_RECV;
sem_t SEM_INFORM;
sem_t SEM_CONNECTED;
sem_t SEM_HANDLER_ABORT;

int inform_retry = 0;
int max_try_time = 0;

namespace {
pthread_mutex_t try_time_lock = PTHREAD_MUTEX_INITIALIZER;
}

int post_signal(pthread_t thread, int sig) {
  // A zero handle stands for no thread, so it never reaches pthread_kill.
  if (thread == pthread_t{}) return -1;
  if (pthread_kill(thread, sig) != 0) {
    LOG(LM_QBUF, 1, "send signal to thread failed\n");
    return -1;
  }
  LOG(LM_QBUF, 4, "send signal to thread success\n");
  return 0;
}

int init_try_time() {
  inform_retry = 0;
  if (pthread_mutex_init(&try_time_lock, nullptr) != 0) {
    LOG(LM_QBUF, 1, "Mutex try_time initialization failed.\n");
    return -1;
  }
  LOG(LM_QBUF, 4, "Mutex try_time initialization success\n");
  return 0;
}

int get_max_try_time() {
  pthread_mutex_lock(&try_time_lock);
  int n = max_try_time;
  pthread_mutex_unlock(&try_time_lock);
  return n;
}

void set_max_try_time(int n) {
  pthread_mutex_lock(&try_time_lock);
  max_try_time = n;
  pthread_mutex_unlock(&try_time_lock);
}

int reset_sys_sem() {
  // Posts left over from the previous session must not reach the next one.
  for (sem_t *sem : {&SEM_SEND, &SEM_RECV, &SEM_HANDLER_ABORT}) {
    // Destroying and initialising again brings the count to 0 however many posts were pending. No
    // thread may be waiting on the semaphore at that moment. SEM_INFORM and SEM_CONNECTED keep
    // their counts.
    sem_destroy(sem);
    sem_init(sem, 0, 0);
  }
  return 0;
}

long dev_get_cur_time() {
  long now = static_cast<long>(time(nullptr));
  LOG(LM_PARAM, 4, "current time is %ld\n", now);
  return now;
}
