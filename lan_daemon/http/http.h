// HTTP side of the daemon: bounded request reading, the fixed answers, SOAP response framing
// and faults, and the argument reader of the action handlers.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

// Bounds of one request.
constexpr size_t MAX_HEAD = 8192;
constexpr size_t MAX_BODY = 16384;
// Whole-request read limit, in milliseconds.
constexpr int READ_TIMEOUT_MS = 5000;
// The head must be complete this soon after accept: a connection that sends nothing holds a
// connection thread no longer than this.
constexpr int HEAD_TIMEOUT_MS = 1000;
// Connections one source address may have in service at once, so that one host cannot hold
// every connection thread.
constexpr int MAX_CONNECTIONS_PER_SOURCE = 8;

// Incremental request reader: the head up to its blank line, then a body of Content-Length
// bytes (or, without that header, up to the end of a SOAP envelope).
class RequestReader {
 public:
  enum State { NEED_MORE, DONE, TOO_LARGE, BAD };
  State feed(const char *data, size_t len);
  State state() const { return state_; }
  const std::string &head() const { return head_; }  // ends with "\r\n\r\n"
  const std::string &body() const { return body_; }
  bool head_complete() const { return in_body_; }

 private:
  State check_body();
  std::string head_;
  std::string body_;
  bool in_body_ = false;
  long content_length_ = -1;
  State state_ = NEED_MORE;
};

// Value of a header (case-insensitive name) in a head, without surrounding blanks.
bool header_value(const std::string &head, const char *name, std::string &value);

// Reads one request from a connected socket: the head within HEAD_TIMEOUT_MS, the whole
// request within READ_TIMEOUT_MS.
RequestReader::State read_request(int fd, RequestReader &r);

// Counts the connections in service per source address.
class SourceLimit {
 public:
  explicit SourceLimit(int per_source) : per_source_(per_source) {}
  // Takes a place for `peer`; false when it already holds all of its places.
  bool admit(in_addr_t peer);
  void release(in_addr_t peer);

 private:
  std::mutex lock_;
  std::unordered_map<in_addr_t, int> in_service_;
  int per_source_;
};

// Writes all of `len` bytes; false on an error.
bool send_all(int fd, const char *data, size_t len);
inline bool send_all(int fd, const std::string &s) { return send_all(fd, s.data(), s.size()); }

// The fixed 200 header of file answers. Returns 1 when something was written, else 0.
int send_http_ok(int fd);

// Description of an error code, or nullptr.
const char *upnp_err_text(int code);

extern const char *const soap_env_head;
extern const char *const soap_env_head_ms;  // the ManagementServer variant
extern const char *const soap_env_tail;

// One SOAP answer: the header, then the body (one write below 1400 bytes).
void soap_response(int fd, int status, const std::string &body);
// A SOAP fault with status 500.
void soap_error(int fd, int code);
std::string soap_fault_body(int code);

// Reads the text of element `tag` (prefix match of the name, first occurrence) from `text`,
// with the five XML entities and numeric references decoded. Returns the length, or -1 when
// the element is missing or its value does not fit in `field` bytes with a terminator.
int getElementbyTag(const std::string &text, const char *tag, std::string &dest, size_t field);
