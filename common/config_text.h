// The store's text form of items, one "CSID TYPE VALUE" line each (types text, u32, ip, mac,
// hex; "#" comments and blank lines skipped): the factory-settings file and the dumps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct config_item {
  unsigned csid;
  std::vector<unsigned char> value;
};

// Every item of the text, or false with the number of the first bad line in `bad_line`.
bool parse_config_lines(std::string_view text, std::vector<config_item> *out, int *bad_line);
// One item as a line (without its line feed): "text" where the bytes are plain printable
// text that reads back the same, else "hex".
std::string config_line(unsigned csid, const std::vector<unsigned char> &value);
// A dotted IPv4 address, four decimal parts 0-255 and nothing else.
bool parse_dotted_quad(std::string_view text, unsigned char out[4]);
