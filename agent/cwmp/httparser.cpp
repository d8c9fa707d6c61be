#include "httparser.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "auth.h"
#include "logger.h"
#include "qbuf.h"

cookie_entry session_cookie_array[MAX_COOKIE_NUM];
bool session_cookie_secure[MAX_COOKIE_NUM];
uint16_t have_cookie_flag = 0;
uint16_t set_cookie = 0;
unsigned cookie_version = 0;
int http_conn_close = 0;
int http_chunked = 0;
int http_close_delimited = 0;
char http_location[HTTP_LOCATION_SIZE] = {};
size_t http_awaited_len = 0;
int http_auth_tried = 0;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool contains_ci(std::string_view s, std::string_view part) {
  if (part.size() > s.size()) return false;
  for (size_t i = 0; i + part.size() <= s.size(); ++i) {
    if (strncasecmp(s.data() + i, part.data(), part.size()) == 0) return true;
  }
  return false;
}

// Walks the lines of a header block; a line ends at CR LF, LF or CR.
class line_reader {
 public:
  explicit line_reader(std::string_view text) : rest_(text) {}
  bool at_end() const { return rest_.empty(); }
  std::string_view next() {
    size_t end = rest_.find_first_of("\r\n");
    std::string_view line = rest_.substr(0, end);
    if (end == std::string_view::npos) {
      rest_ = {};
    } else {
      size_t skip = rest_[end] == '\r' && end + 1 < rest_.size() && rest_[end + 1] == '\n' ? 2 : 1;
      rest_.remove_prefix(end + skip);
    }
    return line;
  }

 private:
  std::string_view rest_;
};

template <size_t N>
bool put(char (&dst)[N], std::string_view s) {
  if (s.size() >= N) return false;
  if (!s.empty()) memcpy(dst, s.data(), s.size());
  dst[s.size()] = '\0';
  return true;
}

// The value after "Name:" (blanks after the colon kept, as the cookie parser expects).
std::string_view header_value(std::string_view line) {
  size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
}

// Where the body starts: after the first blank line (CR LF or bare LF line ends); npos while
// the header block has not arrived whole.
size_t header_block_end(std::string_view text) {
  size_t crlf = text.find("\n\r\n");
  size_t lf = text.find("\n\n");
  size_t a = crlf == std::string_view::npos ? crlf : crlf + 3;
  size_t b = lf == std::string_view::npos ? lf : lf + 2;
  return a < b ? a : b;
}

// The number of a Content-Length line; -1 when it is not a usable number.
long content_length_value(std::string_view line) {
  std::string_view v = header_value(line);
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  size_t digits = 0;
  while (digits < v.size() && isdigit(static_cast<unsigned char>(v[digits]))) ++digits;
  if (digits == 0 || digits > 9) return -1;
  return strtol(std::string(v.substr(0, digits)).c_str(), nullptr, 10);
}

// What the header block says about framing and the connection.
struct framing {
  long length = -1;  // Content-Length, -1 none
  bool bad_length = false;
  bool chunked = false;
};

framing read_framing(std::string_view head) {
  framing f;
  line_reader lines(head);
  while (!lines.at_end()) {
    std::string_view line = lines.next();
    if (line.empty()) break;
    if (starts_with_ci(line, "Content-Length:")) {
      f.length = content_length_value(line);
      if (f.length < 0) f.bad_length = true;
    } else if (starts_with_ci(line, "Transfer-Encoding:")) {
      if (contains_ci(header_value(line), "chunked")) f.chunked = true;
    } else if (starts_with_ci(line, "Connection:")) {
      if (contains_ci(header_value(line), "close")) http_conn_close = 1;
    }
  }
  return f;
}

