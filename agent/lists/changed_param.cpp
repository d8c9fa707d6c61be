/*
 * Keeps the names of changed parameters in a circular list guarded by a mutex, and adds or removes
 * object instances in the parameter tree. val_changed looks each name up in the tree, lets its
 * notification value decide whether add_changed_param queues it, and raises one event for the
 * batch. flush_changed_param_list later drops the nodes marked as reported. The list functions
 * take the mutex themselves, so a caller must not already hold it.
 */
#include "changed_param.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "TRF_param.h"
#include "event.h"
#include "logger.h"
#include "text_util.h"
#include "param_attri.h"

// The sentinel points at itself, which is what an empty list looks like, so the list can be used
// without a null test anywhere.
param_list_node changed_param_name_list_head = {{}, 0, &changed_param_name_list_head,
                                                &changed_param_name_list_head};
pthread_mutex_t changed_param_name_list_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Needs no end cases: the sentinel stands at both ends, so a linked node has two real neighbours.
void unlink_node(param_list_node *n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
}

// Frees every node for which `drop` is true; the caller holds the list mutex.
template <typename Pred>
void drop_nodes(Pred drop) {
  param_list_node *n = changed_param_name_list_head.next;
  while (n != &changed_param_name_list_head) {
    // Read before the node may be deleted, as its next field is gone afterwards.
    param_list_node *next = n->next;
    if (drop(n)) {
      unlink_node(n);
      delete n;
    }
    n = next;
  }
}

}  // namespace

int init_changed_param_name_list() {
  pthread_mutex_lock(&changed_param_name_list_lock);
  // Drops every node, reported or not, so a repeated start begins with an empty list.
  drop_nodes([](param_list_node *) { return true; });
  pthread_mutex_unlock(&changed_param_name_list_lock);
  if (pthread_mutex_init(&changed_param_name_list_lock, nullptr) != 0) {
    LOG(LM_CLI, 1, "Mutex changed_param_name_list_lock initialization failed.\n");
    return -1;
  }
  return 0;
}

int add_changed_param(const char *name) {
  pthread_mutex_lock(&changed_param_name_list_lock);
  for (param_list_node *n = changed_param_name_list_head.next; n != &changed_param_name_list_head;
       n = n->next) {
    // Only a node still waiting counts as a duplicate. If the name has already gone into an
    // Inform, the new change needs a node of its own, because the flush after that Inform removes
    // the old one.
    if (n->reported == 0 && strcmp(n->name, name) == 0) {
      LOG(LM_CLI, 4, "node %s already exists in changed_param_name_list\n", name);
      pthread_mutex_unlock(&changed_param_name_list_lock);
      return 0;
    }
  }
  auto *node = new (std::nothrow) param_list_node{};
  if (node == nullptr) {
    LOG(LM_CLI, 1, "malloc for param_list_node failed\n");
    pthread_mutex_unlock(&changed_param_name_list_lock);
    return -1;
  }
  copy_cut(node->name, name);
  node->reported = 0;
  // Links the node in just before the sentinel, that is at the tail, which keeps the order in
  // which changes arrived.
  node->prev = changed_param_name_list_head.prev;
  node->next = &changed_param_name_list_head;
  changed_param_name_list_head.prev->next = node;
  changed_param_name_list_head.prev = node;
  pthread_mutex_unlock(&changed_param_name_list_lock);
  return 0;
}

int flush_changed_param_list() {
  pthread_mutex_lock(&changed_param_name_list_lock);
  // Nodes with reported at 0 stay, so changes that came in while the Inform was waiting for its
  // response are kept for the next one.
  drop_nodes([](param_list_node *n) { return n->reported == 1; });
  pthread_mutex_unlock(&changed_param_name_list_lock);
  return 0;
}

int display_changed_param_name_list() {
  pthread_mutex_lock(&changed_param_name_list_lock);
  int i = 0;
  for (param_list_node *n = changed_param_name_list_head.next; n != &changed_param_name_list_head;
       n = n->next)
    LOG(LM_CLI, 4, "node %d is %s\n", i++, n->name);
  pthread_mutex_unlock(&changed_param_name_list_lock);
  return 0;
}

