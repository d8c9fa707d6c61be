/*
 * Builds the TransferComplete message from a transfer record and closes the exchange when the ACS
 * answers it. The two halves are tied by header_id_val: the generator writes a fixed ID there, and
 * the response handler accepts the answer only while that same ID is in place. It then clears the
 * ID, drops the pending request from the list and signals that the transfer is settled.
 */
#include "transfercomplete.h"

#include <cstring>

#include "cpe_req_list.h"
#include "logger.h"
#include "text_util.h"
#include "soapgen.h"

namespace {

bool add_text(mxml_node_t *parent, const char *name, const char *text) {
  mxml_node_t *e = mxmlNewElement(parent, name);
  return e != nullptr && (text[0] == '\0' || mxmlNewOpaque(e, text) != nullptr);
}

bool add_time(mxml_node_t *parent, const char *name, int seconds) {
  char text[TIME_TEXT_SIZE] = {};
  return format_time(seconds, text, sizeof text) == 0 && add_text(parent, name, text);
}

}  // namespace

int gen_tran_comp_method(const transfer_complete *record) {
  copy_cut(header_id_val, "transfercomplete");
  have_soap_head = 1;
  mxml_node_t *method = gen_soap_frame("TransferComplete");
  bool ok = method != nullptr;
  if (ok) {
    // One byte longer than the field and zero-filled, so a key that uses every byte of command_key
    // still ends in a terminator; fault_string gets the same treatment.
    char key[sizeof record->command_key + 1] = {};
    memcpy(key, record->command_key, sizeof record->command_key);
    char fault_string[sizeof record->fault_string + 1] = {};
    memcpy(fault_string, record->fault_string, sizeof record->fault_string);
    mxml_node_t *fault = nullptr;
    ok = add_text(method, "CommandKey", key) &&
         (fault = mxmlNewElement(method, "FaultStruct")) != nullptr &&
         mxmlNewInteger(mxmlNewElement(fault, "FaultCode"), record->fault_code) != nullptr &&
         add_text(fault, "FaultString", fault_string) &&
         add_time(method, "StartTime", record->start_time) &&
         add_time(method, "CompleteTime", record->complete_time);
  }
  if (!ok) {
    LOG(LM_SESSION, 1, "generate transfercomplete argument failed\n");
    return -1;
  }
  return 0;
}

int process_tran_comp_resp(mxml_node_t * /*method*/) {
  if (strcmp(header_id_val, "transfercomplete") != 0) {
    LOG(LM_SESSION, 1, "ID value is error in transfercompleter response\n");
    return -1;
  }
  // The header state is reset before the list is searched, so it is cleared even when no pending
  // request is found.
  have_soap_head = 0;
  header_id_val[0] = '\0';
  req_node *node = search_req_node("TransferComplete");
  if (node == nullptr) {
    LOG(LM_SESSION, 1, "Can't Find TransferComplete node\n");
    return -1;
  }
  del_req(node);
  settle_transfer_complete();
  LOG(LM_SESSION, 4, "Delete transfercomplete req_list successfully\n");
  return 0;
}
