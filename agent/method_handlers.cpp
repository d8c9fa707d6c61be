#include "method_handlers.h"

#include <mxml.h>

#include "inform.h"
#include "soaparser.h"
#include "transfercomplete.h"

namespace {

struct handler_row {
  const char *method;
  int (*handler)(mxml_node_t *method);
};

const handler_row handlers[] = {
    {"InformResponse", process_inform_resp},
    {"TransferCompleteResponse", process_tran_comp_resp},
    {"Fault", process_soap_fault},
};

}  // namespace

int install_method_handlers() {
  int rc = 0;
  for (const handler_row &row : handlers) {
    if (set_method_handler(row.method, row.handler) != 0) rc = -1;
  }
  return rc;
}