// Whether the body framed by `f` is all there: 1 yes, 0 not yet, or a parse result to return.
int body_state(const framing &f, std::string_view body, size_t head_len) {
  if (f.chunked) {
    size_t decoded = 0;
    int st = chunked_body_state(body, &decoded);
    if (st < 0) {
      LOG(LM_SESSION, 1, "malformed chunked body\n");
      return HTTP_UNPARSEABLE;
    }
    return st;
  }
  if (f.bad_length) {
    LOG(LM_SESSION, 1, "Content-Length is not a usable number\n");
    return HTTP_UNPARSEABLE;
  }
  if (f.length < 0) return 1;
  // One message must fit one buffer, headers included; waiting for more cannot help.
  if (head_len + static_cast<size_t>(f.length) > static_cast<size_t>(QBUF_DATA_SIZE - 1)) {
    LOG(LM_SESSION, 1, "HTTP message larger than one buffer refused\n");
    return HTTP_UNPARSEABLE;
  }
  if (body.size() >= static_cast<size_t>(f.length)) return 1;
  http_awaited_len = head_len + static_cast<size_t>(f.length);
  return 0;
}

void log_cookie_store() {
  for (const cookie_entry &e : session_cookie_array) {
    if (e.name[0] == '\0') break;
    // Values stay out of the log: a session cookie is as good as a credential.
    LOG(LM_SESSION, 4, "cookie %s path=%s domain=%s port=%s\n", e.name, e.path, e.domain, e.port);
  }
}

int parse_200(std::string_view head, std::string_view body, size_t head_len, bool at_close) {
  framing f = read_framing(head);
  line_reader lines(head);
  int cookie_lines = 0;
  while (!lines.at_end()) {
    std::string_view line = lines.next();
    if (line.empty()) break;
    if (starts_with_ci(line, "Content-Type:")) {
      if (line.find("text/xml") == std::string_view::npos &&
          line.find("text/html") == std::string_view::npos &&
          line.find("text/plain") == std::string_view::npos)
        return HTTP_NOT_TEXT;
    } else if (starts_with_ci(line, "Set-Cookie") && ++cookie_lines > MAX_SET_COOKIE_HEADERS) {
      // Refused as soon as the header block is there, before the body is waited for.
      LOG(LM_SESSION, 1, "more than %d Set-Cookie headers, response refused\n",
          MAX_SET_COOKIE_HEADERS);
      return HTTP_BAD_HEADER;
    }
  }
  int result = HTTP_OK;
  if (!f.chunked && f.length == 0 && !f.bad_length) {
    result = HTTP_EMPTY;
  } else if (!f.chunked && f.length < 0 && !f.bad_length) {
    // Neither length nor chunks: the body ends where the ACS closes the connection.
    if (!at_close) {
      http_close_delimited = 1;
      http_awaited_len = QBUF_DATA_SIZE;
      return HTTP_INCOMPLETE;
    }
    std::string_view rest = body;
    while (!rest.empty() && isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    if (rest.empty()) result = HTTP_EMPTY;
  } else {
    int st = body_state(f, body, head_len);
    if (st == 0) return at_close ? HTTP_UNPARSEABLE : HTTP_INCOMPLETE;  // cut off by the close
    if (st != 1) return st;
    if (f.chunked) {
      size_t decoded = 0;
      chunked_body_state(body, &decoded);
      if (decoded == 0) result = HTTP_EMPTY;
      else http_chunked = 1;
    }
  }
  // The cookies once the message is whole: a response arriving in many pieces is not parsed
  // again for each of them.
  int cookie_headers = 0;
  lines = line_reader(head);
  while (!lines.at_end()) {
    std::string_view line = lines.next();
    if (line.empty()) break;
    bool v2 = starts_with_ci(line, "Set-Cookie2:");
    if (!v2 && !starts_with_ci(line, "Set-Cookie:")) continue;
    ++cookie_headers;
    have_cookie_flag = 1;
    if (v2) {
      set_cookie = 0;
      if (parse_cookie(header_value(line), 12) != 0) return HTTP_BAD_HEADER;
      LOG(LM_SESSION, 4, "Set-Cookie2 return!\n");
    } else {
      if (parse_cookie(header_value(line), 11) != 0) return HTTP_BAD_HEADER;
      set_cookie = 1;
    }
  }
  if (cookie_headers > 0) log_cookie_store();
  return result;
}

// The first header line beginning with `name`, before the blank line; empty if none.
std::string_view find_header(std::string_view headers, std::string_view name, bool *found) {
  line_reader lines(headers);
  *found = false;
  while (!lines.at_end()) {
    std::string_view line = lines.next();
    if (line.empty()) break;
    if (starts_with_ci(line, name)) {
      *found = true;
      return line;
    }
  }
  return {};
}

bool cookie_name_is_attribute(std::string_view name) {
  static constexpr std::string_view words[] = {"Comment", "CommentURL", "Discard",
                                               "Domain",  "Max-Age",    "Path",
                                               "Port",    "Secure",     "Version",
                                               "expires"};
  for (std::string_view w : words) {
    if (starts_with_ci(name, w)) return true;
  }
  return false;
}

std::string_view after_equals(std::string_view attr) {
  size_t eq = attr.find('=');
  return eq == std::string_view::npos ? std::string_view() : attr.substr(eq + 1);
}

}  // namespace

