// The Inform that opens every session, the ACS's InformResponse, and the ACS's SOAP Faults.
#pragma once

#include <mxml.h>

struct param_value {
  char name[260];
  char value[260];  // text for "s", "d" (and "B"); a 32-bit integer for "b", "i", "u"
  char type;
};

// Adds the Inform (or, when its data cannot be collected, a 9002 Fault) to xmlroot. 0 or -1.
int init_inform();
// Reads the value and type of the named parameter into `pv`. 0 or -1.
int get_para_val(param_value *pv);
int process_inform_resp(mxml_node_t *method);
int process_soap_fault(mxml_node_t *method);
