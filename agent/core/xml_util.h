// The agent's XML layer over Mini-XML: names and attributes match by containment (so a
// namespace prefix never matters), received text stays opaque, and serialisation into a
// fixed buffer reports overflow instead of cutting silently.
#pragma once

#include <mxml.h>

#include <cstddef>
#include <memory>

struct xml_node_deleter {
  void operator()(mxml_node_t *node) const {
    if (node != nullptr) mxmlDelete(node);
  }
};
// Owns a whole tree (or a detached subtree).
using xml_tree = std::unique_ptr<mxml_node_t, xml_node_deleter>;

// Routes Mini-XML's own error reports to the agent log and switches off line wrapping.
void xml_init();

// True when `node` is an element whose name contains `part`.
bool xml_name_contains(mxml_node_t *node, const char *part);

// The first element after `node` (within `top`) whose name contains `name`. With
// MXML_DESCEND the walk covers the whole subtree in document order; with MXML_NO_DESCEND only
// the nodes that follow at the same level. Null when none matches.
mxml_node_t *xml_find_element(mxml_node_t *node, mxml_node_t *top, const char *name,
                              int descend);

// Value of the first attribute, in document order, whose name contains `key`; null if none.
const char *xml_attr(mxml_node_t *node, const char *key);

// The text of an element's first child (opaque or text node); null when it has none.
const char *xml_value(mxml_node_t *node);

// First child element of `node` (skipping text), and the next sibling element.
mxml_node_t *xml_first_child_element(mxml_node_t *node);
mxml_node_t *xml_next_element(mxml_node_t *node);

// Parses `text` with every text content kept as one opaque node. Null on a parse error.
xml_tree xml_load_opaque(const char *text);

// As xml_load_opaque, but everything loaded hangs under a new container element: Mini-XML
// 3.3 loses a half-built first node when a parent-less load fails, and received text is
// arbitrary. Null on a parse error.
xml_tree xml_load_opaque_contained(const char *text);

// Serialises `node` into `buf` (NUL-terminated). Returns the length written, or -1 when it
// does not fit (the buffer then holds an empty text).
int xml_save_bounded(mxml_node_t *node, char *buf, size_t size);

// As xml_save_bounded, but tells the failures apart: -1 serialiser error, -2 no room.
int xml_save_into(mxml_node_t *node, char *buf, size_t size);
