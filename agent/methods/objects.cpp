/*
 * Carries out AddObject and DeleteObject on the parameter tree. Both read and check the two
 * arguments, find the table, let the device function act, pass the ParameterKey to the device and
 * then build the response. A device result of 1 means the change needs a reboot, which is queued
 * and reported as Status 1. AddObject extends the tree before the key is stored, whereas
 * DeleteObject keeps the instance in the tree until the key has been accepted. Refusals become
 * fault envelopes in xmlroot.
 */
#include "objects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "TRF_param.h"
#include "rpc_args.h"
#include "cpe_task_list.h"
#include "dev_func.h"
#include "logger.h"
#include "param_attri.h"
#include "soap_fault.h"
#include "soapgen.h"
#include "xml_util.h"

namespace {

constexpr size_t kObjectNameMax = 256;
constexpr size_t kParameterKeyMax = 32;

struct object_args {
  char object_name[kObjectNameMax + 1] = {};
  char parameter_key[kParameterKeyMax + 1] = {};
};

int fault(const char *method, int code) {
  return gen_method_fault(xmlroot.get(), method, code) != nullptr ? 0 : -1;
}

// Reads ObjectName and ParameterKey; 0 or the fault code. Over-long values are refused, never
// cut: a cut ObjectName can name another object.
int read_object_args(mxml_node_t *method, object_args *out) {
  if (xml_first_child_element(method) == nullptr) {
    LOG(LM_SESSION, 1, "empty method body\n");
    return 9005;
  }
  mxml_node_t *name = nullptr;
  mxml_node_t *key = nullptr;
  // The two arguments may come in either order; of repeated elements the first one counts.
  for (mxml_node_t *e = xml_first_child_element(method); e != nullptr && (name == nullptr || key == nullptr);
       e = xml_next_element(e)) {
    if (name == nullptr && local_name_is(e, "ObjectName")) name = e;
    else if (key == nullptr && local_name_is(e, "ParameterKey")) key = e;
  }
  if (name == nullptr || key == nullptr) {
    LOG(LM_SESSION, 1, "Only have one argument or none in ACS request\n");
    return 9005;
  }
  std::string_view object_name = arg_text(name);
  if (object_name.empty()) {
    LOG(LM_SESSION, 1, "argument ObjectName is empty\n");
    return 9005;
  }
  if (object_name.size() > kObjectNameMax) {
    LOG(LM_SESSION, 1, "ObjectName longer than %zu characters\n", kObjectNameMax);
    return 9005;
  }
  std::string_view parameter_key = arg_text(key);
  if (parameter_key.size() > kParameterKeyMax) {
    LOG(LM_SESSION, 1, "ParameterKey longer than %zu characters\n", kParameterKeyMax);
    return 9007;
  }
  copy_arg(out->object_name, object_name);
  copy_arg(out->parameter_key, parameter_key);
  return 0;
}

// Table instances are named by their number, so the first character is enough to tell them from
// named objects. The template "0" passes this test as well.
bool is_instance(const tr_obj *obj) { return obj->name[0] >= '0' && obj->name[0] <= '9'; }

int count_instances(const tr_obj *table) {
  int n = 0;
  // The first child is the template that new instances are based on, so counting starts at its
  // sibling: children "0", "1" and "4" give 2.
  for (const tr_obj *o = table->next_layer ? table->next_layer->next.get() : nullptr; o != nullptr;
       o = o->next.get())
    ++n;
  return n;
}

// Status 1 and a queued reboot for a device result of 1; false when the task cannot be queued.
bool queue_reboot() {
  if (add_task_list("dev_reboot") != 0) {
    LOG(LM_SESSION, 1, "add task list error\n");
    return false;
  }
  return true;
}

}  // namespace

// Stores the key through the device function and turns its result into the caller's next step.
// Result 0 is plain success, 1 is success that needs a reboot, -2 becomes fault 9007 and other
// values become 9002. When 1 is returned the answer is already in xmlroot, so the caller must not
// add a response.
int set_param_key_device(int status, const char *key, const char *method_name) {
  char text[kParameterKeyMax + 1] = {};
  snprintf(text, sizeof text, "%s", key != nullptr ? key : "");
  int rc = call_dev_func(pk_dev_func, 1, text, nullptr);
  int code = 0;
  if (rc == 0) {
    LOG(LM_SESSION, 4, "set param_key to device success and doesn't need reboot!\n");
    return 0;
  }
  if (rc == 1) {
    // A status of 1 means the caller has already queued the reboot, so it is queued here only for
    // status 0.
    if (status == 0 && !queue_reboot()) {
      code = 9002;
    } else {
      LOG(LM_SESSION, 4, "set param_key to device success and need reboot!\n");
      return 0;
    }
  } else if (rc == -2) {
    LOG(LM_SESSION, 1, "set param_key value invalid !\n");
    code = 9007;
  } else {
    LOG(LM_SESSION, 1, "set param_key unknown error!\n");
    code = 9002;
  }
  return fault(method_name, code) == 0 ? 1 : -1;
}

