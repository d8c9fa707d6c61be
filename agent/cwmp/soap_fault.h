// The CWMP fault table and the builders of SOAP Fault envelopes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml_util.h"

struct fault_entry {
  int32_t code;
  char fault_string[260];
};
static_assert(sizeof(fault_entry) == 264, "fixed entry layout");

inline constexpr int FAULT_NUM = 18;
extern const fault_entry faultstruct[FAULT_NUM];

// Index of `code` in the table, or -1.
int fault_search(const fault_entry *table, int n, int code);
// Copies the code's fault string into `out`. 0 or -1.
int get_fault_string(int code, char *out, size_t out_size);

// SOAP-ENV:Fault (faultcode "Client", faultstring "CWMP fault") under the body; its detail.
mxml_node_t *gen_soap_fault(mxml_node_t *body);
// cwmp:Fault with FaultCode and FaultString under the detail.
mxml_node_t *gen_cwmp_fault(mxml_node_t *detail, int code, const char *method);
// A whole fault envelope under `root`; its cwmp:Fault element, or null (nothing left behind).
mxml_node_t *gen_method_fault(mxml_node_t *root, const char *method, int code);
// One per-parameter fault, named after the method, under `parent`.
mxml_node_t *gen_para_fault(mxml_node_t *parent, const char *method, const char *param, int code);
