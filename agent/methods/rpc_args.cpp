/*
 * Reads the arguments of ACS method elements and measures answers against the send buffer.
 * Arguments are matched by local name, so child_named finds one under whatever namespace prefix it
 * arrives, and the boolean and number parsers trim blanks before they judge the text. The string
 * views own nothing, so the node or text behind them has to outlive them.
 */
#include "rpc_args.h"

#include "qbuf.h"
#include "xml_util.h"

std::string_view local_name(mxml_node_t *node) {
  if (node == nullptr || mxmlGetType(node) != MXML_ELEMENT) return {};
  const char *name = mxmlGetElement(node);
  if (name == nullptr) return {};
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool local_name_is(mxml_node_t *node, std::string_view name) {
  // The type test matters for an empty `name`: local_name gives an empty view for a non-element
  // too, which would otherwise match.
  return mxmlGetType(node) == MXML_ELEMENT && local_name(node) == name;
}

mxml_node_t *child_named(mxml_node_t *parent, std::string_view name) {
  for (mxml_node_t *c = xml_first_child_element(parent); c != nullptr; c = xml_next_element(c)) {
    if (local_name_is(c, name)) return c;
  }
  return nullptr;
}

std::string_view arg_text(mxml_node_t *node) {
  const char *v = xml_value(node);
  return v != nullptr ? std::string_view(v) : std::string_view();
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  size_t b = text.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(blanks);
  return text.substr(b, e - b + 1);
}

int parse_xsd_boolean(std::string_view text) {
  std::string_view t = trim_blanks(text);
  if (t == "1" || t == "true") return 1;
  if (t == "0" || t == "false") return 0;
  return -1;
}

// With a max of 255, "256" passes through 2 and 25, then reaches 256 and gives -1; blank text
// gives -1 as well, not 0.
long long decimal_at_most(std::string_view text, long long max) {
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

// For example a<b& has 4 characters, plus 3 for the < and 4 for the &, which makes 11, the length
// of a&lt;b&amp;.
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

answer_budget::answer_budget(size_t limit) : limit_(limit) {}

bool answer_budget::add(size_t n) {
  total_ += n;
  return total_ <= limit_;
}

answer_budget send_buffer_budget() { return answer_budget(QBUF_DATA_SIZE); }

void discard_envelope(mxml_node_t *node) {
  mxml_node_t *n = node;
  while (n != nullptr && !xml_name_contains(n, ":Envelope")) n = mxmlGetParent(n);
  if (n != nullptr) mxmlDelete(n);
}