int process_addobj(mxml_node_t *method) {
  static const char kMethod[] = "AddObject";
  object_args args;
  if (int code = read_object_args(method, &args); code != 0) return fault(kMethod, code);

  // read_object_args refuses an empty name, so len is at least 1 and the index len - 1 is valid.
  size_t len = strlen(args.object_name);
  if (args.object_name[len - 1] != '.') {
    LOG(LM_SESSION, 1, "ObjectName is not a partial name\n");
    return fault(kMethod, 9005);
  }
  tr_obj *table = param_search(args.object_name).obj;
  if (table == nullptr) return fault(kMethod, 9005);
  // AddObject needs the table itself: a path that ends in an instance number names one row of it.
  if (is_instance(table)) {
    LOG(LM_SESSION, 1, "Object path is invalid!\n");
    return fault(kMethod, 9005);
  }
  if (table->rw == 0) return fault(kMethod, 9001);
  // The first child must be the template "0"; without it the table cannot be extended, and this is
  // found out before the device is asked to create anything.
  tr_obj *tmpl = table->next_layer.get();
  if (tmpl == nullptr || strcmp(tmpl->name, "0") != 0) {
    LOG(LM_SESSION, 1, "in param.xml the %s the next layer obj name is not \"0\"!\n", args.object_name);
    return fault(kMethod, 9002);
  }
  if (count_instances(table) >= table->max) {
    LOG(LM_SESSION, 1, "device exist multi object num is equal to or more than max isntance!\n");
    return fault(kMethod, 9004);
  }

  int number = 0;
  int status = 0;
  // The device chooses the instance number and writes it through the pointer; the same number then
  // names the new tree node and is returned as InstanceNumber.
  int rc = call_dev_func(table->obj_dev_func, 0, &number, table->locate);
  if (rc == 1) {
    if (!queue_reboot()) return fault(kMethod, 9002);
    status = 1;
  } else if (rc != 0) {
    LOG(LM_SESSION, 1, "add object to device fail!\n");
    return fault(kMethod, 9002);
  }
  if (add_object_tree(number, table) != 0) return fault(kMethod, 9002);

  int pk = set_param_key_device(status, args.parameter_key, kMethod);
  // For 1 the fault envelope is already the answer, so this counts as handled; -1 means that not
  // even a fault could be built.
  if (pk != 0) return pk == 1 ? 0 : -1;

  mxml_node_t *resp = gen_soap_frame("AddObjectResponse");
  mxml_node_t *inst = resp ? mxmlNewElement(resp, "InstanceNumber") : nullptr;
  mxml_node_t *st = resp ? mxmlNewElement(resp, "Status") : nullptr;
  if (inst == nullptr || st == nullptr || mxmlNewInteger(inst, number) == nullptr ||
      mxmlNewInteger(st, status) == nullptr)
    return -1;
  return 0;
}

int process_delobj(mxml_node_t *method) {
  static const char kMethod[] = "DeleteObject";
  object_args args;
  if (int code = read_object_args(method, &args); code != 0) return fault(kMethod, code);

  size_t len = strlen(args.object_name);
  // A name without the trailing "." is not looked up at all and ends in the same 9005 as an
  // unknown path.
  tr_obj *instance = args.object_name[len - 1] == '.' ? param_search(args.object_name).obj : nullptr;
  if (instance == nullptr) return fault(kMethod, 9005);
  if (!is_instance(instance) || instance->parent == nullptr) {
    LOG(LM_SESSION, 1, "delete object path is invalid!\n");
    return fault(kMethod, 9005);
  }
  int number = atoi(instance->name);

  // The table: the path without its last component, which keeps its trailing ".".
  std::string table_path(args.object_name, len - 1);
  // For "A.B.3." the string starts as "A.B.3"; its last "." is at index 3, so it is cut to 4
  // characters and leaves "A.B.".
  table_path.resize(table_path.rfind('.') + 1);
  tr_obj *table = param_search(table_path.c_str()).obj;
  if (table == nullptr) return fault(kMethod, 9005);
  if (table->rw == 0) return fault(kMethod, 9001);

  int status = 0;
  int rc = call_dev_func(table->obj_dev_func, 1, &number, instance->locate);
  if (rc == 1) {
    if (!queue_reboot()) return fault(kMethod, 9002);
    status = 1;
  } else if (rc != 0) {
    LOG(LM_SESSION, 1, "Delete object to device fail\n");
    return fault(kMethod, 9002);
  }

  int pk = set_param_key_device(status, args.parameter_key, kMethod);
  if (pk != 0) return pk == 1 ? 0 : -1;

  // This call still takes the instance node, so it has to come before del_object removes that node
  // from the tree.
  if (del_attri_conf(args.object_name, instance) != 0) {
    LOG(LM_SESSION, 1, "delete parameter path in attri_conf fail!\n");
    return -1;
  }
  del_object(table, instance);

  mxml_node_t *resp = gen_soap_frame("DeleteObjectResponse");
  mxml_node_t *st = resp ? mxmlNewElement(resp, "Status") : nullptr;
  if (st == nullptr || mxmlNewInteger(st, status) == nullptr) return -1;
  return 0;
}
