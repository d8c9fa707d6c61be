/*
 * Turns dump text into items and items back into dump lines. parse_config_lines() cuts the text
 * into lines, splits each into CSID, type and value, and has encode() convert the value to raw
 * bytes; config_line() goes the other way using only the text and hex types. Nothing is shared
 * between calls, and parsing stops at the first bad line.
 */
#include "config_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// Collects into a local array, so `out` is unchanged when the address is refused. Leading zeros
// are read as decimal: "010" gives 10.
bool parse_dotted_quad(std::string_view text, unsigned char out[4]) {
  unsigned char b[4];
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    size_t digits = 0;
    unsigned v = 0;
    // Stopping after four digits keeps `v` at 9999 or less, so it cannot overflow, and a fourth
    // digit is enough for the check below to refuse the part.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
      v = v * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 3 || v > 255) return false;
    b[part] = static_cast<unsigned char>(v);
    if (part < 3) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
  }
  // Refuses anything after the fourth part, such as a blank or another dot.
  if (pos != text.size()) return false;
  memcpy(out, b, 4);
  return true;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `*out` is written only on success. The 64-bit `v` is checked after each digit, so it cannot wrap
// before the 32-bit limit is noticed.
bool parse_u32(std::string_view s, uint32_t *out) {
  unsigned base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_digit(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return false;
    v = v * base + static_cast<unsigned>(d);
    if (v > UINT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

bool encode(std::string_view type, std::string_view value, std::vector<unsigned char> *out) {
  out->clear();
  if (type == "text") {
    out->assign(value.begin(), value.end());
    return true;
  }
  if (type == "u32") {
    uint32_t v;
    if (!parse_u32(value, &v)) return false;
    out->resize(4);
    memcpy(out->data(), &v, 4);
    return true;
  }
  if (type == "ip") {
    unsigned char b[4];
    if (!parse_dotted_quad(value, b)) return false;
    out->assign(b, b + 4);
    return true;
  }
  if (type == "mac") {
    if (value.size() != 17) return false;
    // Each separator is checked by itself, so ':' and '-' may be mixed in one address.
    for (size_t i = 0; i < 6; ++i) {
      int hi = hex_digit(value[3 * i]), lo = hex_digit(value[3 * i + 1]);
      if (hi < 0 || lo < 0 || (i < 5 && value[3 * i + 2] != ':' && value[3 * i + 2] != '-'))
        return false;
      out->push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
  }
  if (type == "hex") {
    if (value.size() % 2 != 0) return false;
    for (size_t i = 0; i < value.size(); i += 2) {
      int hi = hex_digit(value[i]), lo = hex_digit(value[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
  }
  return false;
}

}  // namespace

// On failure `out` keeps the items read before the bad line, so callers must go by the result.
// `bad_line` may be null.
bool parse_config_lines(std::string_view text, std::vector<config_item> *out, int *bad_line) {
  out->clear();
  size_t pos = 0;
  for (int lineno = 1; pos < text.size(); ++lineno) {
    size_t eol = text.find('\n', pos);
    std::string_view line = text.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    size_t end = line.find_first_of(" \t");
    // Stays npos when no type follows the CSID, which the check below refuses.
    size_t type_start = end == std::string_view::npos ? end : line.find_first_not_of(" \t", end);
    config_item it{};
    if (type_start == std::string_view::npos || !parse_u32(line.substr(0, end), &it.csid)) {
      if (bad_line) *bad_line = lineno;
      return false;
    }
    size_t type_end = line.find_first_of(" \t", type_start);
    std::string_view type = line.substr(
        type_start, type_end == std::string_view::npos ? type_end : type_end - type_start);
    // Only one separator is dropped, so further blanks belong to the value. With no separator the
    // value is empty, which text and hex accept but u32, ip and mac refuse.
    std::string_view value =
        type_end == std::string_view::npos ? std::string_view() : line.substr(type_end + 1);
    if (!encode(type, value, &it.value)) {
      if (bad_line) *bad_line = lineno;
      return false;
    }
    out->push_back(std::move(it));
  }
  return true;
}

std::string config_line(unsigned csid, const std::vector<unsigned char> &value) {
  char head[16];
  snprintf(head, sizeof head, "0x%08X", csid);
  // Tests for emptiness first because front() is undefined on an empty vector.
  bool text = !value.empty() && value.front() != ' ' && value.back() != ' ';
  for (unsigned char c : value) text = text && c >= 0x20 && c <= 0x7e;
  if (text) return std::string(head) + " text " + std::string(value.begin(), value.end());
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : value) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return std::string(head) + " hex" + (hex.empty() ? "" : " " + hex);
}

