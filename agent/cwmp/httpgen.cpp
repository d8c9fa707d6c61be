/*
 * Builds a complete HTTP POST in one buffer supplied by the caller: the head, then the body, then
 * the body's length. For a tree the size is known only after serialising, so the head carries a
 * blank Content-Length field that revise_http_cnt_len fills in last. save_to_sendbuf serialises a
 * tree directly behind the head, while resend_to_sendbuf appends text that is already serialised.
 * Both take the path, cookies and credentials from session state at the moment of the call.
 */
#include "httpgen.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "auth.h"
#include "comm.h"
#include "httparser.h"
#include "logger.h"
#include "soap_fault.h"
#include "soapgen.h"

namespace {

// Seven places limit a body to 9999999 bytes. The text is written and later searched for, so both
// uses must share this constant.
constexpr char kLengthPlaceholder[] = "Content-Length:       ";  // seven spaces

// Appends to a fixed buffer; once something does not fit, everything after fails too.
class appender {
 public:
  appender(char *buf, size_t size) : buf_(buf), size_(size) {
    if (size_ > 0) buf_[0] = '\0';
  }
  appender &add(std::string_view s) {
    // The strict comparison keeps one byte for the NUL: with size_ 10, nine characters fit. With
    // size_ 0 the buffer is never touched.
    if (ok_ && len_ + s.size() < size_) {
      if (!s.empty()) memcpy(buf_ + len_, s.data(), s.size());
      len_ += s.size();
      buf_[len_] = '\0';
    } else {
      ok_ = false;
    }
    return *this;
  }
  template <size_t N>
  appender &add_field(const char (&f)[N]) {
    // A field that fills its whole array has no NUL, so the array size bounds the read.
    return add(std::string_view(f, strnlen(f, N)));
  }
  bool ok() const { return ok_ && size_ > 0; }
  size_t size() const { return len_; }

 private:
  char *buf_;
  size_t size_;
  size_t len_ = 0;
  bool ok_ = true;
};

bool has_envelope(mxml_node_t *tree) {
  return xml_name_contains(tree, "SOAP-ENV:Envelope") ||
         xml_find_element(tree, tree, "SOAP-ENV:Envelope", MXML_DESCEND) != nullptr;
}

}  // namespace

int gen_cookie_info(char *out, size_t size) {
  appender a(out, size);
  // A Secure cookie never travels over plain HTTP.
  auto sendable = [](int i) { return conn_mode == 1 || !session_cookie_secure[i]; };
  int count = 0;
  // The scan ends at the first empty name, so an entry behind a gap would not be sent. Counting
  // first avoids a Cookie header without cookies when every entry is Secure and the connection is
  // plain.
  for (int i = 0; i < MAX_COOKIE_NUM && session_cookie_array[i].name[0] != '\0'; ++i)
    count += sendable(i) ? 1 : 0;
  if (count == 0) return 0;
  if (set_cookie == 1) {
    a.add("Cookie2: $Version=\"1\"\r\n").add("Cookie: ");
    bool first = true;
    for (int i = 0; i < MAX_COOKIE_NUM && session_cookie_array[i].name[0] != '\0'; ++i) {
      if (!sendable(i)) continue;
      if (!first) a.add(";");
      first = false;
      a.add_field(session_cookie_array[i].name).add("=").add_field(session_cookie_array[i].value);
    }
  } else {
    LOG(LM_SESSION, 4, "Send Set-Cookie2!\n");
    char version[32];
    snprintf(version, sizeof version, "Cookie: $Version=\"%u\"", cookie_version);
    a.add(version);
    for (int i = 0; i < MAX_COOKIE_NUM && session_cookie_array[i].name[0] != '\0'; ++i) {
      if (!sendable(i)) continue;
      const cookie_entry &e = session_cookie_array[i];
      a.add(";").add_field(e.name).add("=").add_field(e.value);
      if (e.path[0] != '\0') a.add(";$Path=").add_field(e.path);
      if (e.domain[0] != '\0') a.add(";$Domain=").add_field(e.domain);
      if (e.port[0] != '\0') a.add(";$Port=").add_field(e.port);
    }
  }
  return a.ok() ? static_cast<int>(a.size()) : -1;
}

