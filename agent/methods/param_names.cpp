/*
 * Answers GetParameterNames by walking the parameter tree, and GetRPCMethods from a fixed table.
 * For the first, process_getparamname reads the two arguments, gen_param_list chooses what to list
 * by the form of the path, and the walkers funnel every object and parameter through add_entry.
 * One gpn_builder carries the detached list, its entry count and the remaining size budget through
 * all these calls. A nonzero code from any depth ends the walk and becomes a fault envelope, so
 * the list is dropped whole.
 */
#include "param_names.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "TRF_param.h"
#include "logger.h"
#include "rpc_args.h"
#include "soap_fault.h"
#include "soapgen.h"
#include "xml_util.h"

namespace {

constexpr int kPathBufSize = 260;  // the ParameterPath the agent accepts, with its NUL

// The list is built detached and joins the envelope only when it is complete.
struct gpn_builder {
  xml_tree list{mxmlNewElement(MXML_NO_PARENT, "ParameterList")};
  int size = 0;
  answer_budget budget = send_buffer_budget();
};

// One ParameterInfoStruct. 0, 9002 (not added) or 9004 (the answer cannot fit).
int add_entry(gpn_builder &b, const std::string &name, int rw) {
  constexpr std::string_view kFrame =
      "<ParameterInfoStruct><Name></Name><Writable>0</Writable></ParameterInfoStruct>";
  // The size is charged before any node is made. The frame already holds one digit for Writable,
  // so only the name's length varies.
  if (!b.budget.add(kFrame.size() + name.size())) return 9004;
  mxml_node_t *info = mxmlNewElement(b.list.get(), "ParameterInfoStruct");
  mxml_node_t *n = info ? mxmlNewElement(info, "Name") : nullptr;
  mxml_node_t *w = info ? mxmlNewElement(info, "Writable") : nullptr;
  // An rw of 1 or more is reported as writable, which includes write-only parameters. On failure
  // the partly built element stays in the list, which the caller then discards.
  if (n == nullptr || w == nullptr || mxmlNewOpaque(n, name.c_str()) == nullptr ||
      mxmlNewInteger(w, rw >= 1 ? 1 : 0) == nullptr)
    return 9002;
  // Counted only once the entry is complete, because this number is later declared as the array's
  // length.
  ++b.size;
  return 0;
}

// `path` must end in ".", since parameter names are appended to it directly.
int add_params(gpn_builder &b, tr_obj *obj, const std::string &path) {
  for (tr_param *p = obj->params.get(); p != nullptr; p = p->next.get()) {
    int rc = add_entry(b, path + p->name, p->rw);
    if (rc != 0) return rc;
  }
  return 0;
}

// The chain starting at `obj` with everything below it, in the order of the recursive walk:
// each object of the chain with its parameters, in chain order, then the subtrees of the chain
// from its last object back to its first. Table templates ("0") are left out.
int get_param_obj_path(gpn_builder &b, tr_obj *obj, const std::string &prefix) {
  // Siblings are linked forwards only, so they are collected here to allow the backward pass
  // below. A null `obj` gives an empty chain and returns 0, which ends the recursion at objects
  // without children.
  std::vector<tr_obj *> chain;
  for (tr_obj *o = obj; o != nullptr; o = o->next.get()) {
    if (o->name[0] != '0') chain.push_back(o);
  }
  for (tr_obj *o : chain) {
    std::string path = prefix + o->name + ".";
    int rc = add_entry(b, path, o->rw);
    if (rc == 0) rc = add_params(b, o, path);
    if (rc != 0) return rc;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    int rc = get_param_obj_path(b, (*it)->next_layer.get(), prefix + (*it)->name + ".");
    if (rc != 0) return rc;
  }
  return 0;
}

// The entries for one path; 0 or a fault code.
int gen_param_list(gpn_builder &b, const std::string &path, int next_level) {
  if (path.empty()) {
    LOG(LM_SESSION, 4, "parameter path at top level\n");
    // With NextLevel true, the empty path yields just the root object's own entry, not its
    // children.
    if (next_level == 1) return add_entry(b, std::string(root.name) + ".", root.rw);
    return get_param_obj_path(b, &root, "");
  }
  if (path.back() == '.') {
    LOG(LM_SESSION, 4, "parameter path is partial path\n");
    tr_obj *obj = param_search(path.c_str()).obj;
    if (obj == nullptr) {
      LOG(LM_SESSION, 1, "partial path search parameter path failure\n");
      return 9005;
    }
    // The object itself is left out here. If "A." holds parameter P and child B, and B holds Q,
    // NextLevel true lists A.P and A.B., while false lists A., A.P, A.B. and A.B.Q.
    if (next_level == 1) {
      int rc = add_params(b, obj, path);
      for (tr_obj *c = obj->next_layer.get(); c != nullptr && rc == 0; c = c->next.get()) {
        if (c->name[0] != '0') rc = add_entry(b, path + c->name + ".", c->rw);
      }
      return rc;
    }
    int rc = add_entry(b, path, obj->rw);
    if (rc == 0) rc = add_params(b, obj, path);
    // The walk starts at the first child, not at `obj`, because starting at `obj` would also list
    // its later siblings.
    if (rc == 0) rc = get_param_obj_path(b, obj->next_layer.get(), path);
    return rc;
  }
  LOG(LM_SESSION, 4, "ACS request parameter path is full path\n");
  tr_param *param = param_search(path.c_str()).param;
  if (param == nullptr) {
    LOG(LM_SESSION, 1, "full path search parameter path failure\n");
    return 9005;
  }
  // A parameter has nothing below it, so NextLevel true is refused. The lookup comes first, so an
  // unknown name gets 9005 instead.
  if (next_level == 1) return 9003;
  return add_entry(b, path, param->rw);
}

// Returns 0 when the fault envelope was made: the request is refused, but it has an answer.
int name_fault(int code) {
  return gen_method_fault(xmlroot.get(), "GetParameterNames", code) != nullptr ? 0 : -1;
}

}  // namespace