void reset_session_cookies() {
  memset(session_cookie_array, 0, sizeof session_cookie_array);
  memset(session_cookie_secure, 0, sizeof session_cookie_secure);
  have_cookie_flag = 0;
}

int get_line(char *out, int limit, const char *text) {
  if (out == nullptr || limit <= 0) return 0;
  int n = 0;
  if (text != nullptr) {
    while (n < limit - 1 && text[n] != '\0' && text[n] != '\r' && text[n] != '\n') {
      out[n] = text[n];
      ++n;
    }
  }
  out[n] = '\0';
  return n;
}

int parse_http_header(const char *text) {
  return parse_http_header(text, text != nullptr ? strlen(text) : 0);
}

namespace {

// A Location worth following: an absolute http or https URL the URL splitter can take.
bool take_location(std::string_view line) {
  std::string_view v = header_value(line);
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  if (!(starts_with_ci(v, "http://") || starts_with_ci(v, "https://")) || !put(http_location, v)) {
    LOG(LM_SESSION, 1, "redirect Location is not a usable http URL\n");
    return false;
  }
  return true;
}

int classify(const char *text, size_t len, bool at_close) {
  http_conn_close = 0;
  http_chunked = 0;
  http_close_delimited = 0;
  http_awaited_len = 0;
  http_auth_tried = 0;
  if (text == nullptr || len == 0) return HTTP_UNPARSEABLE;
  std::string_view whole(text, len);
  size_t lf = whole.find('\n');
  std::string_view status_line = whole.substr(0, whole.find_first_of("\r\n"));
  if (status_line.empty() && lf != std::string_view::npos) return HTTP_UNPARSEABLE;

  std::string_view words[2];
  size_t count = 0;
  std::string_view rest = status_line;
  while (count < 3) {
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    size_t end = rest.find_first_of(" \t");
    if (count < 2) words[count] = rest.substr(0, end);
    ++count;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // A whole status line that is not three words cannot become one with more data.
  if (count < 3 && lf != std::string_view::npos) return HTTP_UNPARSEABLE;
  size_t body_start = header_block_end(whole.substr(0, HTTP_MAX_HEADER_BLOCK + 1));
  if (body_start == std::string_view::npos) {
    // The header block goes on in the next piece; one past the limit is not read further
    // (every piece of it would be scanned again).
    if (at_close || len > HTTP_MAX_HEADER_BLOCK) {
      if (len > HTTP_MAX_HEADER_BLOCK) LOG(LM_SESSION, 1, "HTTP header block too long\n");
      return HTTP_UNPARSEABLE;
    }
    return HTTP_INCOMPLETE;
  }
  if (count < 3) return HTTP_UNPARSEABLE;

  std::string_view st = words[1];
  size_t digits = 0;
  while (digits < st.size() && digits < 9 && isdigit(static_cast<unsigned char>(st[digits]))) ++digits;
  long status = digits == 0 ? 0 : strtol(std::string(st.substr(0, digits)).c_str(), nullptr, 10);
  std::string_view head = whole.substr(lf + 1, body_start - (lf + 1));
  std::string_view body = whole.substr(body_start);

  bool found = false;
  switch (status) {
    case 200: return parse_200(head, body, body_start, at_close);
    case 204:
      read_framing(head);
      return HTTP_EMPTY;
    case 302:
    case 307: {
      read_framing(head);
      std::string_view line = find_header(head, "Location:", &found);
      return found && take_location(line) ? HTTP_REDIRECT : HTTP_UNPARSEABLE;
    }
    case 301: return HTTP_UNPARSEABLE;
    case 401: {
      // The challenge's body must be read whole: the next answer follows on this connection.
      framing f = read_framing(head);
      if (!at_close && (f.chunked || f.length > 0)) {
        int st401 = body_state(f, body, body_start);
        if (st401 == 0) return HTTP_INCOMPLETE;
        if (st401 != 1) return st401;
      }
      http_auth_tried = auth_status;
      std::string_view line = find_header(head, "WWW-Authenticate:", &found);
      if (!found) return HTTP_UNPARSEABLE;
      if (get_acs_challenge(line) == 0) return HTTP_AUTH;
      http_auth_tried = 0;  // a challenge that cannot be read is no verdict on the credentials
      return HTTP_UNPARSEABLE;
    }
    default:
      read_framing(head);
      return HTTP_UNEXPECTED;
  }
}

}  // namespace

int parse_http_header(const char *text, size_t len) { return classify(text, len, false); }

int parse_http_header_at_close(const char *text, size_t len) { return classify(text, len, true); }

int settle_nul_bytes(char *text, size_t len) {
  if (text == nullptr || memchr(text, '\0', len) == nullptr) return 0;
  size_t body_start = header_block_end(std::string_view(text, len));
  if (body_start == std::string_view::npos) body_start = len;
  if (memchr(text + body_start, '\0', len - body_start) != nullptr) {
    LOG(LM_SESSION, 1, "NUL byte in the message body, message refused\n");
    return -1;
  }
  for (size_t i = 0; i < body_start; ++i)
    if (text[i] == '\0') text[i] = ' ';
  return 0;
}

int chunked_body_state(std::string_view body, size_t *decoded_len) {
  size_t pos = 0, total = 0;
  auto line_end = [&](size_t from) { return body.find('\n', from); };
  for (;;) {
    size_t eol = line_end(pos);
    if (eol == std::string_view::npos) {
      // A size line longer than any sane one will not become valid.
      return body.size() - pos > 1024 ? -1 : 0;
    }
    std::string_view line = body.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t digits = 0, size = 0;
    while (digits < line.size() && isxdigit(static_cast<unsigned char>(line[digits]))) {
      if (digits == 7) return -1;  // larger than any buffer
      char c = line[digits];
      size = size * 16 + static_cast<size_t>(isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                   : (tolower(c) - 'a' + 10));
      ++digits;
    }
    if (digits == 0) return -1;
    std::string_view ext = line.substr(digits);
    while (!ext.empty() && is_blank(ext.front())) ext.remove_prefix(1);
    if (!ext.empty() && ext.front() != ';') return -1;
    pos = eol + 1;
    if (size == 0) {
      // Trailer lines, up to the blank line that ends the body.
      for (;;) {
        size_t end = line_end(pos);
        if (end == std::string_view::npos) return body.size() - pos > 1024 ? -1 : 0;
        std::string_view t = body.substr(pos, end - pos);
        pos = end + 1;
        if (t.empty() || t == "\r") {
          if (decoded_len != nullptr) *decoded_len = total;
          return 1;
        }
      }
    }
    if (body.size() - pos < size) return 0;
    pos += size;
    total += size;
    if (body.size() - pos < 1) return 0;
    if (body[pos] == '\r') {
      if (body.size() - pos < 2) return 0;
      if (body[pos + 1] != '\n') return -1;
      pos += 2;
    } else if (body[pos] == '\n') {
      pos += 1;
    } else {
      return -1;
    }
  }
}

int dechunk_http_body(char *text, size_t *len) {
  if (text == nullptr || len == nullptr) return -1;
  std::string_view whole(text, *len);
  size_t start = header_block_end(whole);
  if (start == std::string_view::npos) return -1;
  size_t decoded = 0;
  if (chunked_body_state(whole.substr(start), &decoded) != 1) return -1;
  // Decoded bytes never run ahead of the encoded ones, so the copy can go in place.
  size_t in = start, out = start;
  for (;;) {
    size_t eol = static_cast<size_t>(static_cast<const char *>(memchr(text + in, '\n', *len - in)) - text);
    size_t size = strtoul(text + in, nullptr, 16);
    in = eol + 1;
    if (size == 0) break;
    memmove(text + out, text + in, size);
    out += size;
    in += size;
    in += text[in] == '\r' ? 2 : 1;
  }
  text[out] = '\0';
  *len = out;
  return 0;
}

int parse_cookie(std::string_view value, int kind) {
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  // Any cookie octet may end the value (base64 "=", "-", "."), but not a dangling ";".
  if (value.empty() || value.back() == ';' || value.back() == ',' ||
      !isgraph(static_cast<unsigned char>(value.back()))) {
    LOG(LM_SESSION, 1, "Set-cookie/Set-cookie2 Format error!\n");
    return HTTP_BAD_HEADER;
  }
  std::string copy;
  try {
    copy.reserve(value.size());
  } catch (const std::bad_alloc &) {
    LOG(LM_SESSION, 1, "Memory allocating error!\n");
    return HTTP_BAD_HEADER;
  }
  bool skipping = true;  // at the start and right after ';'
  for (char c : value) {
    if (skipping && is_blank(c)) continue;
    skipping = c == ';';
    copy.push_back(c);  // within the reserved size: cannot allocate
  }
  if (kind == 11) {
    cookie_entry entry{};
    return get_set_cookie2(copy, &entry);
  }
  if (kind == 12) return parse_Set_Cookie2(copy);
  LOG(LM_SESSION, 1, "parase cookie error!\n");
  return HTTP_BAD_HEADER;
}

int parse_Set_Cookie2(std::string_view text) {
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ',';
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '"') {
      if (!quoted && isalnum(static_cast<unsigned char>(next))) quoted = true;
      else if (quoted && (next == '\0' || next == ',' || next == ';')) quoted = false;
    } else if (c == ',' && (!quoted || i == text.size())) {
      cookie_entry entry{};
      int rc = get_set_cookie2(text.substr(start, i - start), &entry);
      if (rc != 0) return rc;
      start = i + 1;
      quoted = false;
    }
  }
  return 0;
}

