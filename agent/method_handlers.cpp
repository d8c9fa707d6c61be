/*
 * Binds the name of each ACS message to the function that processes it. The pairs sit in one
 * constant array, and install_method_handlers passes them one by one to set_method_handler, so a
 * new message needs a row here as well as one in the dispatch table.
 */
#include "method_handlers.h"

#include <mxml.h>

#include "device_control.h"
#include "inform.h"
#include "objects.h"
#include "param_attrs.h"
#include "param_names.h"
#include "param_values.h"
#include "soaparser.h"
#include "transfer_methods.h"
#include "transfercomplete.h"

namespace {

// FactoryReset takes no arguments.
int factory_reset_handler(mxml_node_t * /*method*/) { return process_factoryreset(); }

struct handler_row {
  const char *method;
  int (*handler)(mxml_node_t *method);
};

const handler_row handlers[] = {
    {"InformResponse", process_inform_resp},
    {"TransferCompleteResponse", process_tran_comp_resp},
    {"Fault", process_soap_fault},
    {"SetParameterAttributes", process_set_para_attr},
    {"GetParameterAttributes", process_get_para_attr},
    {"AddObject", process_addobj},
    {"DeleteObject", process_delobj},
    {"Reboot", process_reboot},
    {"FactoryReset", factory_reset_handler},
    {"ScheduleInform", process_schedule_inform},
    {"GetParameterValues", process_get_param_val},
    {"SetParameterValues", process_set_param_val},
    {"GetParameterNames", process_getparamname},
    {"GetRPCMethods", process_getrpc},
    {"Download", process_dl},
    {"Upload", process_ul},
};

}  // namespace

int install_method_handlers() {
  int rc = 0;
  for (const handler_row &row : handlers) {
    // A refused row does not stop the loop: the remaining handlers are still installed, and the -1
    // only reports that at least one was refused.
    if (set_method_handler(row.method, row.handler) != 0) rc = -1;
  }
  return rc;
}
