// Received envelopes: normalising, loading, the header and the method dispatch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml_util.h"

struct soap_pair {
  mxml_node_t *header;
  mxml_node_t *method;
};

extern xml_tree xmltop;         // the last received message
extern soap_pair p[2];          // header and method of it; the second pair ends the table
extern uint16_t hold_req_val;   // the ACS's HoldRequests in the last header read

// One row of the dispatch table. A row without a handler is answered as an unknown method.
struct method_entry {
  const char *name;
  const char *handler_name;
  int (*handler)(mxml_node_t *method);
  bool tree_lock;  // the handler reads or changes the parameter tree
  bool counts;     // a result of 0 added one envelope to xmlroot
};
extern method_entry method_table[];
extern const size_t method_table_size;

// Gives the row named `name` its handler. The handlers live in the subsystems above this one,
// which hand them over at start-up. 0, or -1 for a name the table does not hold.
int set_method_handler(const char *name, int (*handler)(mxml_node_t *method));

// A received message is refused unloaded when one element carries more attributes, or the
// whole more elements, than these (a SOAP message of the session needs a few and a few
// thousand).
inline constexpr int MAX_ELEMENT_ATTRIBUTES = 32;
inline constexpr int MAX_MESSAGE_ELEMENTS = 8192;

// Keeps the text from the first "<" to the last ">" and removes blank runs between tags
// (in place). 0 or -1.
int filter(char *text);
// Loads the message in `text` (a buffer of `size` bytes) into xmltop and fills p. 0 or -1;
// -1 also for a message over the limits above.
int get_head_method(char *text, size_t size);
// Reads the received header into header_id_val, have_soap_head and hold_req_val.
void process_soap_head(mxml_node_t *header);
// Dispatches the method element. 0 or -1.
int process_method(mxml_node_t *method);
