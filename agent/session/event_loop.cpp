/*
 * Decides when the agent opens a session with the ACS and opens it. A detached timer thread works
 * out the next periodic instant, queues an event when it arrives and posts SEM_INFORM; the loop in
 * init_event waits on that semaphore, checks the event list and starts the connection and the
 * handler thread. The schedule settings are shared between threads, and a change flag with a
 * condition variable cuts the timer's sleep short when they change. init_iv has to load the stored
 * settings and the reboot state before init_event reads them.
 */
#include "event_loop.h"

#include <sys/select.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "TRF_param.h"
#include "agent_conf.h"
#include "comm.h"
#include "date_time.h"
#include "dev_func.h"
#include "event.h"
#include "factory_reset.h"
#include "global_res.h"
#include "handler.h"
#include "conf_paths.h"
#include "logger.h"
#include "soapgen.h"
#include "text_util.h"

int flag_reboot = 0;
char reboot_cmd_key[REBOOT_CMD_KEY_SIZE] = {};

namespace {

int g_period_enable = 0;
int g_period_iv = 0;
int g_period_time = 0;
// 1 from a settings change until the timer starts its next round; it is also the predicate of the
// wait on periodic_changed.
int flag_periodtime_change = 0;

// The value comes in by reference so that it is read after the lock is taken; passed by value, it
// would be read by the caller, outside the lock.
int locked_get(pthread_mutex_t &lock, const int &value) {
  pthread_mutex_lock(&lock);
  int v = value;
  pthread_mutex_unlock(&lock);
  return v;
}

void locked_set(pthread_mutex_t &lock, int &value, int v) {
  pthread_mutex_lock(&lock);
  value = v;
  pthread_mutex_unlock(&lock);
}

// How long the timer waits before it looks again when the interval is unusable.
constexpr int IDLE_RECHECK_SECONDS = 60;

// Wakes the timer when the settings change, so that the new schedule holds from its next
// instant and not only after the sleep in progress (which may be a whole old interval).
pthread_cond_t periodic_changed = PTHREAD_COND_INITIALIZER;

// Waits until the wall-clock second `until` or a change of the settings: true for a change.
// Periodic instants are wall-clock instants (reference + k x interval), so the wait is too.
bool wait_until(long until) {
  // The condition variable has default attributes and so measures against the realtime clock,
  // which is why epoch seconds can serve as the deadline.
  struct timespec deadline {};
  deadline.tv_sec = until;
  pthread_mutex_lock(&flag_periodtime_change_lock);
  // The flag is tested before the first wait, so a change made just before this call is not slept
  // through. The loop also absorbs spurious wake-ups. The flag is left set here; the timer clears
  // it.
  while (flag_periodtime_change == 0) {
    int rc = pthread_cond_timedwait(&periodic_changed, &flag_periodtime_change_lock, &deadline);
    if (rc == ETIMEDOUT) break;
  }
  bool changed = flag_periodtime_change == 1;
  pthread_mutex_unlock(&flag_periodtime_change_lock);
  return changed;
}

// Each round recomputes the schedule from the current settings and waits for one instant. Nothing
// is carried between rounds except the last instant reached, so a changed setting needs no other
// handling than starting a new round.
void *func_timer(void *) {
  long last = LONG_MIN;  // the instant last reached: never reported twice
  for (;;) {
    // Cleared before the settings are read. A change that lands after this line sets the flag
    // again and ends the coming wait at once; clearing after the reads could wipe out a change
    // they had missed.
    set_flag_periodtime_change(0);
    int interval = get_g_period_iv();
    if (interval <= 0) {
      // A schedule without a positive interval cannot be kept: periodic informs are off
      // until the settings change.
      LOG(LM_EVENT, 2, "Periodic inform interval %d is not positive: periodic inform is off\n",
          interval);
      wait_until(time(nullptr) + IDLE_RECHECK_SECONDS);
      continue;
    }
    long first = init_first_time();
    // init_first_time may return the instant just served, as it accepts one equal to now. This
    // moves on to the first grid point after it: with last = 1000, first = 1000 and interval 300
    // the result is 1300. If the clock was set back and first is 400, (600 / 300 + 1) * 300 = 900
    // is added, which also gives 1300.
    if (last != LONG_MIN && first <= last) first += ((last - first) / interval + 1) * interval;
    LOG(LM_EVENT, 4, "Thread timer is here.\n");
    if (wait_until(first)) {
      LOG(LM_EVENT, 4, "Periodic time is changed. first period time is :%u\n",
          static_cast<unsigned>(init_first_time()));
      continue;
    }
    if (time(nullptr) < first) continue;  // woken early: wait again for the same instant
    last = first;
    LOG(LM_EVENT, 4, "Periodic come now.\n");
    // Looked at only when the instant arrives, so the schedule keeps running while periodic
    // informs are disabled and keeps its phase when they are enabled again.
    if (get_g_period_enable() == 1) {
      LOG(LM_EVENT, 4, "Periodic inform is enabled\n");
      if (add_event("2 PERIODIC", "") == 0) LOG(LM_EVENT, 4, "Add periodic node in event_list success\n");
      else LOG(LM_EVENT, 1, "Add periodic node in event_list failed\n");
      LOG(LM_EVENT, 4, "post SEM_INFORM.\n");
      // Posted after the event is queued, so the loop that wakes finds it in the list.
      sem_post(&SEM_INFORM);
    } else {
      LOG(LM_EVENT, 4, "Time out, but priodic is disable.\n");
    }
  }
  return nullptr;
}

// Opens the connection first and then starts the handler thread that conducts the session over it.
// A return of 0 means only that the session has begun; its outcome is dealt with in the handler.
int start_session() {
  if (start_comm() != 0) {
    LOG(LM_EVENT, 1, "Initialize comm failed.\n");
    LOG(LM_EVENT, 1, "Start session failed.\n");
    return -1;
  }
  LOG(LM_EVENT, 4, "Initialize comm success.\n");
  if (init_handler() != 0) {
    // The connection is open and its threads run: without a handler nobody would end them,
    // and no later session could start.
    abort_comm();
    post_retry();
    LOG(LM_EVENT, 1, "Initialize handler failed.\n");
    LOG(LM_EVENT, 1, "Start session failed.\n");
    return -1;
  }
  LOG(LM_EVENT, 4, "Initialize handler success.\n");
  return 0;
}

// A signal can interrupt sem_wait without a token being taken, and going on then would count as a
// post that never happened.
void sem_wait_uninterrupted(sem_t *sem) {
  while (sem_wait(sem) != 0 && errno == EINTR) {
  }
}

}  // namespace

