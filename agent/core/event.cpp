/*
 * Keeps pending events in a circular doubly linked list, at most one node per code, and defines
 * the locks of the event subsystem. add_event and del_event hold event_list_lock through
 * list_guard while they search and relink. Nodes come from new and are freed when unlinked, so a
 * pointer to one is good only while the lock is held.
 */
#include "event.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "logger.h"

// Linked to itself, the sentinel is an empty list; insertion and removal therefore need no null
// checks.
event_node event_list_head = {{}, {}, 0, &event_list_head, &event_list_head};
pthread_mutex_t event_list_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t event_session_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_period_enable_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_period_time_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_period_iv_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t flag_periodtime_change_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

struct list_guard {
  list_guard() { pthread_mutex_lock(&event_list_lock); }
  ~list_guard() { pthread_mutex_unlock(&event_list_lock); }
  list_guard(const list_guard &) = delete;
  list_guard &operator=(const list_guard &) = delete;
};

// The caller must hold event_list_lock, and keep it while using the returned node.
event_node *find_event(const char *code) {
  for (event_node *n = event_list_head.next; n != &event_list_head; n = n->next) {
    if (strcmp(n->event_code, code) == 0) return n;
  }
  return nullptr;
}

// Hands the node back to a unique_ptr, which frees it.
void unlink_and_free(event_node *n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
  std::unique_ptr<event_node> owned(n);
}

void clear_list() {
  while (event_list_head.next != &event_list_head) unlink_and_free(event_list_head.next);
}

}  // namespace

int init_event_list() {
  {
    // The inner block releases event_list_lock before the loop below initialises that same mutex.
    list_guard hold;
    clear_list();
  }
  struct {
    pthread_mutex_t *lock;
    const char *failure;
  } const locks[] = {
      {&event_list_lock, "Mutex event_list_lock initialization failed.\n"},
      {&event_session_lock, "Mutex event_session_lock initialization failed.\n"},
      {&g_period_enable_lock, "Mutex g_period_enable_lock init failed\n"},
      {&g_period_time_lock, "Mutex g_period_time_lock init failed\n"},
      {&g_period_iv_lock, "Mutex g_period_iv_lock init failed\n"},
      {&flag_periodtime_change_lock, "Mutex flag_periodtime_change_lock init failed\n"},
  };
  for (const auto &l : locks) {
    if (pthread_mutex_init(l.lock, nullptr) != 0) {
      LOG(LM_EVENT, 1, "%s", l.failure);
      return -1;
    }
  }
  return 0;
}

// Returns 0 both for a new event and for one already listed; -1 means a null or overlong code, or
// no memory.
int add_event(const char *code, const char *command_key) {
  if (code == nullptr) return -1;
  if (command_key == nullptr) command_key = "";
  // A cut code would no longer match its own deletion, so a long one is refused.
  if (strlen(code) >= EVENT_CODE_SIZE) {
    LOG(LM_EVENT, 1, "event code is longer than %d characters, not added\n", EVENT_CODE_SIZE - 1);
    return -1;
  }
  list_guard hold;
  // An existing node keeps its place and its old command_key; the key passed in is not stored.
  if (event_node *n = find_event(code)) {
    if (n->reported) {
      n->reported = 0;
      LOG(LM_EVENT, 4, "Add %s success\n", code);
    } else {
      LOG(LM_EVENT, 4, "node %s already exists in event_list\n", code);
    }
    return 0;
  }
  std::unique_ptr<event_node> node(new (std::nothrow) event_node{});
  if (!node) {
    LOG(LM_EVENT, 1, "malloc for event_list_node failed\n");
    return -1;
  }
  snprintf(node->event_code, sizeof node->event_code, "%s", code);
  if (strlen(command_key) >= EVENT_CMD_KEY_SIZE)
    LOG(LM_EVENT, 1, "CommandKey of %s cut to %d characters\n", code, EVENT_CMD_KEY_SIZE - 1);
  // Unlike a code, a key is not used for matching, so it is cut to 34 characters instead of
  // refused.
  snprintf(node->command_key, sizeof node->command_key, "%.*s", EVENT_CMD_KEY_SIZE - 1,
           command_key);
  node->reported = 0;
  event_node *n = node.release();  // owned by the list from here on
  // Appends at the tail, so a walk along next meets events in the order they were added. In an
  // empty list prev is the sentinel itself, whose next then becomes n.
  n->prev = event_list_head.prev;
  n->next = &event_list_head;
  event_list_head.prev->next = n;
  event_list_head.prev = n;
  return 0;
}

int del_event(const char *code) {
  if (code == nullptr) return -1;
  list_guard hold;
  event_node *n = find_event(code);
  if (n == nullptr) return -1;
  unlink_and_free(n);
  return 0;
}
