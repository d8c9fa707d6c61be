#include "http.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "model.h"

namespace {
bool parse_length(const std::string &v, long &out) {
  if (v.empty() || v.size() > 9) return false;
  long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}
}  // namespace

bool header_value(const std::string &head, const char *name, std::string &value) {
  size_t nlen = std::strlen(name);
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    if (end - start > nlen && head[start + nlen] == ':' &&
        strncasecmp(head.c_str() + start, name, nlen) == 0) {
      size_t b = start + nlen + 1, e = end;
      while (b < e && (head[b] == ' ' || head[b] == '\t')) ++b;
      while (e > b && (head[e - 1] == ' ' || head[e - 1] == '\t')) --e;
      value.assign(head, b, e - b);
      return true;
    }
    pos = end;
  }
  return false;
}

RequestReader::State RequestReader::check_body() {
  if (content_length_ >= 0) {
    if (static_cast<long>(body_.size()) >= content_length_) {
      body_.resize(static_cast<size_t>(content_length_));
      return state_ = DONE;
    }
    return state_ = NEED_MORE;
  }
  // No length given: requests other than POST end with their head; a SOAP body ends with
  // its envelope.
  if (head_.compare(0, 5, "POST ") != 0) return state_ = DONE;
  if (body_.find("nvelope>") != std::string::npos) return state_ = DONE;
  if (body_.size() >= MAX_BODY) return state_ = TOO_LARGE;
  return state_ = NEED_MORE;
}

RequestReader::State RequestReader::feed(const char *data, size_t len) {
  if (state_ != NEED_MORE) return state_;
  if (!in_body_) {
    size_t old = head_.size();
    size_t take = std::min(len, MAX_HEAD + 4 - old);
    head_.append(data, take);
    size_t from = old >= 3 ? old - 3 : 0;
    size_t end = head_.find("\r\n\r\n", from);
    if (end == std::string::npos) {
      if (head_.size() >= MAX_HEAD) return state_ = TOO_LARGE;
      return state_ = NEED_MORE;
    }
    if (end + 4 > MAX_HEAD) return state_ = TOO_LARGE;
    size_t rest_in_head = head_.size() - (end + 4);
    body_.assign(head_, end + 4, rest_in_head);
    head_.resize(end + 4);
    data += take;
    len -= take;
    in_body_ = true;
    std::string v;
    if (header_value(head_, "Content-Length", v)) {
      if (!parse_length(v, content_length_)) return state_ = BAD;
      if (content_length_ > static_cast<long>(MAX_BODY)) return state_ = TOO_LARGE;
    }
  }
  size_t room = MAX_BODY + 1 - std::min(body_.size(), MAX_BODY + 1);
  body_.append(data, std::min(len, room));
  return check_body();
}

RequestReader::State read_request(int fd, RequestReader &r) {
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  auto head_deadline = start + std::chrono::milliseconds(HEAD_TIMEOUT_MS);
  auto deadline = start + std::chrono::milliseconds(READ_TIMEOUT_MS);
  char buf[2048];
  while (r.state() == RequestReader::NEED_MORE) {
    // What has arrived is taken at once (a request usually comes with its connection); the
    // wait is only for what has not.
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto until = r.head_complete() ? deadline : head_deadline;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
      if (left.count() <= 0) return RequestReader::BAD;
      pollfd p{fd, POLLIN, 0};
      int rc = poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return RequestReader::BAD;
      continue;
    }
    if (n <= 0) return RequestReader::BAD;
    r.feed(buf, static_cast<size_t>(n));
  }
  return r.state();
}

bool SourceLimit::admit(in_addr_t peer) {
  std::lock_guard<std::mutex> g(lock_);
  int &n = in_service_[peer];
  if (n >= per_source_) return false;
  ++n;
  return true;
}

void SourceLimit::release(in_addr_t peer) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = in_service_.find(peer);
  if (it == in_service_.end()) return;
  if (--it->second <= 0) in_service_.erase(it);
}