int get_g_period_enable() { return locked_get(g_period_enable_lock, g_period_enable); }
void set_g_period_enable(int v) { locked_set(g_period_enable_lock, g_period_enable, v); }
int get_g_period_iv() { return locked_get(g_period_iv_lock, g_period_iv); }
void set_g_period_iv(int v) { locked_set(g_period_iv_lock, g_period_iv, v); }
int get_g_period_time() { return locked_get(g_period_time_lock, g_period_time); }
void set_g_period_time(int v) { locked_set(g_period_time_lock, g_period_time, v); }
int get_flag_periodtime_change() {
  return locked_get(flag_periodtime_change_lock, flag_periodtime_change);
}
// The flag changes and the broadcast goes out under the mutex that wait_until holds while testing
// it, so a wake-up cannot fall between its test and its sleep.
void set_flag_periodtime_change(int v) {
  pthread_mutex_lock(&flag_periodtime_change_lock);
  flag_periodtime_change = v;
  if (v == 1) pthread_cond_broadcast(&periodic_changed);
  pthread_mutex_unlock(&flag_periodtime_change_lock);
}

int period_time_seconds(const char *text) {
  char utc[32];
  if (datetime_to_utc(text, utc, sizeof utc) < 0 && strcmp(text, UNKNOWN_PERIOD_TIME) != 0) return -1;
  // No reference of its own: the schedule runs from the start of 2001, UTC.
  if (strcmp(utc, UNKNOWN_PERIOD_TIME) == 0) snprintf(utc, sizeof utc, "%s", "2001-01-01T00:00:00");
  return strtimetosec(utc);
}

