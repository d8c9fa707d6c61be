// Reading the arguments of an ACS request: element names are matched by their local part
// (whatever the namespace prefix, or none), and xsd:boolean and number texts are read as
// ACSes write them.
#pragma once

#include <mxml.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// True when the element's name, without any "prefix:", is exactly `local`.
bool local_name_is(mxml_node_t *node, const char *local);
// The first child element of `parent` whose local name is `local`; null when none.
mxml_node_t *child_named(mxml_node_t *parent, const char *local);
// The element's text ("" when it has none).
std::string_view arg_text(mxml_node_t *node);
// The text without the blanks XML allows around a boolean or a number.
std::string_view trim_blanks(std::string_view text);
// xsd:boolean: 1 for "true"/"1", 0 for "false"/"0", -1 for anything else.
int xsd_boolean(std::string_view text);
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
