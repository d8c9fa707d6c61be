// The ACS methods that describe the model: GetParameterNames (under tree_lock) and
// GetRPCMethods (touches no shared state). Each adds its response or fault envelope to xmlroot.
#pragma once

#include <mxml.h>

// GetParameterNames. 0 when a response or a fault envelope was added, -1 otherwise.
int process_getparamname(mxml_node_t *method);

// GetRPCMethods: the fixed list of the methods the agent carries out. 0 or -1.
int process_getrpc(mxml_node_t *method);
