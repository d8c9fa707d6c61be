// AddObject and DeleteObject: table instances, created and removed by the device first, then in
// the tree. Both run under tree_lock (the dispatcher holds it).
#pragma once

#include <mxml.h>

// 0 when a response or a fault envelope was added to xmlroot, -1 otherwise.
int process_addobj(mxml_node_t *method);
int process_delobj(mxml_node_t *method);

// Hands the request's ParameterKey to the device. `status` is the response Status so far.
// 0 stored; 1 a fault envelope for `method_name` was added; -1 nothing could be produced.
int set_param_key_device(int status, const char *key, const char *method_name);
