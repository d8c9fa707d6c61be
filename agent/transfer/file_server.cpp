/*
 * Carries the file-server side of a transfer from the URL to the response header. A URL passes
 * check_file_server_url first, then split_file_server_url fills the file_server record that
 * file_server_host and connect_file_server work from. read_response_head pulls bytes from the
 * stream, looks for the end of the header after each receive and charges the bytes to an optional
 * transfer_pace. response_status then reads the status line, and for a 401 file_server_digest
 * turns the same header text into the answer for a second request.
 */
#include "file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "auth.h"
#include "comm.h"
#include "logger.h"

int file_server_timeout = 15;
int transfer_rate_window = 60;
long transfer_min_rate = 1024;
int transfer_base_limit = 120;
long transfer_limit_rate = 4096;

namespace {

// The monotonic clock keeps a change of the wall clock from ending a transfer early or stretching
// its limits.
long long now_ms() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

transfer_pace::transfer_pace(unsigned long long file_size)
    : start_ms_(now_ms()), window_start_ms_(start_ms_) {
  auto rate = static_cast<unsigned long long>(transfer_limit_rate > 0 ? transfer_limit_rate : 1);
  // The division rounds down: a 1 MiB file gets 120 + 1048576 / 4096 = 376 s, and one under 4096
  // bytes gets the bare 120 s. This limit is fixed here, while take() reads the window settings
  // afresh at each call.
  limit_ms_ = (transfer_base_limit + static_cast<long long>(file_size / rate)) * 1000;
}

// Runs only when bytes have arrived, so a silent peer has to be caught by the receive timeout
// instead.
bool transfer_pace::take(size_t n) {
  long long now = now_ms();
  window_bytes_ += n;
  if (now - start_ms_ > limit_ms_) {
    LOG(LM_SESSION, 1, "The transfer took longer than its limit of %lld s; given up\n",
        limit_ms_ / 1000);
    return false;
  }
  // A window closes at the first call 60 s or more after it opened. Its bytes, this call's
  // included, are held against a fixed 1024 * 60 = 61440, even if it ran longer.
  if (now - window_start_ms_ >= transfer_rate_window * 1000LL) {
    if (window_bytes_ < static_cast<unsigned long long>(transfer_min_rate) *
                            static_cast<unsigned long long>(transfer_rate_window)) {
      LOG(LM_SESSION, 1, "The transfer ran below %ld bytes/s for %d s; given up\n",
          transfer_min_rate, transfer_rate_window);
      return false;
    }
    // Counting from zero again keeps an early burst from making up for a later trickle.
    window_start_ms_ = now;
    window_bytes_ = 0;
  }
  return true;
}

int check_file_server_url(const char *url) {
  // A null URL is taken as an empty one and so ends in 9002.
  std::string_view u(url ? url : "");
  size_t scheme_len = u.substr(0, 8) == "https://" ? 8 : u.substr(0, 7) == "http://" ? 7 : 0;
  if (scheme_len == 0) {
    LOG(LM_SESSION, 1, "The file server URL is not an http:// or https:// URL\n");
    return 9002;
  }
  std::string_view authority = u.substr(scheme_len);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    LOG(LM_SESSION, 1, "The file server URL carries user information; refused\n");
    return 9003;
  }
  return 0;
}

int split_file_server_url(const char *url, file_server *out) {
  int scheme = 0, no_port = 0;
  if (dev_get_acs_ip_path(url, out->host, sizeof out->host, out->ip, sizeof out->ip, out->port,
                          sizeof out->port, out->path, sizeof out->path, &scheme, 1,
                          &no_port) != 0 ||
      (scheme != 0 && scheme != 1)) {
    LOG(LM_SESSION, 1, "Get file server ip and name unsuccessfully\n");
    return -1;
  }
  // The host is held without brackets, so a colon in it can only come from an IPv6 literal.
  out->ipv6 = strchr(out->host, ':') != nullptr;
  out->no_port = no_port == 1;
  out->https = scheme == 1;
  return 0;
}

std::string file_server_host(const file_server &server) {
  if (!server.ipv6) return server.host;
  std::string host = url_host(server.host, true);
  if (!server.no_port) host += std::string(":") + server.port;
  return host;
}

std::unique_ptr<net_stream> connect_file_server(const file_server &server) {
  char *end = nullptr;
  long port = strtol(server.port, &end, 10);
  // Refuses an empty port, trailing characters such as "80x", and numbers outside 1 to 65535,
  // which also makes the casts to int below lossless.
  if (end == server.port || *end != '\0' || port < 1 || port > 65535) {
    LOG(LM_SESSION, 1, "The file server port is not usable\n");
    return nullptr;
  }
  int fd = connect_host(server.host, static_cast<int>(port), file_server_timeout * 1000, nullptr);
  if (fd < 0) {
    LOG(LM_SESSION, 1, "connect to the file server unsuccessfully\n");
    return nullptr;
  }
  auto conn = std::make_unique<net_stream>(fd);
  if (server.https) {
    std::string why;
    if (!conn->start_tls(server.host, static_cast<int>(port), file_server_timeout * 1000, &why)) {
      LOG(LM_SESSION, 1, "TLS with the file server %s failed: %s\n", server.host, why.c_str());
      return nullptr;
    }
    LOG(LM_SESSION, 4, "TLS with the file server %s: %s, certificate verified%s\n", server.host,
        conn->tls()->summary().c_str(), conn->tls()->resumed() ? ", session resumed" : "");
  }
  return conn;
}