int process_getparamname(mxml_node_t *method) {
  bool have_path = false, have_level = false;
  std::string path;
  int next_level = -1;
  for (mxml_node_t *c = xml_first_child_element(method); c != nullptr && !(have_path && have_level);
       c = xml_next_element(c)) {
    if (local_name_is(c, "ParameterPath")) {
      have_path = true;
      // An element without text still counts as present and leaves the path empty, which selects
      // the whole model.
      const char *v = xml_value(c);
      path.assign(v != nullptr ? trim_blanks(v) : std::string_view());
    } else if (local_name_is(c, "NextLevel")) {
      have_level = true;
      const char *v = xml_value(c);
      if (v == nullptr) {
        LOG(LM_SESSION, 1, "no NextLevel in ACS request");
        return name_fault(9005);
      }
      next_level = parse_xsd_boolean(v);
      if (next_level < 0) return name_fault(9005);
    }
  }
  if (!have_path || !have_level) {
    LOG(LM_SESSION, 1, "there is no correct parameter for GetParameterNames\n");
    return name_fault(9005);
  }
  // Longer than the path buffer, or than any path the tree can resolve: refused, never cut.
  if (path.size() >= static_cast<size_t>(kPathBufSize) || path.size() >= PARAM_PATH_BUF_SIZE) {
    LOG(LM_SESSION, 1, "ParameterPath longer than %d characters\n", PARAM_PATH_BUF_SIZE - 1);
    return name_fault(9005);
  }
  gpn_builder b;
  int rc = b.list ? gen_param_list(b, path, next_level) : 9002;
  if (rc != 0) {
    if (rc == 9002) LOG(LM_SESSION, 1, "generate parameter list failed, then generate soap fault\n");
    return name_fault(rc);
  }
  mxml_node_t *response = gen_soap_frame("GetParameterNamesResponse");
  if (response == nullptr) return -1;
  // The list is released only once the response exists; until then the builder owns it and frees
  // it on the early return.
  mxml_node_t *list = b.list.release();
  mxmlAdd(response, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, list);
  char array_type[64];
  snprintf(array_type, sizeof array_type, "cwmp:ParameterInfoStruct[%d]", b.size);
  mxmlElementSetAttr(list, "xsi:type", "SOAP-ENC:Array");
  mxmlElementSetAttr(list, "SOAP-ENC:arrayType", array_type);
  return 0;
}

int process_getrpc(mxml_node_t *) {
  static const char *const methods[] = {
      "GetRPCMethods",          "SetParameterValues",     "GetParameterValues", "GetParameterNames",
      "GetParameterAttributes", "SetParameterAttributes", "AddObject",          "DeleteObject",
      "Reboot",                 "Download",               "Upload",             "FactoryReset",
      "ScheduleInform",
  };
  // Derived from the table, so the declared size, here "cwmp:string[13]", and the loop below
  // follow any change to it.
  constexpr int count = sizeof methods / sizeof methods[0];
  mxml_node_t *response = gen_soap_frame("GetRPCMethodsResponse");
  if (response == nullptr) {
    LOG(LM_SESSION, 1, "add RPC methodlist error\n");
    return -1;
  }
  mxml_node_t *list = mxmlNewElement(response, "MethodList");
  bool ok = list != nullptr;
  if (ok) {
    char array_type[32];
    snprintf(array_type, sizeof array_type, "cwmp:string[%d]", count);
    mxmlElementSetAttr(list, "xsi:type", "SOAP-ENC:Array");
    mxmlElementSetAttr(list, "SOAP-ENC:arrayType", array_type);
  }
  for (int i = 0; ok && i < count; ++i) {
    mxml_node_t *s = mxmlNewElement(list, "string");
    ok = s != nullptr && mxmlNewOpaque(s, methods[i]) != nullptr;
  }
  if (!ok) {
    LOG(LM_SESSION, 1, "add RPC methodlist error\n");
    // This list is built directly inside the response, so a failure midway must take the whole
    // envelope back out.
    discard_envelope(response);
    return -1;
  }
  return 0;
}
