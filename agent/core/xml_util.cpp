/*
 * Wraps Mini-XML for parsing, searching and serialising trees. Loads and saves first apply the
 * calling thread's library settings, and null input is answered here with null, false or -1.
 * Loaded trees come back in an owning pointer, while the nodes and strings found by the lookups
 * point into the tree and live no longer than it does.
 */
#include "xml_util.h"

#include <cstring>

#include "logger.h"

namespace {

void report_error(const char *message) { LOG(LM_SESSION, 1, "%s\n", message); }

// Mini-XML keeps these settings per thread, so every thread that loads or saves sets them.
void thread_settings() {
  thread_local bool done = false;
  if (!done) {
    xml_init();
    done = true;
  }
}

}  // namespace

void xml_init() {
  mxmlSetErrorCallback(report_error);
  mxmlSetWrapMargin(0);
}

bool xml_name_contains(mxml_node_t *node, const char *part) {
  if (node == nullptr || mxmlGetType(node) != MXML_ELEMENT) return false;
  const char *name = mxmlGetElement(node);
  // A substring test: "Inform" matches "cwmp:Inform" but also "InformResponse", so the part must
  // be specific enough for the search.
  return name != nullptr && part != nullptr && strstr(name, part) != nullptr;
}

mxml_node_t *xml_find_element(mxml_node_t *node, mxml_node_t *top, const char *name,
                              int descend) {
  if (node == nullptr || name == nullptr) return nullptr;
  // The walk begins after node, so node itself is not returned even if its name matches.
  for (mxml_node_t *n = mxmlWalkNext(node, top, descend); n != nullptr;
       n = mxmlWalkNext(n, top, descend)) {
    if (xml_name_contains(n, name)) return n;
  }
  return nullptr;
}

const char *xml_attr(mxml_node_t *node, const char *key) {
  if (node == nullptr || key == nullptr || mxmlGetType(node) != MXML_ELEMENT) return nullptr;
  int count = mxmlElementGetAttrCount(node);
  for (int i = 0; i < count; ++i) {
    const char *name = nullptr;
    const char *value = mxmlElementGetAttrByIndex(node, i, &name);
    if (name != nullptr && strstr(name, key) != nullptr) return value;
  }
  return nullptr;
}

const char *xml_value(mxml_node_t *node) {
  // Just the first child counts: an element that opens with a child element gives null, even if
  // text follows.
  mxml_node_t *child = node ? mxmlGetFirstChild(node) : nullptr;
  if (child == nullptr) return nullptr;
  switch (mxmlGetType(child)) {
    case MXML_OPAQUE: return mxmlGetOpaque(child);
    case MXML_TEXT: return mxmlGetText(child, nullptr);
    default: return nullptr;
  }
}

mxml_node_t *xml_first_child_element(mxml_node_t *node) {
  mxml_node_t *n = node ? mxmlGetFirstChild(node) : nullptr;
  while (n != nullptr && mxmlGetType(n) != MXML_ELEMENT) n = mxmlGetNextSibling(n);
  return n;
}

mxml_node_t *xml_next_element(mxml_node_t *node) {
  mxml_node_t *n = node ? mxmlGetNextSibling(node) : nullptr;
  while (n != nullptr && mxmlGetType(n) != MXML_ELEMENT) n = mxmlGetNextSibling(n);
  return n;
}

xml_tree xml_load_opaque(const char *text) {
  if (text == nullptr) return nullptr;
  thread_settings();
  return xml_tree(mxmlLoadString(nullptr, text, MXML_OPAQUE_CALLBACK));
}

xml_tree xml_load_opaque_contained(const char *text) {
  if (text == nullptr) return nullptr;
  thread_settings();
  xml_tree top(mxmlNewElement(MXML_NO_PARENT, "received"));
  // When the load fails, top's destructor frees the container with whatever was attached to it. On
  // success the caller receives the container, so the document's own root lies one level below.
  if (!top || mxmlLoadString(top.get(), text, MXML_OPAQUE_CALLBACK) == nullptr) return nullptr;
  return top;
}

int xml_save_bounded(mxml_node_t *node, char *buf, size_t size) {
  if (buf == nullptr || size == 0) return -1;
  buf[0] = '\0';
  if (node == nullptr) return -1;
  thread_settings();
  // mxmlSaveString returns the length the full text needs, even when the buffer is too small. With
  // size 100, a need of 99 fits together with its NUL and a need of 100 does not.
  int need = mxmlSaveString(node, buf, static_cast<int>(size), MXML_NO_CALLBACK);
  if (need < 0 || static_cast<size_t>(need) >= size) {
    buf[0] = '\0';
    return -1;
  }
  return need;
}

int xml_save_into(mxml_node_t *node, char *buf, size_t size) {
  if (buf == nullptr || size == 0 || node == nullptr) {
    if (buf != nullptr && size != 0) buf[0] = '\0';
    return -1;
  }
  buf[0] = '\0';
  thread_settings();
  int need = mxmlSaveString(node, buf, static_cast<int>(size), MXML_NO_CALLBACK);
  if (need < 0) {
    buf[0] = '\0';
    return -1;
  }
  if (static_cast<size_t>(need) >= size) {
    buf[0] = '\0';
    return -2;
  }
  return need;
}
