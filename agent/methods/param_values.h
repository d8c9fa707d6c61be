// The ACS methods that read and write parameter values: GetParameterValues and
// SetParameterValues. Both run on the session handler thread while it holds tree_lock, and add
// their response (or fault) envelope to xmlroot.
#pragma once

#include <mxml.h>

// GetParameterValues. 0 when a response or a fault envelope was added, -1 when nothing could be.
int process_get_param_val(mxml_node_t *method);

// SetParameterValues. 0 when a response or a fault envelope was added; -1 when the request
// could not be read (nothing is added, nothing was written).
int process_set_param_val(mxml_node_t *method);