bool send_all(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

int send_http_ok(int fd) {
  static const char hdr[] =
      "HTTP/1.1 200 OK/\r\nConnection: close\r\nLast-Modified: Sun, 8 Mar 2006 00:00:00 GMT\r\n"
      "Expires: Fri, 31 Dec 2060 00:00:00 GMT\r\nContent-Type: text/xml\r\n\r\n";
  ssize_t n = send(fd, hdr, sizeof hdr - 1, MSG_NOSIGNAL);
  return n > 0 ? 1 : 0;
}

namespace {
struct ErrMsg {
  int code;
  const char *text;
};
const ErrMsg UPNP_ERR_MSG[50] = {
    {401, "Invalid Action"},
    {402, "Invalid Args"},
    {404, "Invalid Var"},
    {501, "Action Failed"},
    {714, "NoSuchEntryInArray"},
    {715, "WildCardNotPermittedInSrcIP"},
    {716, "WildCardNotPermittedInExtPort"},
    {718, "ConflictInMappingEntry"},
    {724, "SamePortValuesRequired"},
    {725, "OnlyPermanentLeasesSupported"},
    {726, "RemoteHostOnlySupportsWildcard"},
    {727, "ExternalPortOnlySupportsWildcard"},
    {400, "Bad Request"},
    {412, "Precondition Failed"},
    {503, "Not Implemented"},
    {506, "Unable to accept subscrition"},
    {713, "SpecifiedArrayIndexInvalid"},
    {600, "Argument Value Invalid"},
    {601, "Argument Value Out of Range"},
    {602, "Optional Action Not Implemented"},
    {603, "Out of Memory"},
    {604, "Human Intervention Required"},
    {605, "String Argument Too Long"},
    {606, "Action Not Authorized"},
    {701, "ValueAlreadySpecified"},
    {702, "ValueSpecifiedlsInvalid"},
    {703, "InactiveConnectionStateRequired"},
    {704, "ConnectionSetupFailed"},
    {705, "ConnectionSetupInProgress"},
    {706, "ConnectionNotConfigured"},
    {707, "DisconnectionInProgress"},
    {708, "InvalidLayer2Address"},
    {709, "InternetAccessDisabled"},
    {710, "InvalidConnectionType"},
    {711, "ConnecitonAlreadyTerminated"},
    {712, "NullValueAtSpecifiedArrayIndex"},
    {719, "ActionDisallowedWhenAutoConfigEnabled"},
    {720, "InvalidDeviceUUID"},
    {721, "InvalidServiceID"},
    {723, "InvalidConnServiceSelection"},
    {728, "InvalidChannel"},
    {729, "InvalidMACAddress"},
    {730, "InvalidDataTransmissionRates"},
    {731, "InvalidWEPKey"},
    {732, "NoWEPKeyIsSet"},
    {733, "NoSKKeyIsSet"},
    {734, "NoEAPServer"},
    {897, "SetMACAddressNotPermitted"},
    {898, "WriteAccessDisabled"},
    {899, "SessionIDExpired"},
};
}  // namespace

const char *upnp_err_text(int code) {
  for (const auto &e : UPNP_ERR_MSG)
    if (e.code == code) return e.text;
  return nullptr;
}

const char *const soap_env_head =
    "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\" http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n<s:Body>";
const char *const soap_env_head_ms =
    "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n<s:Body>";
const char *const soap_env_tail = "</s:Body></s:Envelope>\r\n";

void soap_response(int fd, int status, const std::string &body) {
  char hdr[512];
  int n = std::snprintf(hdr, sizeof hdr,
                        "HTTP/1.1 %d %s\r\nCONTENT-LENGTH: %d\r\nCONTENT-TYPE: text/xml; "
                        "charset=\"utf-8\"\r\nEXT:\r\nConnection: close\r\nSERVER: %s\r\n\r\n",
                        status, status == 200 ? "OK" : "Internal Server Error",
                        static_cast<int>(body.size()), ID_DESRCIPTION);
  if (n <= 0) return;
  size_t hl = static_cast<size_t>(n);
  if (hl + body.size() < 1400) {
    std::string all(hdr, hl);
    all += body;
    send_all(fd, all);
  } else if (send_all(fd, hdr, hl)) {
    send_all(fd, body);
  }
}

std::string soap_fault_body(int code) {
  const char *text = upnp_err_text(code);
  if (!text) {
    std::printf("can,t find this error code \n");
    code = 0;
    text = "can't find this error message";
  }
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                "<detail>\r\n<UPnPError xmlns=\"urn:dslforum-org:control-1-0\">\r\n<errorCode>%d"
                "</errorCode>\r\n<errorDescription>%s</errorDescription>\r\n</UPnPError></detail>"
                "</s:Fault>",
                code, text);
  return std::string(soap_env_head) + buf + soap_env_tail;
}

void soap_error(int fd, int code) { soap_response(fd, 500, soap_fault_body(code)); }

namespace {
// Decodes the XML entities of a text; an unknown or malformed reference is kept as is.
std::string xml_unescape(const std::string &s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      o += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string::npos || semi - i > 10) {
      o += s[i];
      continue;
    }
    std::string ent = s.substr(i + 1, semi - i - 1);
    unsigned long cp = 0;
    bool ok = true;
    if (ent == "amp") cp = '&';
    else if (ent == "lt") cp = '<';
    else if (ent == "gt") cp = '>';
    else if (ent == "quot") cp = '"';
    else if (ent == "apos") cp = '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      char *end = nullptr;
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      const char *digits = ent.c_str() + (hex ? 2 : 1);
      cp = *digits ? std::strtoul(digits, &end, hex ? 16 : 10) : 0;
      ok = *digits && end && *end == '\0' && cp > 0 && cp <= 0x10FFFF;
    } else ok = false;
    if (!ok) {
      o += s[i];
      continue;
    }
    if (cp < 0x80) o += static_cast<char>(cp);
    else if (cp < 0x800) {
      o += static_cast<char>(0xC0 | (cp >> 6));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      o += static_cast<char>(0xE0 | (cp >> 12));
      o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      o += static_cast<char>(0xF0 | (cp >> 18));
      o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    }
    i = semi;
  }
  return o;
}
}  // namespace

int getElementbyTag(const std::string &text, const char *tag, std::string &dest, size_t field) {
  std::string open = std::string("<") + tag;
  size_t p = text.find(open);
  if (p == std::string::npos) return -1;
  size_t gt = text.find('>', p + open.size());
  if (gt == std::string::npos || text[gt - 1] == '/') return -1;
  std::string close = std::string("</") + tag + ">";
  size_t e = text.find(close, gt + 1);
  if (e == std::string::npos) return -1;
  std::string v = xml_unescape(text.substr(gt + 1, e - gt - 1));
  if (field == 0 || v.size() >= field) return -1;
  dest = v;
  return static_cast<int>(v.size());
}