bool apply_periodic_param(const char *name, const tr_param *param) {
  if (name == nullptr || param == nullptr) return false;
  const std::string prefix = model_path("ManagementServer.");
  if (strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
  const char *leaf = name + prefix.size();
  // The rest of the name must match exactly; the code chosen here selects both the read-back
  // buffer and the setter below, and 0 means the parameter is not one of the three.
  int which = strcmp(leaf, "PeriodicInformEnable") == 0     ? 8
              : strcmp(leaf, "PeriodicInformInterval") == 0 ? 5
              : strcmp(leaf, "PeriodicInformTime") == 0     ? 9
                                                            : 0;
  if (which == 0) return false;
  // What the device holds now is what counts, whatever form the request gave.
  char text[DEV_TEXT_SIZE] = {};
  int number = 0;
  // The time is read back as text and the other two as an integer, so the device function gets a
  // buffer of the matching kind.
  void *value = which == 9 ? static_cast<void *>(text) : static_cast<void *>(&number);
  if (call_dev_func(param->dev_func, 0, value, param->parent->locate) != 0) {
    LOG(LM_EVENT, 1, "%s cannot be read back, the timer keeps its settings\n", name);
    return false;
  }
  if (which == 8) {
    // Any non-zero value becomes 1, because the timer compares the setting with exactly 1.
    set_g_period_enable(number != 0 ? 1 : 0);
  } else if (which == 5) {
    set_g_period_iv(number);
  } else {
    int t = period_time_seconds(text);
    // An unreadable time leaves the old reference in force and does not wake the timer.
    if (t == -1) return false;
    set_g_period_time(t);
  }
  LOG(LM_EVENT, 4, "%s set by the ACS, periodic schedule recomputed\n", name);
  // Must follow the setters: the timer reads the settings as soon as it wakes.
  set_flag_periodtime_change(1);
  return true;
}

int modify_event_list() {
  pthread_mutex_lock(&event_list_lock);
  // The list is circular with event_list_head as its sentinel, so a walk ends on returning to the
  // head. The null test covers a head that has not been linked yet.
  event_node *e = event_list_head.next;
  while (e != nullptr && e != &event_list_head) {
    // Taken before the node may be deleted, as its own link cannot be read afterwards.
    event_node *next = e->next;
    if (e->reported == 1) {
      e->prev->next = e->next;
      e->next->prev = e->prev;
      delete e;
    }
    e = next;
  }
  for (e = event_list_head.next; e != nullptr && e != &event_list_head; e = e->next)
    LOG(LM_EVENT, 4, "%s existed in event_list\n", e->event_code);
  pthread_mutex_unlock(&event_list_lock);
  return 0;
}

// An event counts only while it is not yet reported, so a list whose single entry is a reported "2
// PERIODIC" gives -1. A retry entry is reason enough whatever its mark, which lets events left
// over from an unanswered Inform go out again.
int check_event() {
  pthread_mutex_lock(&event_list_lock);
  bool due = false, retry = false;
  for (event_node *e = event_list_head.next; e != nullptr && e != &event_list_head; e = e->next) {
    if (strcmp(e->event_code, "M RETRY CONNECT") == 0) {
      retry = true;
      break;
    }
    LOG(LM_EVENT, 4, "event_code = %s is in event list\n", e->event_code);
    if (e->reported == 0) due = true;
  }
  pthread_mutex_unlock(&event_list_lock);
  if (retry) {
    // The wait happens here, in the caller's thread and after the list lock is released, and is
    // capped at RETRY_WAIT_MAX.
    int wait = retry_interval;
    LOG(LM_EVENT, 4, "RETRY_CONNECT event existed in the event_list.\n");
    LOG(LM_EVENT, 4, "retry_interval = %d\n", wait);
    // Events raised meanwhile wait for the retried session to start; the list stays free for
    // the timer and the other threads that add them.
    set_timer(wait > RETRY_WAIT_MAX ? RETRY_WAIT_MAX : wait);
    return 0;
  }
  return due ? 0 : -1;
}

// Handles one SEM_INFORM post and blocks until there is one. A post that finds no event due is
// used up and still returns 0; only a failed start gives a non-zero result.
int event_session() {
  pthread_mutex_lock(&event_session_lock);
  // Taken and given back at once: this is a gate to pass, not a token to keep, so the count is the
  // same afterwards.
  sem_wait_uninterrupted(&SEM_CONNECTED);
  sem_post(&SEM_CONNECTED);
  LOG(LM_EVENT, 4, "Wait SEM......\n");
  sem_wait_uninterrupted(&SEM_INFORM);
  LOG(LM_EVENT, 4, "SEM POST.\n");
  int result = 0;
  if (check_event() == 0) {
    LOG(LM_EVENT, 4, "check event_list and determine to send inform\n");
    result = start_session();
  } else {
    LOG(LM_EVENT, 4, "check event_list and determine not to send inform\n");
  }
  pthread_mutex_unlock(&event_session_lock);
  return result;
}

// Takes the stored configuration over into the running settings. If the reference time cannot be
// read it returns -1 with the interval and enable setting already replaced, but the reboot state
// and max_try_time untouched.
int init_iv() {
  agent_conf conf{};
  if (get_agent_conf(&conf) != 0) {
    LOG(LM_EVENT, 1, "Invoke get_agent_conf failed.\n");
    return -1;
  }
  set_g_period_iv(conf.period_interval);
  set_g_period_enable(conf.period_enable);
  char text[sizeof conf.period_time];
  snprintf(text, sizeof text, "%s", conf.period_time);
  if (strcmp(text, UNKNOWN_PERIOD_TIME) == 0) snprintf(text, sizeof text, "%s", "2001-01-01T00:00:00");
  LOG(LM_EVENT, 4, "time:%s\n", text);
  int t = strtimetosec(text);
  if (t == -1) return -1;
  g_period_time = t;
  copy_cut(reboot_cmd_key, conf.reboot_cmd_key);
  flag_reboot = conf.flag_reboot;
  max_try_time = conf.max_try_time;
  LOG(LM_EVENT, 4, "max_try_time = %d\n", max_try_time);
  LOG(LM_EVENT, 4, "g_period_iv = %d\tg_period_enable = %d\tg_period_time = %d\n", g_period_iv,
      g_period_enable, g_period_time);
  LOG(LM_EVENT, 4, "flag_reboot = %d\t reboot_cmd_key = %s\n", flag_reboot, reboot_cmd_key);
  return 0;
}

// The timer thread is detached because it loops for the life of the process and nobody joins it.
// The attribute object can be destroyed right after pthread_create, since a running thread no
// longer depends on it.
int init_timer() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    LOG(LM_EVENT, 1, "Thread attribute creation failed\n");
    return -1;
  }
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    LOG(LM_EVENT, 1, "Set detached attribute failed\n");
    pthread_attr_destroy(&attr);
    return -1;
  }
  pthread_t p_timer;
  int r = pthread_create(&p_timer, &attr, func_timer, nullptr);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    LOG(LM_EVENT, 1, "Create thread p_timer failed\n");
    return -1;
  }
  return 0;
}

