// Requests the agent itself sends to the ACS after the Inform (TransferComplete), kept until
// the ACS answers them.
#pragma once

#include <memory>

#include "transfer.h"

inline constexpr int REQ_NAME_SIZE = 256;

struct req_node {
  int retry = 0;
  char name[REQ_NAME_SIZE] = {};
  std::unique_ptr<transfer_complete> record;
  req_node *next = nullptr;
  req_node *prev = nullptr;
};

// Sentinel of the circular list; the list owns the other nodes.
extern req_node cpe_req_list_head;
extern int req_num;              // requests still to send in this session
extern req_node *cpereqnode;     // the request being inserted
extern int inform_flag;          // 1 once an InformResponse was accepted in this session
extern int ACS_MAX_ENVELOPES;    // envelopes per HTTP message the ACS accepts

// Called once a TransferComplete has left the list because the ACS answered it (or refused it
// for good), so whoever keeps the transfer's result on record can let it go. May be null.
extern void (*transfer_complete_settled)();
void settle_transfer_complete();

int init_request();
// Appends a request with retry count 0; a request of that name already pending keeps its own
// record (the one passed is dropped). 0 or -1.
int add_req(const char *name, std::unique_ptr<transfer_complete> record);
int count_req_list(const req_node *head);
req_node *search_req_node(const char *name);
void del_req(req_node *node);
// Adds the request's message to xmlroot. 0 or -1.
int insert_request(req_node *node);