int revise_http_cnt_len(char *buf, int body_len) {
  char *place = buf != nullptr ? strstr(buf, kLengthPlaceholder) : nullptr;
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%d", body_len);
  if (place == nullptr || body_len < 0 || n > 7) {
    LOG(LM_SESSION, 1, "revise_http_cnt_len: Can't find the             place of content-length\n");
    return -1;
  }
  char *field = place + strlen("Content-Length:");
  char *after = place + strlen(kLengthPlaceholder);
  memcpy(field, digits, static_cast<size_t>(n));
  // A length of 1234 fills four of the seven places, so the rest of the request, NUL included,
  // moves up three bytes. Source and target overlap, hence memmove.
  memmove(field + n, after, strlen(after) + 1);
  return 0;
}

namespace {

// The request line and headers, cookies and credentials included, up to the blank line.
bool write_request_head(appender &a) {
  a.add("POST ").add_field(acs_path).add(" HTTP/1.1\r\n");
  a.add("Host:").add(acs_host_header()).add("\r\n");
  a.add("User-Agent:TR069_AGENT/1.0\r\n");
  a.add(kLengthPlaceholder).add("\r\n");
  a.add("Connection:keep-alive\r\n");
  a.add("Content-Type:text/xml; charset=utf-8\r\n");
  // The value is empty and the line stays open: each optional header brings its own leading line
  // end, and the last add ends the final header and adds the blank line.
  a.add("SOAPAction:");
  if (have_cookie_flag == 1) {
    // One cookie needs at most 512 bytes of fields and 25 of separators and attribute names, so
    // twenty take 10740 and the 12000 here also hold the $Version prefix.
    char cookies[MAX_COOKIE_NUM * 600];
    int n = gen_cookie_info(cookies, sizeof cookies);
    if (n < 0) return false;
    if (n > 0) a.add("\r\n").add(std::string_view(cookies, static_cast<size_t>(n)));
  }
  if (auth_status != 0) {
    char authorization[AUTH_INFO_SIZE];
    int rc = gen_acs_auth_info(authorization, sizeof authorization);
    if (rc != 0) {
      explicit_bzero(authorization, sizeof authorization);
      return false;
    }
    a.add("\r\n").add(authorization);
    explicit_bzero(authorization, sizeof authorization);
  }
  a.add("\r\n\r\n");
  return a.ok();
}

}  // namespace

int resend_to_sendbuf(std::string_view body, char *buf, size_t size) {
  if (buf == nullptr || size == 0) return -1;
  appender a(buf, size);
  if (!write_request_head(a) || !a.add(body).ok()) {
    buf[0] = '\0';
    return -1;
  }
  if (revise_http_cnt_len(buf, static_cast<int>(body.size())) != 0) return -1;
  LOG(LM_SESSION, 4, "%s\n", redact_message(buf).c_str());
  // Measured afresh, because filling in a length of fewer than seven digits has shortened the text
  // since the appender counted it.
  return static_cast<int>(strlen(buf));
}

int save_to_sendbuf(xml_tree tree, char *buf, size_t size) {
  if (buf == nullptr || size == 0) return -1;
  appender a(buf, size);
  if (!write_request_head(a)) {
    buf[0] = '\0';
    return -1;
  }
  size_t header_len = a.size();
  char *body = buf + header_len;
  // At least 1, since the appender keeps its length below size; the body starts on the head's NUL.
  size_t room = size - header_len;

  int body_len = 0;
  // A null tree, or one without an envelope, gives a POST with an empty body and Content-Length 0.
  if (tree && has_envelope(tree.get())) {
    body_len = xml_save_into(tree.get(), body, room);
    if (body_len < 0) {
      int code = body_len == -2 ? 9004 : 9001;
      LOG(LM_SESSION, 1, "message cannot be serialised (%d), sending Fault %d instead\n", body_len, code);
      // Freed before the Fault is built, so that its memory is available again. The Fault needs no
      // method name, as only code 9000 puts one in its text.
      tree.reset();
      xml_tree fault = new_xml_root();
      if (!fault || gen_method_fault(fault.get(), "", code) == nullptr) {
        buf[0] = '\0';
        return -1;
      }
      body_len = xml_save_into(fault.get(), body, room);
      if (body_len < 0) {
        buf[0] = '\0';
        return -1;
      }
    }
  }
  tree.reset();
  if (revise_http_cnt_len(buf, body_len) != 0) return -1;
  LOG(LM_SESSION, 4, "%s\n", redact_message(buf).c_str());
  return static_cast<int>(strlen(buf));
}