// The reference time may lie in the past or the future; either way the result is a whole number of
// intervals away from it. 64-bit arithmetic keeps the sums from overflowing int.
long init_first_time() {
  long long now = time(nullptr);
  long long t = get_g_period_time();
  long long v = get_g_period_iv();
  long long first;
  if (v <= 0) {
    first = now;  // no schedule without an interval; the timer treats it as off
  } else if (t < now) {
    // Rounds the elapsed intervals up. With t = 100, v = 300 and now = 1000, k is 1199 / 300 = 3
    // and first is 1000; one second later k is 4 and first is 1300.
    long long k = (now - t + v - 1) / v;
    if (k < 1) k = 1;
    first = t + k * v;
  } else if (t == now) {
    first = t;
  } else if (t - now == v) {
    first = now;
  } else if (t - now < v) {
    first = t;
  } else {
    // Steps back from a distant reference to an instant less than or exactly one interval ahead.
    // With now = 100, t = 350 and v = 100, c is 349 / 100 = 3 and first is 350 - 200 = 150.
    long long c = (t - now + v - 1) / v;
    first = t - (c - 1) * v;
  }
  LOG(LM_EVENT, 4, "first_time = %lld\n", first);
  return static_cast<long>(first);
}

// Sleeps by calling select without descriptors. A negative time counts as zero, and a signal ends
// the sleep early with -1.
int set_timer(long seconds) {
  struct timeval tv {};
  tv.tv_sec = seconds > 0 ? seconds : 0;
  if (select(0, nullptr, nullptr, nullptr, &tv) < 0) {
    printf("Select error:%s\n", strerror(errno));
    return -1;
  }
  return 0;
}

