#include "conn_req_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "TRF_param.h"
#include "agent_conf.h"
#include "dev_func.h"
#include "digest.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "sha1.h"

const char s_realm[] = "DigAuth";
const char s_algorithm[] = "MD5";
const char s_qop[] = "auth";
const char s_domain[] = "/";
const char s_display_text[] = "Connection Request OK";
char s_nonce[64];
int crs_head_timeout_ms = 1000;
int crs_nonce_lifetime_ms = 30000;

namespace {

// Nonces: every 401 carries a new one, and each stays good for crs_nonce_lifetime_ms and for one
// accepted request, so the ACS's answer still passes when others were challenged in between (a
// scan that is answered 401 many times a second must not keep it out). A nonce is its issue
// time, random text and an HMAC of both under a key made at start, so the server keeps no state
// per challenge; only the nonces that let a request through are remembered, until they expire.
// When more than kSpentMax live ones would have to be remembered, the one issued first is
// forgotten and every nonce issued up to it no longer passes. Only the server's thread touches
// this state.
constexpr int kTimeChars = 8;     // 48 bits of milliseconds
constexpr int kRandomChars = 28;  // 168 bits
constexpr int kMacChars = CRS_NONCE_LEN - kTimeChars - kRandomChars;  // 27: the 160-bit HMAC
static_assert(kMacChars * 6 >= SHA1_DIGEST_SIZE * 8);
unsigned char nonce_key[32];
bool have_nonce_key = false;
struct spent_nonce {
  char text[CRS_NONCE_LEN + 1];
  long long issued_ms;
};
constexpr size_t kSpentMax = 64;
std::vector<spent_nonce> spent;
long long issued_floor_ms = -1;
char s_date[32];

const char NONCE_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool equal_ct_n(const char *a, const char *b, size_t n);

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool random_bytes(unsigned char *out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The MAC part of a nonce whose first kTimeChars + kRandomChars characters are `head`.
void nonce_mac(const char *head, char *out) {
  unsigned char mac[SHA1_DIGEST_SIZE];
  hmac_sha1(head, kTimeChars + kRandomChars, nonce_key, sizeof nonce_key, mac);
  // Six bits at a time, most significant first; the last character takes what is left.
  unsigned acc = 0;
  int bits = 0, n = 0;
  for (unsigned char b : mac) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out[n++] = NONCE_ALPHABET[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out[n++] = NONCE_ALPHABET[(acc << (6 - bits)) & 63];
  memset(mac, 0, sizeof mac);
}

int symbol_value(char c) {
  const char *p = strchr(NONCE_ALPHABET, c);
  return c != '\0' && p != nullptr ? static_cast<int>(p - NONCE_ALPHABET) : -1;
}

// Whether `nonce` was issued by this server, has not expired and has not let a request through.
bool nonce_fresh(const char *nonce) {
  if (!have_nonce_key || strlen(nonce) != CRS_NONCE_LEN) return false;
  char mac[kMacChars + 1] = {};
  nonce_mac(nonce, mac);
  bool ok = equal_ct_n(nonce + kTimeChars + kRandomChars, mac, kMacChars);
  long long issued = 0;
  for (int i = 0; i < kTimeChars; ++i) {
    int v = symbol_value(nonce[i]);
    if (v < 0) return false;
    issued = (issued << 6) | v;
  }
  long long age = now_ms() - issued;
  ok &= age >= 0 && age <= crs_nonce_lifetime_ms && issued > issued_floor_ms;
  for (const spent_nonce &s : spent)
    if (strcmp(s.text, nonce) == 0) ok = false;
  return ok;
}

// Remembers a nonce that let a request through, so that it never passes again.
void spend_nonce(const char *nonce) {
  long long issued = 0;
  for (int i = 0; i < kTimeChars; ++i) issued = (issued << 6) | symbol_value(nonce[i]);
  spent_nonce *slot = nullptr;
  for (spent_nonce &s : spent)
    if (now_ms() - s.issued_ms > crs_nonce_lifetime_ms) slot = &s;  // expired: free
  if (slot == nullptr && spent.size() < kSpentMax) slot = &spent.emplace_back();
  if (slot == nullptr) {
    slot = &spent.front();
    for (spent_nonce &s : spent)
      if (s.issued_ms < slot->issued_ms) slot = &s;
    if (slot->issued_ms > issued_floor_ms) issued_floor_ms = slot->issued_ms;
  }
  size_t len = strnlen(nonce, CRS_NONCE_LEN);  // a passing nonce has exactly this length
  memcpy(slot->text, nonce, len);
  slot->text[len] = '\0';
  slot->issued_ms = issued;
}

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

bool equal_ct_n(const char *a, const char *b, size_t n) {
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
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
  bool ok = nonce_fresh(it.nonce);
  ok &= strcmp(it.realm, s_realm) == 0;
  ok &= strcmp(it.algorithm, s_algorithm) == 0;
  ok &= strcmp(it.qop, s_qop) == 0;
  ok &= strcmp(it.uri, "/0") == 0;
  ok &= equal_ct(it.username, conf.conn_req_username);
  ok &= equal_ct(it.response, expected);
  memset(&conf, 0, sizeof conf);
  memset(ha1, 0, sizeof ha1);
  return ok;
}

}  // namespace

void new_nonce() {
  unsigned char bytes[kRandomChars];
  if (!have_nonce_key) have_nonce_key = random_bytes(nonce_key, sizeof nonce_key);
  if (!have_nonce_key || !random_bytes(bytes, sizeof bytes)) {
    // No randomness: leave no nonce that could pass.
    s_nonce[0] = '\0';
    return;
  }
  long long t = now_ms();
  for (int i = kTimeChars - 1; i >= 0; --i, t >>= 6) s_nonce[i] = NONCE_ALPHABET[t & 63];
  // 64 symbols, so the low six bits of a random byte pick one without bias.
  for (int i = 0; i < kRandomChars; ++i) s_nonce[kTimeChars + i] = NONCE_ALPHABET[bytes[i] & 63];
  nonce_mac(s_nonce, s_nonce + kTimeChars + kRandomChars);
  s_nonce[CRS_NONCE_LEN] = '\0';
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
      if (ok) spend_nonce(items.nonce);
      memset(&items, 0, sizeof items);
      if (!ok) {
        LOG(LM_CRS, 1, "Digest authenticate failed\n");
        return challenge(response, response_size);
      }
      LOG(LM_CRS, 4, "Digest authenticate success, send 200 OK package.\n");
      return accept_request(response, response_size);
    }
    p += n;
  }
  return challenge(response, response_size);
}