int get_set_cookie2(std::string_view text, cookie_entry *entry) {
  if (entry == nullptr) return HTTP_BAD_HEADER;
  // A cookie without attributes is what most servers send.
  size_t semi = text.find(';');
  size_t eq = text.substr(0, semi).find('=');
  if (eq == std::string_view::npos) return HTTP_BAD_HEADER;
  std::string_view name = text.substr(0, eq);
  std::string_view value = text.substr(eq + 1, semi == std::string_view::npos ? std::string_view::npos
                                                                             : semi - eq - 1);
  while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  // An empty name would read as a free entry of the store.
  if (name.empty() || cookie_name_is_attribute(name)) {
    LOG(LM_SESSION, 1, "doesn't have cookie name!\n");
    return HTTP_BAD_HEADER;
  }
  *entry = cookie_entry{};
  bool fits = put(entry->name, name) && put(entry->value, value);
  bool secure = false;
  std::string_view attrs = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  while (fits && semi != std::string_view::npos) {
    size_t end = attrs.find(';');
    std::string_view attr = attrs.substr(0, end);
    if (starts_with_ci(attr, "Version")) {
      cookie_version = 0;
      if (starts_with_ci(attr, "Version=")) {
        unsigned v = 0;
        for (char c : attr.substr(8)) {
          if (!isdigit(static_cast<unsigned char>(c))) break;
          v = v * 10 + static_cast<unsigned>(c - '0');
        }
        cookie_version = v;
      }
    } else if (starts_with_ci(attr, "Domain")) {
      if (entry->domain[0] == '\0') fits = put(entry->domain, after_equals(attr));
    } else if (starts_with_ci(attr, "Path")) {
      if (entry->path[0] == '\0') fits = put(entry->path, after_equals(attr));
    } else if (starts_with_ci(attr, "Port")) {
      if (entry->port[0] == '\0') fits = put(entry->port, after_equals(attr));
    } else if (starts_with_ci(attr, "Secure")) {
      secure = true;
    } else if (!(starts_with_ci(attr, "Discard") || starts_with_ci(attr, "Comment") ||
                 starts_with_ci(attr, "Max-Age") ||
                 starts_with_ci(attr, "expires") || starts_with_ci(attr, "HttpOnly") ||
                 starts_with_ci(attr, "SameSite"))) {
      // Servers add attributes of their own; none of them changes what is sent back.
      std::string_view attr_name = attr.substr(0, attr.find('='));
      LOG(LM_SESSION, 2, "cookie %s: unknown attribute %.*s ignored\n", entry->name,
          static_cast<int>(attr_name.size() > 64 ? 64 : attr_name.size()), attr_name.data());
    }
    if (end == std::string_view::npos) break;
    attrs.remove_prefix(end + 1);
  }
  if (!fits) {
    LOG(LM_SESSION, 1, "cookie part longer than its field, cookie refused\n");
    return HTTP_BAD_HEADER;
  }
  for (cookie_entry &slot : session_cookie_array) {
    if (slot.name[0] == '\0' ||
        (strcmp(slot.name, entry->name) == 0 && strcmp(slot.domain, entry->domain) == 0 &&
         strcasecmp(slot.path, entry->path) == 0)) {
      slot = *entry;
      session_cookie_secure[&slot - session_cookie_array] = secure;
      return 0;
    }
  }
  LOG(LM_SESSION, 1, "MAX COOKIE NUM is overflow\n");
  return HTTP_BAD_HEADER;
}