size_t header_end(std::string_view data) {
  size_t at = data.find("\r\n\r\n");
  // The second mark is tried only when the first is absent. Both are four bytes long, so one
  // offset serves: in "HTTP/1.1 200 OK\r\n\r\nabc" the mark is at 15 and the body at 19.
  if (at == std::string_view::npos) at = data.find("\n\r\n\r");
  return at == std::string_view::npos ? std::string_view::npos : at + 4;
}

int response_status(std::string_view head) {
  if (head.substr(0, 5) != "HTTP/") return -1;
  size_t sp = head.find(' ');
  size_t eol = head.find('\n');
  // A space found after the first line end belongs to a later line, not to the status line.
  if (sp == std::string_view::npos || (eol != std::string_view::npos && sp > eol)) return -1;
  std::string_view code = head.substr(sp + 1);
  if (code.size() < 3) return -1;
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    if (code[i] < '0' || code[i] > '9') return -1;
    status = status * 10 + (code[i] - '0');
  }
  // The number must stop after three digits, so "2000" is refused, while input that ends right
  // after "200" is accepted.
  if (code.size() > 3 && code[3] != ' ' && code[3] != '\r' && code[3] != '\n') return -1;
  return status;
}

long read_response_head(net_stream &conn, char *buf, size_t *body_at, int timeout,
                        transfer_pace *pace) {
  size_t held = 0;
  buf[0] = '\0';
  while (held < FILE_SERVER_HEADER_MAX) {
    long n = conn.recv_some(buf + held, FILE_SERVER_HEADER_MAX - held, timeout);
    if (n < 0) return n;
    if (n == 0) return -2;
    // The pace is charged before the end mark is looked for, so even the receive that completes
    // the header can end in -5.
    if (pace != nullptr && !pace->take(static_cast<size_t>(n))) return -5;
    // Only the new bytes and the three before them can complete the end mark.
    size_t from = held > 3 ? held - 3 : 0;
    held += static_cast<size_t>(n);
    buf[held] = '\0';
    // The result counts from `from`, which is added back below: with 100 bytes held before, the
    // search starts at 97, and a mark at 98 gives 5 and a body at 102.
    size_t end = header_end(std::string_view(buf + from, held - from));
    if (end != std::string_view::npos) {
      *body_at = from + end;
      return static_cast<long>(held);
    }
  }
  return -2;
}

long read_response_head(int fd, char *buf, size_t *body_at, int timeout) {
  net_stream conn(fd, false);
  return read_response_head(conn, buf, body_at, timeout);
}

int file_server_digest(const char *head, const char *url, const char *user, const char *password,
                       const char *method, char *out, size_t out_size) {
  out[0] = '\0';
  const char *found = strstr(head, "WWW-Authenticate");
  if (found == nullptr) {
    LOG(LM_AUTH, 1, "WWW-Authenticate: can't find WWW-Authenticate\n");
    return -1;
  }
  std::string_view line(found, strcspn(found, "\r\n"));
  size_t colon = line.find(':');
  std::string_view rest = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  size_t word = rest.find_first_of(" \t");
  if (rest.substr(0, word) != "Digest") {
    LOG(LM_AUTH, 1, "auth failed\n");
    return -2;
  }
  std::string params(word == std::string_view::npos ? std::string_view() : rest.substr(word));
  struct digest_auth rec {};
  // The parameter reader wants a password; an upload may answer with an empty one.
  bool empty_password = password == nullptr || *password == '\0';
  int rc = get_digest_param_value(params.c_str(), &rec, url, user ? user : "",
                                  empty_password ? "-" : password);
  if (rc == 0) {
    // The "-" only gets past the parameter reader; it must be cleared before the answer is
    // computed, or the digest would be made for the wrong password.
    if (empty_password) rec.password[0] = '\0';
    snprintf(rec.method, sizeof rec.method, "%s", method);
    rc = get_digest_auth_info(&rec, out, out_size);
  }
  // The record holds the password, so it is wiped on success and failure alike, before the result
  // is looked at.
  explicit_bzero(&rec, sizeof rec);
  if (rc != 0) {
    LOG(LM_AUTH, 1, "Get authorization information unsuccessfully\n");
    return -1;
  }
  return 0;
}