// The result is the highest notification value in the batch: values 1, 0 and 2 give 2, and a batch
// of zeros gives 0 and raises no event. A name missing from the tree ends the call with -1.
int val_changed(const char *const *names, int count) {
  int outcome = 0;
  for (int i = 0; i < count; ++i) {
    const char *name = names[i];
    tr_node found = param_search(name);
    if (found.param == nullptr) {
      LOG(LM_CLI, 1, "Not find %s.\n", name);
      return -1;
    }
    int noti = found.param->noti;
    switch (noti) {
      case 0:
        LOG(LM_CLI, 4, "Parameter's notification is 0.Agent willnot notify acs.\n");
        break;
      case 1:
        if (add_changed_param(name) != 0) {
          LOG(LM_CLI, 1, "Invoke add_changed_param(%s) failed.\n", name);
          return -1;
        }
        LOG(LM_CLI, 4,
            "Parameter's notification is 1. Agent will send this parameter to acs in next inform.\n");
        break;
      case 2:
        if (add_changed_param(name) != 0) {
          LOG(LM_CLI, 1, "Invoke add_changed_param(%s) failed\n", name);
          return -1;
        }
        LOG(LM_CLI, 4, "Parameter's notification is 2.Agent will send this parameter to acs at once.\n");
        break;
      default:
        LOG(LM_CLI, 1, "Wrong notification value(%d) of %s\n", noti, name);
        // Skips the comparison below, so an unknown value such as 7 cannot become the result.
        continue;
    }
    if (noti > outcome) outcome = noti;
  }
  // Raised once after the loop, however many names were queued.
  if (outcome > 0 && add_event("4 VALUE CHANGE", "") != 0) {
    LOG(LM_CLI, 1, "Add VALUE CHANGED node in event_list failed\n");
    return -1;
  }
  return outcome;
}

// Adds instance `number` below an object that must already be in the tree; nothing is created for
// an unknown path.
int add_multi_obj(const char *table_path, int number) {
  tr_node table = param_search(table_path);
  if (table.obj == nullptr) {
    LOG(LM_CLI, 1, "search object %s failed\n", table_path);
    return -1;
  }
  if (add_object_tree(number, table.obj) != 0) {
    LOG(LM_CLI, 1, "Add obj to parameter tree failed.\n");
    return -1;
  }
  return 0;
}

int del_multi_obj(const char *instance_path) {
  LOG(LM_CLI, 4, "objname = %s\n", instance_path);
  tr_node inst = param_search(instance_path);
  if (inst.obj == nullptr) {
    LOG(LM_CLI, 1, "search object %s failed\n", instance_path);
    return -1;
  }
  // The table path is the instance path less its last component, keeping its trailing ".".
  std::string path(instance_path);
  size_t end = path.size() - 1;  // the trailing "."
  // The search starts left of the final dot. For "A.B.3." end is 5 and cut is 3, so the table path
  // becomes "A.B."; a path with a single component has no earlier dot and is refused below. The
  // digit test tells an instance from a plain object.
  size_t cut = path.rfind('.', end - 1);
  if (!isdigit(static_cast<unsigned char>(inst.obj->name[0])) || cut == std::string::npos) {
    LOG(LM_CLI, 1, "object is not a instance of multi object\n");
    return -1;
  }
  std::string table_path = path.substr(0, cut + 1);
  LOG(LM_CLI, 4, "The path object is %s\n", table_path.c_str());
  tr_node table = param_search(table_path.c_str());
  if (table.obj == nullptr) {
    LOG(LM_CLI, 1, "Search object %s failed\n", table_path.c_str());
    return -1;
  }
  // Goes before del_object because it still needs the instance, and a failure here returns with
  // the tree unchanged.
  if (del_attri_conf(instance_path, inst.obj) != 0) {
    LOG(LM_CLI, 1, "Del attri.conf failed.\n");
    return -1;
  }
  del_object(table.obj, inst.obj);
  return 0;
}
