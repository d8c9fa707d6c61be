#include "conn_req_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "TRF_param.h"
#include "agent_conf.h"
#include "dev_func.h"
#include "digest.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"

const char s_realm[] = "DigAuth";
const char s_algorithm[] = "MD5";
const char s_qop[] = "auth";
const char s_domain[] = "/";
const char s_display_text[] = "Connection Request OK";
char s_nonce[64];
int crs_io_timeout = 3;

namespace {

// Set once the current nonce has let a request through: an accepted request cannot be
// replayed. Only this thread touches the nonce state.
bool s_nonce_used = true;
char s_date[32];

const char NONCE_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void refresh_date() {
  time_t now = time(nullptr);
  char buf[32];
  if (ctime_r(&now, buf) == nullptr) {
    s_date[0] = '\0';
    return;
  }
  size_t n = strcspn(buf, "\n");
  snprintf(s_date, sizeof s_date, "%.*s", static_cast<int>(n), buf);
}

bool equal_ct(const char *a, const char *b) {
  size_t la = strlen(a), lb = strlen(b);
  unsigned char diff = la != lb;
  size_t n = la < lb ? la : lb;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool copy_item(char (&dst)[CRS_ITEM_SIZE], const char *src, size_t n) {
  if (n >= CRS_ITEM_SIZE) return false;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int challenge(char *response, size_t size) {
  LOG(LM_CRS, 4, "No Auth info or Auth info error, send 401 package\n");
  new_nonce();
  refresh_date();
  int n = snprintf(response, size,
                   "HTTP/1.1 401 Authorization Required\r\nDate: %s\r\nServer: Apache/2.0.40 "
                   "(Red Hat Linux)\r\nWWW-Authenticate: Digest realm=\"%s\", nonce=\"%s\", "
                   "algorithm=%s, domain=\"%s\", qop=\"%s\"\r\nVary: accept-language\r\n"
                   "Accept-Ranges: bytes\r\nContent-Length: 0\r\nConnection: close\r\n"
                   "Content-Type: text/html; charset=ISO-8859-1\r\n\r\n",
                   s_date, s_realm, s_nonce, s_algorithm, s_domain, s_qop);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    response[0] = '\0';
    return CRS_ERROR;
  }
  return CRS_CHALLENGED;
}

int accept_request(char *response, size_t size) {
  refresh_date();
  int n = snprintf(response, size,
                   "HTTP/1.1 200 OK\r\nDate: %s\r\nServer: Apache/2.0.40 (Red Hat Linux)\r\n"
                   "Content-Length: %d\r\nConnection: close\r\nContent-Type: text/plain; "
                   "charset=ISO-8859-1\r\n\r\n%s",
                   s_date, static_cast<int>(strlen(s_display_text)), s_display_text);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    response[0] = '\0';
    return CRS_ERROR;
  }
  return CRS_ACCEPTED;
}

bool digest_passes(const auth_items &it) {
  agent_conf conf;
  if (get_agent_conf(&conf) != 0) return false;
  HASHHEX ha1, expected, hentity = "";
  DigestCalcHA1(it.algorithm, it.username, it.realm, conf.conn_req_password, it.nonce,
                it.cnonce, ha1);
  DigestCalcResponse(ha1, it.nonce, it.nc, it.cnonce, it.qop, "GET", it.uri, hentity, expected);
  // Every check runs, so the time taken does not tell which one failed.
  bool ok = !s_nonce_used && s_nonce[0] != '\0';
  ok &= strcmp(it.realm, s_realm) == 0;
  ok &= equal_ct(it.nonce, s_nonce);
  ok &= strcmp(it.algorithm, s_algorithm) == 0;
  ok &= strcmp(it.qop, s_qop) == 0;
  ok &= strcmp(it.uri, "/0") == 0;
  ok &= equal_ct(it.username, conf.conn_req_username);
  ok &= equal_ct(it.response, expected);
  memset(&conf, 0, sizeof conf);
  memset(ha1, 0, sizeof ha1);
  return ok;
}

bool send_all(int fd, const char *text, size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, text, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void new_nonce() {
  unsigned char bytes[CRS_NONCE_LEN];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    // No randomness: leave no nonce that could pass.
    s_nonce[0] = '\0';
    s_nonce_used = true;
    return;
  }
  // 64 symbols, so the low six bits of a random byte pick one without bias.
  for (int i = 0; i < CRS_NONCE_LEN; ++i) s_nonce[i] = NONCE_ALPHABET[bytes[i] & 63];
  s_nonce[CRS_NONCE_LEN] = '\0';
  s_nonce_used = false;
}

int parse_first_line(const char *line) {
  const char *p = line;
  while (is_blank(*p)) ++p;
  const char *method = p;
  while (*p != '\0' && !is_blank(*p)) ++p;
  size_t method_len = static_cast<size_t>(p - method);
  if (*p == '\0') return -1;
  while (is_blank(*p)) ++p;
  const char *uri = p;
  while (*p != '\0' && !is_blank(*p)) ++p;
  size_t uri_len = static_cast<size_t>(p - uri);
  if (*p == '\0') return -1;
  if (method_len != 3 || strncmp(method, "GET", 3) != 0) {
    LOG(LM_CRS, 1, "NOT GET request.\n");
    return -1;
  }
  char expected[8];
  snprintf(expected, sizeof expected, "/%d", 0);
  if (uri_len != strlen(expected) || strncmp(uri, expected, uri_len) != 0) return -1;
  return 0;
}

int parse_authorization_line(const char *line, auth_items *items) {
  memset(items, 0, sizeof *items);
  static const char prefix[] = "Authorization:";
  if (strncasecmp(line, prefix, sizeof prefix - 1) != 0) return -1;
  const char *p = line + sizeof prefix - 1;
  while (is_blank(*p)) ++p;
  if (strncmp(p, "Digest", 6) != 0 || (p[6] != '\0' && !is_blank(p[6]))) {
    LOG(LM_CRS, 1, "Not a digest authorization.\n");
    return -1;
  }
  p += 6;
  struct {
    const char *name;
    char (*dst)[CRS_ITEM_SIZE];
  } const known[] = {
      {"username", &items->username}, {"realm", &items->realm}, {"qop", &items->qop},
      {"algorithm", &items->algorithm}, {"uri", &items->uri},   {"nonce", &items->nonce},
      {"nc", &items->nc},               {"cnonce", &items->cnonce},
      {"response", &items->response},
  };
  while (true) {
    while (is_blank(*p) || *p == ',') ++p;
    if (*p == '\0') return 0;
    const char *name = p;
    while (*p != '\0' && *p != '=' && *p != ',') ++p;
    if (*p != '=') return -1;
    const char *name_end = p;
    while (name_end > name && is_blank(name_end[-1])) --name_end;
    ++p;
    while (is_blank(*p)) ++p;
    const char *value;
    size_t value_len;
    if (*p == '"') {
      value = ++p;
      const char *close = strchr(p, '"');
      if (close == nullptr) return -1;
      value_len = static_cast<size_t>(close - value);
      p = close + 1;
      while (is_blank(*p)) ++p;
      // The closing quote ends the item: a comma or the end of the line follows.
      if (*p != ',' && *p != '\0') return -1;
    } else {
      value = p;
      while (*p != '\0' && *p != ',') ++p;
      const char *end = p;
      while (end > value && is_blank(end[-1])) --end;
      value_len = static_cast<size_t>(end - value);
    }
    size_t name_len = static_cast<size_t>(name_end - name);
    bool matched = false;
    for (const auto &k : known) {
      if (strlen(k.name) == name_len && strncmp(k.name, name, name_len) == 0) {
        if (!copy_item(*k.dst, value, value_len)) return -1;
        matched = true;
        break;
      }
    }
    if (!matched) {
      LOG(LM_CRS, 4, "unrecognized: %.*s=%.*s\n", static_cast<int>(name_len > 64 ? 64 : name_len),
          name, static_cast<int>(value_len > 64 ? 64 : value_len), value);
    }
  }
}

int verify_conn_req(const char *request, size_t len, char *response, size_t response_size) {
  response[0] = '\0';
  // Lines are taken from a NUL-terminated copy: the request may carry NUL bytes.
  char text[CRS_REQUEST_SIZE + 1];
  if (len > CRS_REQUEST_SIZE) len = CRS_REQUEST_SIZE;
  memcpy(text, request, len);
  text[len] = '\0';

  const char *p = text;
  size_t first = strcspn(p, "\r\n");
  if (first == 0 || p[first] == '\0' || first >= CRS_LINE_SIZE) return CRS_ERROR;
  char line[CRS_LINE_SIZE];
  memcpy(line, p, first);
  line[first] = '\0';
  if (parse_first_line(line) != 0) return CRS_ERROR;

  p += first;
  while (true) {
    // Each line ends with CRLF or LF; an empty line ends the header.
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    if (*p == '\0' || *p == '\r' || *p == '\n') break;
    size_t n = strcspn(p, "\r\n");
    if (p[n] == '\0') break;  // a line cut by the read is not used
    static const char auth[] = "Authorization:";
    if (n >= sizeof auth - 1 && strncasecmp(p, auth, sizeof auth - 1) == 0) {
      if (n >= CRS_LINE_SIZE) return CRS_ERROR;
      memcpy(line, p, n);
      line[n] = '\0';
      auth_items items;
      if (parse_authorization_line(line, &items) != 0) return CRS_ERROR;
      bool ok = digest_passes(items);
      memset(&items, 0, sizeof items);
      if (!ok) {
        LOG(LM_CRS, 1, "Digest authenticate failed\n");
        return challenge(response, response_size);
      }
      LOG(LM_CRS, 4, "Digest authenticate success, send 200 OK package.\n");
      s_nonce_used = true;
      return accept_request(response, response_size);
    }
    p += n;
  }
  return challenge(response, response_size);
}

int str_process(int fd) {
  char request[CRS_REQUEST_SIZE];
  ssize_t n;
  do {
    n = recv(fd, request, sizeof request, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    LOG(LM_CRS, 1, "Read error from %d.\n", fd);
    return CRS_ERROR;
  }
  char response[CRS_RESPONSE_SIZE];
  int outcome = verify_conn_req(request, static_cast<size_t>(n), response, sizeof response);
  memset(request, 0, sizeof request);
  if (outcome == CRS_ERROR) return CRS_ERROR;
  if (!send_all(fd, response, strlen(response))) {
    LOG(LM_CRS, 1, "Write error to socket %d.\n", fd);
    return CRS_ERROR;
  }
  return outcome;
}

int call_sys_cmd(int port) {
  char cmd[128];
  snprintf(cmd, sizeof cmd, "iptables -I INPUT 1 -j ACCEPT -i eth1 -p tcp --dport %d", port);
  printf("*****\ncmd = %s\n*****\n", cmd);
  fflush(stdout);
  if (dev_pointer_func(dev_sys_cmd, cmd) != 0) return -1;
  // The same opening for IPv6; without it the server still serves IPv4.
  snprintf(cmd, sizeof cmd, "ip6tables -I INPUT 1 -j ACCEPT -i eth1 -p tcp --dport %d", port);
  printf("*****\ncmd = %s\n*****\n", cmd);
  fflush(stdout);
  if (dev_pointer_func(dev_sys_cmd, cmd) != 0)
    LOG(LM_CRS, 1, "The IPv6 firewall was not opened for connection requests.\n");
  return 0;
}

void *conn_req_ser(void *) {
  agent_conf conf;
  if (get_agent_conf(&conf) != 0) return nullptr;
  int port = conf.ser_port;
  memset(&conf, 0, sizeof conf);
  if (port < 1 || port > 65535) {
    LOG(LM_CRS, 1, "Connection request port %d is out of range.\n", port);
    return nullptr;
  }
  if (call_sys_cmd(port) != 0) return nullptr;

  // One socket for both families: IPv6 with IPv4-mapped addresses. A kernel without IPv6
  // leaves the server on IPv4.
  int family = AF_INET6;
  int lfd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) {
    family = AF_INET;
    lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (lfd < 0) {
    LOG(LM_CRS, 1, "Create listen socket fd error.\n");
    return nullptr;
  }
  int one = 1, zero = 0;
  if (setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      (family == AF_INET6 && setsockopt(lfd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0)) {
    LOG(LM_CRS, 1, "Set socket opt error.\n");
    close(lfd);
    return nullptr;
  }
  sockaddr_storage any{};
  socklen_t any_len;
  if (family == AF_INET6) {
    auto *a6 = reinterpret_cast<sockaddr_in6 *>(&any);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_any;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    any_len = sizeof *a6;
  } else {
    auto *a4 = reinterpret_cast<sockaddr_in *>(&any);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_ANY);
    a4->sin_port = htons(static_cast<uint16_t>(port));
    any_len = sizeof *a4;
  }
  while (bind(lfd, reinterpret_cast<sockaddr *>(&any), any_len) != 0) {
    LOG(LM_CRS, 1, "Bind listen socket error.\n");
    sleep(3);
  }
  if (listen(lfd, 1) != 0) {
    LOG(LM_CRS, 1, "listening on socket error.\n");
    close(lfd);
    return nullptr;
  }
  while (true) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A client that gave up before it was accepted is not the server's failure.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      LOG(LM_CRS, 1, "accept error.\n");
      close(lfd);
      return nullptr;
    }
    // A silent or slow client is dropped after the timeout instead of blocking the server.
    timeval tv{crs_io_timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int outcome = str_process(fd);
    close(fd);
    if (outcome == CRS_ACCEPTED) {
      if (add_event("6 CONNECTION REQUEST", "") == 0) sem_post(&SEM_INFORM);
    } else if (outcome == CRS_ERROR) {
      LOG(LM_CRS, 1, "Invoke verify_conn_req() error.\n");
      LOG(LM_CRS, 1, "child invoke str_process() failed.\n");
    }
  }
}

int init_CRS() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    LOG(LM_CRS, 1, "pthread_attr_init failed .\n");
    return -1;
  }
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    LOG(LM_CRS, 1, "pthread_attr_setdetachstate Failed.\n");
    pthread_attr_destroy(&attr);
    return -1;
  }
  pthread_t p_CRS;
  int rc = pthread_create(&p_CRS, &attr, conn_req_ser, nullptr);
  pthread_attr_destroy(&attr);
  if (rc == EAGAIN) {
    LOG(LM_CRS, 1, "pthread_create(p_CRS) failed, show cause: ? too much thread numbers.\n");
    return -1;
  }
  if (rc == EINVAL) {
    LOG(LM_CRS, 1, "pthread_create(p_CRS) failed, show cause: ? thread id illegality.\n");
    return -1;
  }
  if (rc != 0) {
    LOG(LM_CRS, 1, "pthread_create(p_CRS) failed, show cause: ? unknown.\n");
    return -1;
  }
  LOG(LM_CRS, 4, "Init CRS successful\n");
  return 0;
}
