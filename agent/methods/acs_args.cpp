/*
 * Small readers shared by the code that takes ACS requests apart. Elements are found by local
 * name, their text is returned as a view rather than a copy, and booleans and numbers are checked
 * strictly, with -1 for text that does not conform.
 */
#include "acs_args.h"

#include <cstring>

#include "xml_util.h"

bool local_name_is(mxml_node_t *node, const char *local) {
  if (node == nullptr || mxmlGetType(node) != MXML_ELEMENT || local == nullptr) return false;
  const char *name = mxmlGetElement(node);
  if (name == nullptr) return false;
  // The part after the last colon is compared, so "cwmp:Name" and "Name" both match "Name".
  const char *colon = strrchr(name, ':');
  return strcmp(colon != nullptr ? colon + 1 : name, local) == 0;
}

mxml_node_t *child_named(mxml_node_t *parent, const char *local) {
  for (mxml_node_t *e = xml_first_child_element(parent); e != nullptr; e = xml_next_element(e)) {
    if (local_name_is(e, local)) return e;
  }
  return nullptr;
}

std::string_view arg_text(mxml_node_t *node) {
  const char *v = xml_value(node);
  return v != nullptr ? std::string_view(v) : std::string_view();
}

std::string_view trim_blanks(std::string_view text) {
  const char *blanks = " \t\r\n";
  size_t b = text.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(blanks);
  return text.substr(b, e - b + 1);
}

int xsd_boolean(std::string_view text) {
  text = trim_blanks(text);
  if (text == "true" || text == "1") return 1;
  if (text == "false" || text == "0") return 0;
  return -1;
}

long long decimal_at_most(std::string_view text, long long max) {
  // With max 2, "2" gives 2, while "10" gives -1 at its second digit; an empty text, a sign or an
  // inner blank gives -1 too.
  text = trim_blanks(text);
  if (text.empty()) return -1;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    if (v > max) return -1;  // checked per digit, so it never overflows
  }
  return v;
}

// Each escaped character already counts as one, so only the extra bytes are added: "a<b" gives 3 +
// 3 = 6.
size_t xml_escaped_len(std::string_view text) {
  size_t n = text.size();
  for (char c : text) {
    switch (c) {
      case '&': n += 4; break;   // &amp;
      case '<': n += 3; break;   // &lt;
      case '>': n += 3; break;   // &gt;
      case '"': n += 5; break;   // &quot;
      default: break;
    }
  }
  return n;
}
