/*
 * Turns a numeric fault code into the XML that reports it. gen_method_fault creates the envelope,
 * header and body, hands the body to gen_soap_fault, and passes the detail element it gets back to
 * gen_cwmp_fault. Each builder attaches nodes to its parent as it goes and returns null on
 * failure, so a failed inner step can leave partial nodes behind; gen_method_fault and
 * gen_para_fault delete what they started. The codes and texts come from one table, and a code
 * outside it produces no fault element.
 */
#include "soap_fault.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "logger.h"
#include "soapgen.h"

// Looked up by code, so the order of rows is free. FAULT_NUM must grow with the table: too small a
// value does not compile, too large a one leaves rows with code 0 and an empty text.
const fault_entry faultstruct[FAULT_NUM] = {
    {9000, "Method not supported"},
    {9001, "Request denied"},
    {9002, "Internal error"},
    {9003, "Invalid arguments"},
    {9004, "Resources exceeded"},
    {9005, "Invalid parameter name"},
    {9006, "Invalid parameter type"},
    {9007, "Invalid parameter value"},
    {9008, "Attempt to set non_writable parameter"},
    {9009, "notification request rejected"},
    {9010, "Download failure"},
    {9011, "Upload failure"},
    {9012, "File Transfer server authentication failure"},
    {9013, "Unsupported protocol for file transfer"},
    {9800, "Unknow method in envelop"},
    {9801, "Too many envelopes"},
    {9802, "String too long"},
    {9803, "Not a valid time zone value"},
};

namespace {

// Null or empty text is no error and gives an element without a child. When the text node fails,
// the element stays under its parent, and removing it is left to the caller.
mxml_node_t *text_element(mxml_node_t *parent, const char *name, const char *text) {
  mxml_node_t *e = mxmlNewElement(parent, name);
  if (e != nullptr && text != nullptr && *text != '\0' && mxmlNewOpaque(e, text) == nullptr) return nullptr;
  return e;
}

mxml_node_t *int_element(mxml_node_t *parent, const char *name, int value) {
  mxml_node_t *e = mxmlNewElement(parent, name);
  if (e != nullptr && mxmlNewInteger(e, value) == nullptr) return nullptr;
  return e;
}

}  // namespace

// The result is an index, not a code: in faultstruct 9004 gives 4 and 9800 gives 14. A null table
// or an n of 0 gives -1.
int fault_search(const fault_entry *table, int n, int code) {
  for (int i = 0; table != nullptr && i < n; ++i) {
    if (table[i].code == code) return i;
  }
  LOG(LM_SESSION, 4, "Not find the value you want\n");
  return -1;
}

int get_fault_string(int code, char *out, size_t out_size) {
  int i = fault_search(faultstruct, FAULT_NUM, code);
  if (i < 0 || out == nullptr || out_size == 0) return -1;
  // A text that does not fit is cut and still counts as success: with out_size 8, code 9001 yields
  // "Request".
  snprintf(out, out_size, "%s", faultstruct[i].fault_string);
  return 0;
}

mxml_node_t *gen_soap_fault(mxml_node_t *body) {
  if (body == nullptr) return nullptr;
  mxml_node_t *fault = mxmlNewElement(body, "SOAP-ENV:Fault");
  if (fault == nullptr || text_element(fault, "faultcode", "Client") == nullptr ||
      text_element(fault, "faultstring", "CWMP fault") == nullptr)
    return nullptr;
  // The empty detail is returned rather than the Fault, because the cwmp:Fault has to be attached
  // inside it.
  return mxmlNewElement(fault, "detail");
}

mxml_node_t *gen_cwmp_fault(mxml_node_t *detail, int code, const char *method) {
  // The code is checked before any node is made, so an unknown one leaves detail unchanged.
  int i = fault_search(faultstruct, FAULT_NUM, code);
  if (i < 0) {
    LOG(LM_SESSION, 1, "Can't find your fault code value\n");
    return nullptr;
  }
  // A null here is how a failure in gen_soap_fault arrives, since gen_method_fault nests the calls
  // without testing between them.
  if (detail == nullptr) return nullptr;
  mxml_node_t *fault = mxmlNewElement(detail, "cwmp:Fault");
  if (fault == nullptr || int_element(fault, "FaultCode", code) == nullptr) return nullptr;
  // The text is put together by the XML library: a memory shortage gives a null node here
  // (the Fault is the way out of other shortages), never an exception.
  mxml_node_t *text = mxmlNewElement(fault, "FaultString");
  // Code 9000 names the method in front of the reason, as in "AddObject Method not supported";
  // other codes use the reason alone.
  const char *reason = faultstruct[i].fault_string;
  if (text == nullptr ||
      (code == 9000 ? mxmlNewOpaquef(text, "%s %s", method ? method : "", reason)
                    : mxmlNewOpaque(text, reason)) == nullptr)
    return nullptr;
  return fault;
}

mxml_node_t *gen_method_fault(mxml_node_t *root, const char *method, int code) {
  if (root == nullptr) return nullptr;
  mxml_node_t *env = gen_env(root);
  if (env == nullptr) return nullptr;
  mxml_node_t *fault = nullptr;
  if (gen_soap_header(env) != nullptr) {
    mxml_node_t *body = gen_soap_body(env);
    fault = gen_cwmp_fault(gen_soap_fault(body), code, method);
  }
  // Covers a failed header, body or inner builder and an unknown code alike; deleting the envelope
  // frees everything below it. On success the returned node still belongs to the tree under root.
  if (fault == nullptr) mxmlDelete(env);  // no half-built envelope stays in the message
  return fault;
}

mxml_node_t *gen_para_fault(mxml_node_t *parent, const char *method, const char *param, int code) {
  static const struct {
    const char *method;
    const char *element;
  } names[] = {
      {"SetParameterValues", "SetParameterValuesFault"},
      {"GetParameterValues", "GetParamterValuesFault"},
      {"GetParameterNames", "GetParameterNamesFault"},
      {"SetParameterAttributes", "SetParameterAttributesFault"},
      {"GetParameterAttributes", "GetParameterAttributesFault"},
  };
  if (parent == nullptr || method == nullptr) return nullptr;
  const char *element = nullptr;
  for (const auto &n : names) {
    if (strcmp(n.method, method) == 0) element = n.element;
  }
  // A method not listed above, such as AddObject, has no per-parameter fault and gets null, with
  // parent unchanged.
  if (element == nullptr) return nullptr;
  int i = fault_search(faultstruct, FAULT_NUM, code);
  if (i < 0) {
    LOG(LM_SESSION, 1, "Can't find your fault code: %d\n", code);
    return nullptr;
  }
  mxml_node_t *e = mxmlNewElement(parent, element);
  if (e == nullptr) return nullptr;
  // For SetParameterValues and 9005 the element holds the parameter's name, 9005 and "Invalid
  // parameter name". A null param leaves ParameterName empty. If one child fails the whole element
  // goes, so parent never keeps a partial fault.
  if (text_element(e, "ParameterName", param) == nullptr || int_element(e, "FaultCode", code) == nullptr ||
      text_element(e, "FaultString", faultstruct[i].fault_string) == nullptr) {
    mxmlDelete(e);
    return nullptr;
  }
  return e;
}