namespace {

// ParameterKey and CommandKey only tag a change for the ACS's records; any other "key" is
// taken for a credential.
bool secret_name(std::string_view name) {
  // Every element name and parameter path of a logged message comes here: the name is folded
  // to lower case once, in a buffer each thread keeps, and searched with plain finds.
  thread_local std::string low;
  low.assign(name);
  for (char &c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view folded(low);
  if (folded.find("password") != std::string_view::npos ||
      folded.find("passphrase") != std::string_view::npos)
    return true;
  for (size_t i = folded.find("key"); i != std::string_view::npos; i = folded.find("key", i + 1)) {
    std::string_view before = folded.substr(0, i);
    if (!before.ends_with("parameter") && !before.ends_with("command")) return true;
  }
  return false;
}

// One element of a logged message, as positions in the text.
struct redact_element {
  std::string_view name;   // local name, without prefix
  size_t content_begin;    // just after the start tag
  size_t content_end;      // at the end tag; the text's end when there is none
  long parent;             // index, -1 at the top
  bool secret_sibling;     // holds a Name element naming a secret parameter
};

// The end of a markup construct starting at `at` ('<'), one past it; npos when unterminated.
size_t markup_end(std::string_view text, size_t at) {
  std::string_view rest = text.substr(at);
  auto past = [&](std::string_view close) {
    size_t e = text.find(close, at + 2);
    return e == std::string_view::npos ? e : e + close.size();
  };
  if (rest.starts_with("<!--")) return past("-->");
  if (rest.starts_with("<![CDATA[")) return past("]]>");
  if (rest.starts_with("<?")) return past("?>");
  char quote = '\0';  // a quoted attribute value may hold '>'
  for (size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The text of an element as the XML parser will hand it over: references decoded, CDATA
// taken as it is, comments and markup left out.
std::string decoded_text(std::string_view text, size_t begin, size_t end) {
  std::string out;
  size_t i = begin;
  while (i < end) {
    char c = text[i];
    if (c == '<') {
      size_t e = markup_end(text, i);
      if (e == std::string_view::npos || e > end) e = end;
      if (text.substr(i).starts_with("<![CDATA[")) {
        size_t inner = i + 9, stop = e >= inner + 3 && text.substr(e - 3, 3) == "]]>" ? e - 3 : e;
        if (stop > inner) out.append(text.substr(inner, stop - inner));
      }
      i = e;
      continue;
    }
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t semi = text.find(';', i);
    if (semi == std::string_view::npos || semi >= end || semi - i > 12) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::string_view ref = text.substr(i + 1, semi - i - 1);
    unsigned long code = 0;
    bool known = true;
    if (ref == "lt") code = '<';
    else if (ref == "gt") code = '>';
    else if (ref == "amp") code = '&';
    else if (ref == "quot") code = '"';
    else if (ref == "apos") code = '\'';
    else if (ref.size() > 1 && ref[0] == '#') {
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      std::string digits(ref.substr(hex ? 2 : 1));
      char *stop = nullptr;
      code = digits.empty() ? 0 : strtoul(digits.c_str(), &stop, hex ? 16 : 10);
      known = !digits.empty() && stop != nullptr && *stop == '\0';
    } else {
      known = false;
    }
    if (!known) {
      out.push_back(c);
      ++i;
      continue;
    }
    // Only the letters matter for the name test; anything beyond ASCII stands as one mark.
    out.push_back(code > 0 && code < 0x80 ? static_cast<char>(code) : '\x80');
    i = semi + 1;
  }
  return out;
}

// The content ranges of a message that hold secrets: elements named after a credential, and
// the Value beside a Name that names a secret parameter, in whatever order the two come.
std::vector<std::pair<size_t, size_t>> secret_ranges(std::string_view text) {
  std::vector<redact_element> elements;
  std::vector<size_t> open;
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    size_t e = markup_end(text, i);
    if (e == std::string_view::npos) {
      // An unterminated quote or comment: read on from the next '>' rather than leave the
      // rest of the text unmasked.
      e = text.find('>', i + 1);
      if (e == std::string_view::npos) break;
      ++e;
    }
    std::string_view tag = text.substr(i, e - i);
    size_t at = i;
    i = e;
    if (tag.size() < 3 || tag[1] == '?' || tag[1] == '!') continue;
    bool closing = tag[1] == '/';
    size_t name_begin = closing ? 2 : 1;
    size_t name_end = tag.find_first_of(" \t\r\n/>", name_begin);
    std::string_view name = tag.substr(name_begin, name_end - name_begin);
    if (size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (closing) {
      // Close the innermost open element of that name and whatever is left open inside it.
      for (size_t k = open.size(); k-- > 0;) {
        if (elements[open[k]].name != name) continue;
        for (size_t j = k; j < open.size(); ++j) elements[open[j]].content_end = at;
        open.resize(k);
        break;
      }
      continue;
    }
    long parent = open.empty() ? -1 : static_cast<long>(open.back());
    bool empty = tag[tag.size() - 2] == '/';
    elements.push_back({name, e, empty ? e : text.size(), parent, false});
    if (!empty) open.push_back(elements.size() - 1);
  }
  for (const redact_element &el : elements) {
    if (el.name == "Name" && el.parent >= 0 &&
        secret_name(decoded_text(text, el.content_begin, el.content_end)))
      elements[static_cast<size_t>(el.parent)].secret_sibling = true;
  }
  std::vector<std::pair<size_t, size_t>> ranges;
  for (const redact_element &el : elements) {
    bool secret = secret_name(el.name) ||
                  (el.name == "Value" && el.parent >= 0 &&
                   elements[static_cast<size_t>(el.parent)].secret_sibling);
    if (secret && el.content_end > el.content_begin) ranges.emplace_back(el.content_begin, el.content_end);
  }
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

}  // namespace

namespace {

bool is_cookie_attribute(std::string_view name) {
  static constexpr std::string_view words[] = {"Comment", "Discard", "Domain", "Max-Age",
                                               "Path",    "Port",    "Secure", "Version",
                                               "expires", "HttpOnly", "SameSite"};
  for (std::string_view w : words) {
    if (starts_with_ci(name, w)) return true;
  }
  return name.empty() || name.front() == '$';
}

// A cookie header line with every cookie value masked; names and attributes stay.
void append_cookie_line(std::string &out, std::string_view line) {
  size_t colon = line.find(':');
  out.append(line.substr(0, colon + 1));
  std::string_view rest = line.substr(colon + 1);
  while (!rest.empty()) {
    size_t end = rest.find_first_of(";,");
    std::string_view item = rest.substr(0, end);
    size_t eq = item.find('=');
    std::string_view name = item.substr(0, eq);
    std::string_view trimmed = name;
    while (!trimmed.empty() && is_blank(trimmed.front())) trimmed.remove_prefix(1);
    if (eq != std::string_view::npos && !is_cookie_attribute(trimmed)) {
      out.append(item.substr(0, eq + 1)).append("***");
    } else {
      out.append(item);
    }
    if (end == std::string_view::npos) break;
    out.push_back(rest[end]);
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

std::string redact_message(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> ranges = secret_ranges(text);
  std::string out;
  out.reserve(text.size());
  size_t next_range = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (next_range < ranges.size() && ranges[next_range].second <= i) ++next_range;
    if (next_range < ranges.size() && ranges[next_range].first <= i) {
      out.append("***");
      i = ranges[next_range].second;
      continue;
    }
    // Header lines: the Authorization value goes.
    if ((i == 0 || text[i - 1] == '\n') && starts_with_ci(text.substr(i), "Authorization:")) {
      out.append("Authorization: ***");
      size_t end = text.find_first_of("\r\n", i);
      i = end == std::string_view::npos ? text.size() : end;
      continue;
    }
    if ((i == 0 || text[i - 1] == '\n') &&
        (starts_with_ci(text.substr(i), "Cookie:") || starts_with_ci(text.substr(i), "Cookie2:") ||
         starts_with_ci(text.substr(i), "Set-Cookie:") || starts_with_ci(text.substr(i), "Set-Cookie2:"))) {
      size_t end = text.find_first_of("\r\n", i);
      if (end == std::string_view::npos) end = text.size();
      append_cookie_line(out, text.substr(i, end - i));
      i = end;
      continue;
    }
    // URLs: user information ("user:password@") before the host goes.
    if (text.substr(i, 3) == "://") {
      size_t start = i + 3;
      size_t end = text.find_first_of("/?#<>\"' \t\r\n", start);
      if (end == std::string_view::npos) end = text.size();
      size_t at = text.substr(start, end - start).rfind('@');
      if (at != std::string_view::npos) {
        out.append("://***@");
        i = start + at + 1;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}