namespace {

// One connection being read: the request arrives within crs_head_timeout_ms of the accept or the
// connection is dropped, so a silent client holds one of the places for that long at most.
struct crs_client {
  int fd = -1;
  long long deadline_ms = 0;
  size_t len = 0;
  char request[CRS_REQUEST_SIZE];
};

// Whether the request head is whole (or the buffer full: what fits is decided on).
bool head_complete(const crs_client &c) {
  std::string_view text(c.request, c.len);
  return c.len == sizeof c.request || text.find("\r\n\r\n") != std::string_view::npos ||
         text.find("\n\n") != std::string_view::npos;
}

// Decides a whole request and answers it; the outcome.
int answer_client(crs_client &c) {
  char response[CRS_RESPONSE_SIZE];
  int outcome = verify_conn_req(c.request, c.len, response, sizeof response);
  memset(c.request, 0, sizeof c.request);
  if (outcome == CRS_ERROR) return CRS_ERROR;
  // The answer is small enough for any socket buffer: a client that does not take it is dropped.
  size_t len = strlen(response);
  ssize_t n;
  do {
    n = send(c.fd, response, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(len)) {
    LOG(LM_CRS, 1, "Write error to socket %d.\n", c.fd);
    return CRS_ERROR;
  }
  return outcome;
}

void finish(crs_client &c, int outcome) {
  close(c.fd);
  c.fd = -1;
  c.len = 0;
  if (outcome == CRS_ACCEPTED) {
    if (add_event("6 CONNECTION REQUEST", "") == 0) sem_post(&SEM_INFORM);
  } else if (outcome == CRS_ERROR) {
    LOG(LM_CRS, 1, "Invoke verify_conn_req() error.\n");
    LOG(LM_CRS, 1, "child invoke str_process() failed.\n");
  }
}

// Reads what the client has sent; finishes it when the request is whole, closed or cut off.
void serve_client(crs_client &c) {
  ssize_t n;
  do {
    n = recv(c.fd, c.request + c.len, sizeof c.request - c.len, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    outside_input lines(OS_CONN_REQUEST);
    LOG(LM_CRS, 1, "Read error from %d.\n", c.fd);
    finish(c, CRS_ERROR);
    return;
  }
  c.len += static_cast<size_t>(n);
  if (head_complete(c)) {
    outside_input lines(OS_CONN_REQUEST);
    finish(c, answer_client(c));
  }
}

// Serves up to CRS_MAX_CLIENTS connections at once from this one thread.
void serve(int lfd) {
  std::array<crs_client, CRS_MAX_CLIENTS> clients;
  std::vector<pollfd> fds;
  std::vector<crs_client *> owner;
  for (;;) {
    fds.clear();
    owner.clear();
    long long now = now_ms();
    long long next = -1;
    size_t busy = 0;
    for (crs_client &c : clients) {
      if (c.fd < 0) continue;
      if (now >= c.deadline_ms) {
        outside_input lines(OS_CONN_REQUEST);
        LOG(LM_CRS, 1, "Read error from %d.\n", c.fd);
        finish(c, CRS_ERROR);
        continue;
      }
      ++busy;
      fds.push_back({c.fd, POLLIN, 0});
      owner.push_back(&c);
      if (next < 0 || c.deadline_ms < next) next = c.deadline_ms;
    }
    // A full table leaves new connections in the backlog until a place frees.
    if (busy < clients.size()) {
      fds.push_back({lfd, POLLIN, 0});
      owner.push_back(nullptr);
    }
    int wait = next < 0 ? -1 : static_cast<int>(next - now);
    int rc = poll(fds.data(), fds.size(), wait);
    if (rc < 0 && errno != EINTR) {
      LOG(LM_CRS, 1, "accept error.\n");
      return;
    }
    for (size_t i = 0; rc > 0 && i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (owner[i] != nullptr) {
        serve_client(*owner[i]);
        continue;
      }
      for (crs_client &c : clients) {
        if (c.fd >= 0) continue;
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          // A client that gave up before it was accepted is not the server's failure.
          if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EWOULDBLOCK) {
            LOG(LM_CRS, 1, "accept error.\n");
            return;
          }
          break;
        }
        c.fd = fd;
        c.len = 0;
        c.deadline_ms = now_ms() + crs_head_timeout_ms;
      }
    }
  }
}

}  // namespace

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
  if (listen(lfd, CRS_MAX_CLIENTS) != 0 || fcntl(lfd, F_SETFL, fcntl(lfd, F_GETFL) | O_NONBLOCK) != 0) {
    LOG(LM_CRS, 1, "listening on socket error.\n");
    close(lfd);
    return nullptr;
  }
  serve(lfd);
  close(lfd);
  return nullptr;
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
