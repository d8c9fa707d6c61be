// Small helpers shared by the ACS method handlers: reading arguments as real ACSes write them
// (any namespace prefix or none, xsd:boolean in both spellings, blanks around values), and
// the byte budget that keeps an answer within one send buffer.
#pragma once

#include <mxml.h>

#include <cstddef>
#include <cstring>
#include <string_view>

// The element's name after its last ":" (the whole name without a prefix); empty for non-elements.
std::string_view local_name(mxml_node_t *node);
// True when the element's local name is exactly `name`.
bool local_name_is(mxml_node_t *node, std::string_view name);
// The first child element of `parent` whose local name is `name`, or null.
mxml_node_t *child_named(mxml_node_t *parent, std::string_view name);

// The element's text ("" when it has none).
std::string_view arg_text(mxml_node_t *node);

// The text without leading and trailing XML blanks (space, tab, CR, LF).
std::string_view trim_blanks(std::string_view text);
// xsd:boolean: "1"/"true" give 1, "0"/"false" give 0 (blanks around allowed); -1 otherwise.
int parse_xsd_boolean(std::string_view text);
// A decimal number of digits only (no sign), at most `max`; -1 when it is not one.
long long decimal_at_most(std::string_view text, long long max);
// Copies `text` into a field that the caller has checked can hold it, and terminates it.
template <size_t N>
void copy_arg(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N ? text.size() : N - 1;
  if (n > 0) std::memcpy(field, text.data(), n);  // an empty text may have no data at all
  field[n] = '\0';
}
// Length of `text` once written as XML character data (the escapes Mini-XML writes).
size_t xml_escaped_len(std::string_view text);

// Counts the bytes an answer is certain to take once serialised (a lower bound: element tags
// and raw texts, before escaping). Once the count passes the send buffer the answer cannot be
// sent, so the handler stops building it and answers 9004.
class answer_budget {
 public:
  explicit answer_budget(size_t limit);
  // Adds `n` bytes; false once the total is over the limit.
  bool add(size_t n);
  bool exceeded() const { return total_ > limit_; }
  size_t total() const { return total_; }

 private:
  size_t limit_;
  size_t total_ = 0;
};

// The budget of one answer: what fits into a send buffer.
answer_budget send_buffer_budget();

// Removes the whole envelope that holds `node` (a method element or a fault element built
// under xmlroot), so that no half-built answer stays in the message.
void discard_envelope(mxml_node_t *node);