int init_event() {
  if (read_fr_conf(fr_conf_path) == 1) {
    // The stored mark is cleared only after the event is queued, so a failure to queue leaves it
    // set for the next start.
    if (add_event("0 BOOTSTRAP", "") != 0 || write_fr_conf(fr_conf_path, 0) != 0) return -1;
  }
  // The device answers 1 for an installed device and 0 for a first install; anything else stops
  // the start-up.
  int first = dev_func(first_install_func);
  if (first == 1) {
    LOG(LM_EVENT, 4, "Device is not first install.\n");
  } else if (first == 0) {
    LOG(LM_EVENT, 4, "Device is first install. Add 0 BOOTSTRAP event to event_list\n");
    if (add_event("0 BOOTSTRAP", "") != 0) {
      LOG(LM_EVENT, 1, "Add BOOTSTRAP node in event list failed\n");
      return -1;
    }
  } else {
    return -1;
  }
  if (flag_reboot == 1) {
    if (add_event("M Reboot", reboot_cmd_key) != 0) {
      LOG(LM_EVENT, 1, "Add Reboot node in event list failed\n");
      return -1;
    }
    // The configuration is read afresh and written back with one field changed, so the other
    // stored settings survive. Clearing the stored flag keeps the next start from reporting this
    // reboot again.
    agent_conf conf{};
    if (get_agent_conf(&conf) != 0) {
      LOG(LM_EVENT, 1, "Invoke get_agent_conf failed.\n");
      return -1;
    }
    conf.flag_reboot = 0;
    if (set_agent_conf(&conf) != 0) {
      LOG(LM_EVENT, 1, "Invoke get_agent_conf failed.\n");
      return -1;
    }
  }
  if (add_event("1 BOOT", "") != 0) {
    LOG(LM_EVENT, 1, "Add BOOT node in event_list failed\n");
    return -1;
  }
  LOG(LM_EVENT, 4, "Post Inform.\n");
  // One post is enough for all the start-up events, because a single session reports the whole
  // list.
  sem_post(&SEM_INFORM);
  // A failed session does not end the loop. The next round blocks on SEM_INFORM again, so a
  // failure does not make it spin.
  for (;;) {
    if (event_session() != 0) LOG(LM_EVENT, 1, "call event_session() failed.\n");
    else LOG(LM_EVENT, 4, "call event_session() success and wait for timer interval to timeout.\n");
  }
}
