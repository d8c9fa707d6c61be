// SetParameterAttributes and GetParameterAttributes: the notification and access-list
// attributes of parameters, kept in the tree and, where the ACS changed them, in attri.conf.
// Both run under tree_lock (the dispatcher holds it).
#pragma once

#include <mxml.h>

#include <string>

#include "TRF_param.h"

// 0 when a response or a fault envelope was added to xmlroot, -1 otherwise.
int process_set_para_attr(mxml_node_t *method);
int process_get_para_attr(mxml_node_t *method);

// Calls `visit(full name, parameter)` for every parameter at and below `obj` (templates and
// what they hold excluded), in the order the attribute responses list them: the object's
// parameters, then those of its later siblings with their subtrees, then its own subtree.
// `prefix` is the path of `obj` (ending in "."). Stops at the first visit that answers false;
// false then.
template <typename Visit>
bool walk_partial_path(tr_obj *obj, const std::string &prefix, Visit &&visit);

// Parameters of `obj` itself and everything below it.
template <typename Visit>
bool walk_object(tr_obj *obj, const std::string &prefix, Visit &&visit) {
  for (tr_param *p = obj->params.get(); p != nullptr; p = p->next.get()) {
    if (!visit(prefix + p->name, p)) return false;
  }
  tr_obj *child = obj->next_layer.get();
  return child == nullptr || walk_partial_path(child, prefix, visit);
}

template <typename Visit>
bool walk_partial_path(tr_obj *obj, const std::string &prefix, Visit &&visit) {
  if (obj == nullptr) return true;
  if (obj->name[0] == '0' && obj->name[1] == '\0') {
    obj = obj->next.get();  // a template stands for nothing; its instances follow it
    if (obj == nullptr) return true;
  }
  std::string path = prefix + obj->name + ".";
  for (tr_param *p = obj->params.get(); p != nullptr; p = p->next.get()) {
    if (!visit(path + p->name, p)) return false;
  }
  if (obj->next && !walk_partial_path(obj->next.get(), prefix, visit)) return false;
  return !obj->next_layer || walk_partial_path(obj->next_layer.get(), path, visit);
}
