/*
 * Holds the agent's pending requests in a circular list around cpe_req_list_head, with a name
 * queued at most once. add_req appends, search_req_node finds by name, and insert_request writes a
 * queued TransferComplete into the message being built. A null next in the head means the list was
 * not set up yet, which the functions walking it test first. No lock is taken here.
 */
#include "cpe_req_list.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "logger.h"
#include "text_util.h"
#include "transfercomplete.h"

req_node cpe_req_list_head;
int req_num = 0;
req_node *cpereqnode = nullptr;
int inform_flag = 0;
int ACS_MAX_ENVELOPES = 1;

namespace {
void make_empty() { cpe_req_list_head.next = cpe_req_list_head.prev = &cpe_req_list_head; }
}  // namespace

void (*transfer_complete_settled)() = nullptr;

// Does nothing until a function has been stored in the pointer above.
void settle_transfer_complete() {
  if (transfer_complete_settled != nullptr) transfer_complete_settled();
}

int init_request() {
  // A head that was never set up has nothing to free. Otherwise del_req relinks the head on each
  // pass, so the loop ends when it points at itself.
  if (cpe_req_list_head.next != nullptr) {
    while (cpe_req_list_head.next != &cpe_req_list_head) del_req(cpe_req_list_head.next);
  }
  make_empty();
  return 0;
}

// Takes ownership of the record. If the name is already queued the call still returns 0, but the
// new record is destroyed on return and the queued node keeps its own.
int add_req(const char *name, std::unique_ptr<transfer_complete> record) {
  if (cpe_req_list_head.next == nullptr) make_empty();
  for (req_node *n = cpe_req_list_head.next; n != &cpe_req_list_head; n = n->next)
    if (strcmp(n->name, name) == 0) return 0;
  auto *node = new (std::nothrow) req_node;
  if (node == nullptr) {
    LOG(LM_SESSION, 1, "Can't allocate enough memory for cpe_req_list\n");
    return -1;
  }
  copy_cut(node->name, name);
  node->record = std::move(record);
  node->prev = cpe_req_list_head.prev;
  node->next = &cpe_req_list_head;
  cpe_req_list_head.prev->next = node;
  cpe_req_list_head.prev = node;
  LOG(LM_SESSION, 4, "Add %s to request list success\n", name);
  return 0;
}

int count_req_list(const req_node *head) {
  int n = 0;
  if (head->next == nullptr) return 0;
  for (const req_node *r = head->next; r != head; r = r->next) ++n;
  return n;
}

req_node *search_req_node(const char *name) {
  if (cpe_req_list_head.next == nullptr || cpe_req_list_head.next == &cpe_req_list_head) {
    LOG(LM_SESSION, 4, "requset list have no request node\n");
    return nullptr;
  }
  for (req_node *n = cpe_req_list_head.next; n != &cpe_req_list_head; n = n->next) {
    if (strcmp(n->name, name) == 0) {
      LOG(LM_SESSION, 4, "Get %s node in request list sucessfullly\n", name);
      return n;
    }
  }
  return nullptr;
}

// Frees the node together with its record, so pointers to either are dead afterwards. The sentinel
// is refused because it was not allocated with new.
void del_req(req_node *node) {
  if (node == nullptr || node == &cpe_req_list_head) return;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  delete node;
}

// The tests run left to right, so gen_tran_comp_method is reached only with a record present. The
// node stays queued; removing it is left to del_req.
int insert_request(req_node *node) {
  if (node == nullptr || strcmp(node->name, "TransferComplete") != 0 || !node->record ||
      gen_tran_comp_method(node->record.get()) != 0) {
    LOG(LM_SESSION, 1, "Insert TransferComplete method failure");
    return -1;
  }
  LOG(LM_SESSION, 4, "Insert TransferComplete method to xmlroot sucessfullly\n");
  return 0;
}
