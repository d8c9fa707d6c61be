/*
 * Runs a detached thread that keeps one UDP socket bound to a configured local port and sends STUN
 * Binding Requests from it on a schedule. The thread sets up its state from the configuration,
 * then run_client loops: build a request, wait for datagrams, then rest for the keepalive time or
 * retry. Each datagram goes through take_datagram, which either passes a text request to
 * check_udp_request or lets handle_stun_response judge the answer and store the mapped address.
 * The stun_state is local to that thread and passed by reference, so it needs no lock; the
 * parameter tree does. The transaction ID in it ties an answer to the latest request.
 */
#include "stun_client.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ctime>
#include <string>

#include "TRF_param.h"
#include "agent_conf.h"
#include "changed_param.h"
#include "comm.h"
#include "dev_func.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "sha1.h"
#include "udp.h"

namespace {

// Below the model's root, whichever it is.
const char UDP_ADDR_PARAM[] = "ManagementServer.UDPConnectionRequestAddress";
const char NAT_PARAM[] = "ManagementServer.NATDetected";

// Writes in network byte order, high byte first: 0xC001 becomes the bytes C0 01.
void put16(unsigned char *p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
uint16_t get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened to 32 unsigned bits before its shift, since a byte of 0x80 or more shifted
// by 24 would not fit a signed int.
uint32_t get32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Monotonic time, so setting the system clock neither stretches nor cuts a wait. The value has no
// meaning as a date, only as a difference from another now_ms().
long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Fills the whole ID from the kernel's random source. False means the ID may be only partly filled
// and must not be used for a request.
bool fresh_tid(unsigned char *tid) {
  size_t got = 0;
  while (got < STUN_TID_SIZE) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from where it got to.
    ssize_t n = getrandom(tid + got, STUN_TID_SIZE - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Collects the differences of all n bytes instead of stopping at the first, so the time taken does
// not tell how many leading bytes matched.
bool equal_ct(const unsigned char *a, const unsigned char *b, size_t n) {
  unsigned char d = 0;
  for (size_t i = 0; i < n; ++i) d |= a[i] ^ b[i];
  return d == 0;
}

// The value is one byte that is not looked at, the family (1 for IPv4), two bytes of port and four
// of address, 8 in all. The length is tested first, so a shorter value is never read past its end.
// Results are in host order.
int parse_address(const unsigned char *v, uint16_t alen, uint32_t *ip, uint16_t *port) {
  if (alen != 8 || v[1] != 1) {
    LOG(LM_STUN, 1, "Can't support which family is not IPV4\n");
    return -1;
  }
  *port = get16(v + 2);
  *ip = get32(v + 4);
  return 0;
}

// Queues the vendor event "X <OUI> StunError" and wakes whoever waits on SEM_INFORM. The semaphore
// is posted even when the OUI can't be had and no event was added.
void stun_error_event() {
  char oui[65] = {};
  if (call_dev_func(oui_dev_func, 0, oui, nullptr) != 0) {
    LOG(LM_STUN, 1, "Invoke dev_func failed.\n");
  } else {
    oui[sizeof oui - 1] = '\0';
    char code[EVENT_CODE_SIZE];
    // A 64-character OUI makes a longer code than the field holds; the code is cut to fit.
    std::string full = std::string("X ") + oui + " StunError";
    snprintf(code, sizeof code, "%s", full.c_str());
    add_event(code, "");
  }
  sem_post(&SEM_INFORM);
}

// The address the client binds: the first interface that is up and not loopback, else the
// one the kernel picks towards the server.
bool local_address(const sockaddr_in &server, in_addr *out) {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
      *out = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr;
      freeifaddrs(list);
      return true;
    }
    freeifaddrs(list);
  }
  // Connecting a UDP socket sends nothing: it only makes the kernel choose a route, and
  // getsockname then tells the source address that goes with it.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  socklen_t alen = sizeof a;
  bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen) == 0;
  close(fd);
  if (ok) *out = a.sin_addr;
  return ok;
}

// Looks up an IPv4 address and takes the first result. The port is checked before it is narrowed
// to 16 bits, where 65537 would silently turn into 1. `out` is written only on success.
bool resolve(const char *host, int port, sockaddr_in *out) {
  if (port < 1 || port > 65535) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  *out = *reinterpret_cast<sockaddr_in *>(res->ai_addr);
  // The lookup was given no service name, so the port has to be filled in here.
  out->sin_port = htons(static_cast<uint16_t>(port));
  freeaddrinfo(res);
  return true;
}

// Reports the changed parameters; the tree is read under its lock.
void report_changes(const char *const *names, int count) {
  pthread_mutex_lock(&tree_lock);
  int r = val_changed(names, count);
  pthread_mutex_unlock(&tree_lock);
  // Only a result of 2 triggers an inform; results other than -1 and 2 pass silently. The post
  // comes after the unlock, so the woken thread does not find the tree still locked by this one.
  if (r == -1) {
    LOG(LM_STUN, 1, "call val_changed() failed.\n");
  } else if (r == 2) {
    LOG(LM_STUN, 4, "call value change!\n");
    sem_post(&SEM_INFORM);
  }
}

}  // namespace

// The minimum of one second keeps run_client from sending requests back to back when a wait is
// configured as 0.
int stun_wait_seconds(int configured) { return configured > 0 ? configured : 1; }

// Doubles 30 to 60, then 120 and so on. Above INT_MAX / 2 the value stays as it is, so the result
// still fits an int; 0 or less restarts at 1.
long next_pause(long pause) {
  if (pause <= 0) return 1;
  return pause > INT_MAX / 2 ? pause : pause * 2;
}

// Writes the attributes first, behind the space left for the header, because the header needs
// their total length. Returns 0 when the buffer is too small, before anything is written.
size_t build_binding_request(const stun_state &st, unsigned char *out, size_t size) {
  // This one check covers all the writes below: STUN_REQUEST_SIZE is 332, the sum of the header
  // and every attribute with a 256-byte username. A longer username or a new attribute needs a
  // larger constant.
  if (size < STUN_REQUEST_SIZE) return 0;
  size_t n = STUN_HEADER_SIZE;
  put16(out + n, CONNECTION_REQUEST_BINDING);
  put16(out + n + 2, 20);
  // The text is exactly 20 characters with its trailing space, so it needs no padding, and the
  // terminating NUL is not sent.
  memcpy(out + n + 4, CONNECTION_REQUEST_BINDING_VALUE, 20);
  n += 24;
  if (st.want_binding_change) {
    put16(out + n, BINDING_CHANGE);
    put16(out + n + 2, 0);
    n += 4;
  }
  size_t ulen = strnlen(st.conf.stun_username, sizeof st.conf.stun_username - 1);
  bool integrity = false;
  // Attribute values must fill whole four-byte words here. A username that doesn't is left out,
  // and with it the integrity attribute, but the request is still sent.
  if (ulen % 4 != 0) {
    LOG(LM_STUN, 1, "User name is not the module 4\n");
  } else {
    put16(out + n, USERNAME);
    put16(out + n + 2, static_cast<uint16_t>(ulen));
    memcpy(out + n + 4, st.conf.stun_username, ulen);
    n += 4 + ulen;
    if (st.want_integrity) {
      if (strlen(st.conf.stun_password) % 4 != 0)
        LOG(LM_STUN, 1, "Password is not the moudle 4\n");
      else
        integrity = true;
    }
  }
  put16(out, BINDING_REQUEST);
  // The length leaves out the header but already counts the 24 bytes of MESSAGE-INTEGRITY, because
  // the HMAC below covers the header too. An 8-character username without BINDING-CHANGE gives 24
  // + 12 + 24 = 60, in a datagram of 80 bytes.
  put16(out + 2, static_cast<uint16_t>(n - STUN_HEADER_SIZE + (integrity ? 24 : 0)));
  memcpy(out + 4, st.tid, STUN_TID_SIZE);
  if (integrity) {
    unsigned char mac[SHA1_DIGEST_SIZE];
    hmac_sha1(out, n, st.conf.stun_password, strlen(st.conf.stun_password), mac);
    put16(out + n, MESSAGE_INTEGRITY);
    put16(out + n + 2, 20);
    memcpy(out + n + 4, mac, 20);
    n += 24;
  }
  return n;
}

int parse_msg(const unsigned char *data, size_t len, stun_msg *msg) {
  *msg = stun_msg{};
  // Both STUN types accepted below start with the byte 0x01, which is no letter, while a text
  // request starts with one such as the G of GET. One byte is therefore enough to tell them apart.
  if (len > 0 && isalpha(data[0])) {
    msg->kind = 1;
    return 0;
  }
  if (len < STUN_HEADER_SIZE) {
    LOG(LM_STUN, 1, "Message too small for header\n");
    LOG(LM_STUN, 1, "parse stun header faile!\n");
    return -1;
  }
  // The length field must match the datagram exactly, so cut datagrams and trailing bytes are both
  // refused.
  if (get16(data + 2) + static_cast<size_t>(STUN_HEADER_SIZE) != len) {
    LOG(LM_STUN, 1, "Message length is invalied\n");
    LOG(LM_STUN, 1, "parse stun header faile!\n");
    return -1;
  }
  msg->type = get16(data);
  memcpy(msg->tid, data + 4, STUN_TID_SIZE);
  if (msg->type != BINDING_RESPONSE && msg->type != BINDING_ERROR_RESPONSE) {
    LOG(LM_STUN, 1, "msg type doesn't suport!\n");
    return -1;
  }
  size_t pos = STUN_HEADER_SIZE;
  while (pos < len) {
    // With at least 4 bytes left for the attribute's header, the subtraction in the next length
    // check can't wrap below zero.
    if (len - pos < 4) {
      LOG(LM_STUN, 1, "Body length is small for attr\n");
      return -1;
    }
    uint16_t type = get16(data + pos), alen = get16(data + pos + 2);
    const unsigned char *v = data + pos + 4;
    if (alen > len - pos - 4) {
      LOG(LM_STUN, 1, "Body length is small for attr\n");
      return -1;
    }
    if (msg->type == BINDING_RESPONSE) {
      // In a Binding Response this holds for every attribute, including those that would be
      // ignored below.
      if (alen == 0 || alen % 4 != 0) {
        LOG(LM_STUN, 1, "attr val length not module 4 or is NULL\n");
        return -1;
      }
      uint32_t ip = 0;
      uint16_t port = 0;
      switch (type) {
        case MAPPED_ADDRESS:
          if (parse_address(v, alen, &ip, &port) != 0) return -1;
          msg->has_mapped = true;
          msg->mapped_ip = ip;
          msg->mapped_port = port;
          break;
        case SOURCE_ADDRESS:
        case CHANGED_ADDRESS:
        case REFLECTED_FROM:
          if (parse_address(v, alen, &ip, &port) != 0) return -1;
          break;
        case MESSAGE_INTEGRITY:
          // The integrity attribute must be the last one: handle_stun_response relies on finding
          // the MAC in the final 20 bytes and hashes all but the final 24.
          if (alen != 20 || pos + 24 != len) return -1;
          msg->has_integrity = true;
          break;
        default:
          // Types from 0x8000 up are optional and may be skipped. A lower type that isn't known
          // here makes the whole message invalid.
          if (type >= 0x8000) {
            LOG(LM_STUN, 4, "     Ignore attr!\n");
          } else {
            LOG(LM_STUN, 1, "     Unknow attr!\n");
            return -1;
          }
      }
    } else {
      switch (type) {
        case ERROR_CODE: {
          if (alen < 4 || v[0] != 0 || v[1] != 0) {
            LOG(LM_STUN, 1, "error attr unused value is error\n");
            return -1;
          }
          size_t reason = alen - 4u;
          if (reason % 4 != 0 || reason >= 256) {
            LOG(LM_STUN, 1, "The reason length is invalid\n");
            return -1;
          }
          msg->has_error = true;
          // The error code is split into hundreds and remainder: 401 arrives as class 4 and number
          // 1, 432 as class 4 and number 32.
          msg->error_class = v[2] & 7;
          msg->error_number = v[3];
          break;
        }
        case UNKNOWN_ATTRIBUTES:
          // Each type listed takes two bytes, so this allows up to 20 of them in 40 bytes. The
          // list is checked but not kept.
          if (alen < 4 || alen % 4 != 0 || alen / 2 > 20) {
            LOG(LM_STUN, 1, "The unknown attr size must multiple of 4 bytes\n");
            return -1;
          }
          break;
        default:
          if (type < 0x8000) {
            LOG(LM_STUN, 1, "unknow attr\n");
            return -1;
          }
      }
    }
    // Attribute values are padded to four bytes in a well-formed message.
    size_t step = 4u + ((alen + 3u) & ~3u);
    // The padding of the last attribute may be missing. A 5-byte value needs a step of 4 + 8 = 12,
    // but with only 9 bytes left the step is cut to 9 and the loop ends exactly at len.
    if (step > len - pos) step = len - pos;
    pos += step;
  }
  return 0;
}

// Expects a message that parse_msg accepted, together with the same bytes it was parsed from.
// Checks run from the ID to the integrity to the address, so nothing is stored from an answer that
// failed an earlier one.
int handle_stun_response(stun_state &st, const stun_msg &msg, const unsigned char *data,
                         size_t len) {
  // Every answer must carry the ID of the last request: anything else may be forged.
  if (!equal_ct(msg.tid, st.tid, STUN_TID_SIZE)) {
    LOG(LM_STUN, 1, "id is fail!\n");
    return -1;
  }
  if (msg.type == BINDING_ERROR_RESPONSE) {
    // Codes 401 and 432 ask for credentials. The lasting effect is the flag: take_datagram does
    // not resend on an error answer, so the next scheduled request is the first to carry the
    // integrity attribute.
    if (msg.error_class == 4 && (msg.error_number == 1 || msg.error_number == 32)) {
      st.want_integrity = true;
      return 1;
    }
    if (msg.error_class == 4 && msg.error_number == 20) return 1;
    if (msg.error_class == 4) return -1;
    return 1;
  }
  // Once the server has asked for integrity, its own answers must carry it too. The password is
  // read from the file again, so the check uses the current one.
  if (st.want_integrity) {
    if (!msg.has_integrity) {
      LOG(LM_STUN, 1, "doesn't have msg integrity!\n");
      LOG(LM_STUN, 1, "check HMAC-SHA1 from binding response fail!\n");
      return -1;
    }
    stun_conf fresh;
    bool ok = get_stun_conf(&fresh) == 0;
    if (!ok) LOG(LM_STUN, 1, "get stun.conf vaule fail!\n");
    if (ok && strlen(fresh.stun_password) % 4 != 0) {
      LOG(LM_STUN, 1, "Password is not the moudle 4!\n");
      ok = false;
    }
    if (ok) {
      unsigned char mac[SHA1_DIGEST_SIZE];
      // The hash covers everything before the attribute, whose 4-byte header and 20-byte MAC make
      // up the last 24 bytes. has_integrity guarantees that the datagram is long enough for both
      // offsets.
      hmac_sha1(data, len - 24, fresh.stun_password, strlen(fresh.stun_password), mac);
      ok = equal_ct(mac, data + len - 20, SHA1_DIGEST_SIZE);
      LOG(LM_STUN, ok ? 4 : 1, ok ? "MessageIntegrity is SUCCESS!\n"
                                  : "MessageIntegrity is bad. Sending !\n");
    }
    memset(&fresh, 0, sizeof fresh);
    if (!ok) {
      LOG(LM_STUN, 1, "check HMAC-SHA1 from binding response fail!\n");
      return -1;
    }
  }
  if (!msg.has_mapped) {
    // Nothing learned: the answer still proves the binding is alive.
    return 0;
  }
  // If the server sees the very address and port the socket is bound to, there is no NAT in
  // between. The local address is in network order and is converted to match the message.
  bool same = msg.mapped_ip == ntohl(st.local.sin_addr.s_addr) &&
              msg.mapped_port == ntohs(st.local.sin_port);
  if (same) {
    LOG(LM_STUN, 4, "no mapping ip/port exist!\n");
    // With no NAT only a failure matters: a changed address is stored and reported, but causes no
    // resend.
    if (set_stun_value(st, msg.mapped_ip, msg.mapped_port, 0) < 0) {
      LOG(LM_STUN, 1, "set local ip/port to stun conf fail!\n");
      return -1;
    }
    LOG(LM_STUN, 4, "set local ip/port to stun conf success!\n");
    return 0;
  }
  LOG(LM_STUN, 4, "mapping exist!\n");
  int r = set_stun_value(st, msg.mapped_ip, msg.mapped_port, 1);
  if (r < 0) {
    LOG(LM_STUN, 1, "set extern ip/port fail!\n");
    return -1;
  }
  if (r == 0) {
    LOG(LM_STUN, 4, "set extern ip/port success!\n");
    return 0;
  }
  LOG(LM_STUN, 4, "set extern ip/port success and ip/port have changed!\n");
  // The next request built will carry BINDING-CHANGE, and the result 1 has it sent at once instead
  // of after the keepalive time.
  st.want_binding_change = true;
  return 1;
}

// Compares with the stored settings first, so an unchanged address costs neither a file write nor
// a report. The thread's copy is updated and the change reported only after the file was written.
int set_stun_value(stun_state &st, uint32_t ip, uint16_t port, int nat) {
  stun_conf cur;
  if (get_stun_conf(&cur) != 0) {
    LOG(LM_STUN, 1, "Get STUN info failed\n");
    return -1;
  }
  in_addr a{htonl(ip)};
  char ipt[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, ipt, sizeof ipt);
  // Sized like the stored field, so a text too long for it would be cut in the same way and still
  // compare equal.
  char text[sizeof cur.udp_conn_req_address];
  snprintf(text, sizeof text, "%s:%d", ipt, static_cast<int>(port));
  // `names` points into these strings, so they must live until report_changes has returned.
  std::string paths[2];
  const char *names[2];
  int count = 0;
  bool addr_changed = strcmp(text, cur.udp_conn_req_address) != 0;
  if (addr_changed) {
    LOG(LM_STUN, 4, "Connection requst ip/port value changed!\n");
    paths[count] = model_path(UDP_ADDR_PARAM);
    names[count] = paths[count].c_str();
    ++count;
  }
  if (cur.nat_detected != nat) {
    LOG(LM_STUN, 4, "Nat detected value changed!\n");
    paths[count] = model_path(NAT_PARAM);
    names[count] = paths[count].c_str();
    ++count;
  }
  if (count == 0) {
    memset(&cur, 0, sizeof cur);
    return 0;
  }
  // Written over what the file holds now, so settings changed since the start are kept.
  snprintf(cur.udp_conn_req_address, sizeof cur.udp_conn_req_address, "%s", text);
  cur.nat_detected = static_cast<uint16_t>(nat);
  int w = set_stun_conf(&cur);
  memset(&cur, 0, sizeof cur);
  if (w != 0) return -1;
  snprintf(st.conf.udp_conn_req_address, sizeof st.conf.udp_conn_req_address, "%s", text);
  st.conf.nat_detected = static_cast<uint16_t>(nat);
  report_changes(names, count);
  // A change of the NAT flag alone is stored and reported but returns 0, as the address in use is
  // still the same.
  return addr_changed ? 1 : 0;
}

namespace {

// What the receive step found.
enum recv_result { RECV_NOTHING, RECV_ANSWER, RECV_RESEND, RECV_FATAL };

// Receives one datagram and acts on it. Only an answer to the last request counts; anything
// else (garbage, a foreign ID, an error answer) is ignored here so no peer can make the
// client send faster than its own schedule.
recv_result take_datagram(int fd, stun_state &st) {
  // One byte more than is ever received, for the NUL that ends a text request.
  unsigned char buf[STUN_RECV_SIZE + 1];
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  ssize_t n = recvfrom(fd, buf, STUN_RECV_SIZE, 0, reinterpret_cast<sockaddr *>(&from), &flen);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) return RECV_NOTHING;
    LOG(LM_STUN, 1, "receive message error!\n");
    return RECV_FATAL;
  }
  size_t len = static_cast<size_t>(n);
  // Anything but the server's answers is what others send: its lines are limited.
  std::optional<outside_input> lines;
  if (from.sin_addr.s_addr != st.server.sin_addr.s_addr || from.sin_port != st.server.sin_port)
    lines.emplace(OS_DATAGRAM);
  stun_msg msg;
  if (parse_msg(buf, len, &msg) != 0) {
    LOG(LM_STUN, 1, "Parse msg error!\n");
    return RECV_NOTHING;
  }
  // Handled before the sender is compared with the STUN server, because connection requests come
  // from elsewhere. Whether one is valid is left to check_udp_request.
  if (msg.kind == 1) {
    buf[len] = '\0';
    if (check_udp_request(reinterpret_cast<const char *>(buf), len) == 0)
      LOG(LM_STUN, 4, "process udp connection request success!\n");
    else
      LOG(LM_STUN, 1, "process udp connection request fail!\n");
    return RECV_NOTHING;
  }
  // Answers come from the server the requests go to.
  if (from.sin_addr.s_addr != st.server.sin_addr.s_addr || from.sin_port != st.server.sin_port)
    return RECV_NOTHING;
  int r = handle_stun_response(st, msg, buf, len);
  if (r < 0) {
    LOG(LM_STUN, 1, "Handle stun message fail!\n");
    return RECV_NOTHING;
  }
  // An error answer does not end the wait and keeps the ID in force. What it changed in the state
  // takes effect with the next request.
  if (msg.type == BINDING_ERROR_RESPONSE) return RECV_NOTHING;
  // Answered: the ID is spent, so a duplicate is not taken twice.
  fresh_tid(st.tid);
  if (r == 1) {
    LOG(LM_STUN, 4, "handler stun response return 1, and need retransmit!\n");
    return RECV_RESEND;
  }
  LOG(LM_STUN, 4, "handler stun response return 0!\n");
  return RECV_ANSWER;
}

// Waits until `deadline_ms` for datagrams; returns early on an answer (or a fatal error).
recv_result wait_until(int fd, stun_state &st, long deadline_ms) {
  // The time left is worked out anew in each round, so datagrams that are ignored can't push the
  // deadline back.
  while (true) {
    long left = deadline_ms - now_ms();
    if (left <= 0) return RECV_NOTHING;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (rc < 0) {
      if (errno == EINTR) continue;
      LOG(LM_STUN, 1, "Select error!\n");
      return RECV_FATAL;
    }
    if (rc == 0) return RECV_NOTHING;
    recv_result r = take_datagram(fd, st);
    if (r != RECV_NOTHING) return r;
  }
}

// Returns only when no ID can be made, a send fails or the socket reports a fatal error; the
// caller then closes the socket.
void run_client(int fd, stun_state &st) {
  int resends_in_row = 0;
  while (true) {
    // A new ID for every request, retries included, so a late answer to an earlier request no
    // longer matches.
    if (!fresh_tid(st.tid)) {
      LOG(LM_STUN, 1, "No random transaction ID.\n");
      return;
    }
    unsigned char req[STUN_REQUEST_SIZE];
    size_t n = build_binding_request(st, req, sizeof req);
    if (sendto(fd, req, n, 0, reinterpret_cast<const sockaddr *>(&st.server), sizeof st.server) !=
        static_cast<ssize_t>(n)) {
      LOG(LM_STUN, 1, "send bing req msg error!\n");
      return;
    }
    long deadline = now_ms() + 1000L * stun_wait_seconds(st.conf.stun_response_wait);
    recv_result r = wait_until(fd, st, deadline);
    if (r == RECV_FATAL) return;
    if (r == RECV_NOTHING) {
      LOG(LM_STUN, 4, "No response from STUN Server!\n");
      resends_in_row = 0;
      // With a retry count of 3, the first four requests may go unanswered before the error event
      // and the pause. After the pause the count restarts at 1, so each later round has three
      // requests.
      if (st.unanswered < st.conf.stun_retry_count) {
        ++st.unanswered;
        continue;
      }
      stun_error_event();
      LOG(LM_STUN, 4, "wait to retry send message!\n");
      long end = now_ms() + 1000L * st.pause;
      // Datagrams (connection requests among them) are still served during the pause.
      while (now_ms() < end) {
        if (wait_until(fd, st, end) == RECV_FATAL) return;
      }
      st.pause = next_pause(st.pause);
      st.unanswered = 1;
      continue;
    }
    st.unanswered = 0;
    // One immediate resend (after a new binding) at most; a peer answering every request
    // with a new address must not start a loop.
    if (r == RECV_RESEND && resends_in_row == 0) {
      resends_in_row = 1;
      continue;
    }
    resends_in_row = 0;
    long keepalive_end = now_ms() + 1000L * stun_wait_seconds(st.conf.stun_min_keepalive);
    // wait_until returns early on an answer, so it is called again until the full keepalive time
    // has passed. Connection requests are served meanwhile.
    while (now_ms() < keepalive_end) {
      recv_result k = wait_until(fd, st, keepalive_end);
      if (k == RECV_FATAL) return;
    }
    LOG(LM_STUN, 4, "Time out need send request for keep alive.\n");
  }
}

}  // namespace

// The setup steps up to the bind end the thread on failure, with only a log line and no retry.
void *stun_client(void *) {
  stun_state st;
  if (get_stun_conf(&st.conf) != 0) {
    LOG(LM_STUN, 1, "Get STUN info failed\n");
    return nullptr;
  }
  if (st.conf.stun_enable != 1) {
    LOG(LM_STUN, 4, "STUN is disabled\n");
    return nullptr;
  }
  agent_conf conf;
  if (get_agent_conf(&conf) != 0) {
    LOG(LM_STUN, 1, "Get Agent info failed\n");
    return nullptr;
  }
  char ip[ACS_IP_SIZE], port[HTTP_PORT_SIZE], path[ACS_PATH_SIZE], host[256] = {};
  int scheme = 0, no_port = 0;
  int split = dev_get_acs_ip_path(conf.acs_url, host, sizeof host, ip, sizeof ip, port,
                                  sizeof port, path, sizeof path, &scheme, 1, &no_port);
  memset(&conf, 0, sizeof conf);
  if (split != 0) {
    LOG(LM_STUN, 1, "Get file server ip and name unsuccessfully\n");
    return nullptr;
  }
  // A configured server address is used with its own port; without one, the host and port from the
  // ACS URL are used.
  bool resolved = st.conf.stun_server_address[0] != '\0'
                      ? resolve(st.conf.stun_server_address, st.conf.stun_server_port, &st.server)
                      : resolve(host, atoi(port), &st.server);  // STUN is IPv4
  if (!resolved) {
    LOG(LM_STUN, 1, "get host error\n");
    return nullptr;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG(LM_STUN, 1, "Set socket error!\n");
    return nullptr;
  }
  // The port is checked before it is narrowed to 16 bits. Port 0 is refused as well, since the
  // kernel would then pick a port that st.local does not show, and the NAT comparison would fail.
  if (st.conf.stun_local_port < 1 || st.conf.stun_local_port > 65535 ||
      !local_address(st.server, &st.local.sin_addr)) {
    LOG(LM_STUN, 1, "No local address for the STUN client.\n");
    close(fd);
    return nullptr;
  }
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    LOG(LM_STUN, 1, "set port reuse fail!\n");
  st.local.sin_family = AF_INET;
  st.local.sin_port = htons(static_cast<uint16_t>(st.conf.stun_local_port));
  // Tries again every 3 seconds without limit, so a port that is in use for now only delays the
  // client.
  while (bind(fd, reinterpret_cast<sockaddr *>(&st.local), sizeof st.local) != 0) {
    LOG(LM_STUN, 1, "Bind STUN socket error!\n");
    sleep(3);
  }
  st.want_binding_change = false;
  st.want_integrity = false;
  st.unanswered = 0;
  st.pause = stun_wait_seconds(st.conf.stun_retry_wait);
  run_client(fd, st);
  close(fd);
  return nullptr;
}

// Starts the client as a detached thread, so nobody has to join it. A result of 0 means only that
// the thread was created: a disabled or badly configured client ends later, inside the thread.
int init_stun() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    LOG(LM_STUN, 1, "pthread_attr_init failed .\n");
    return -1;
  }
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    LOG(LM_STUN, 1, "pthread_attr_setdetachstate Failed.\n");
    pthread_attr_destroy(&attr);
    return -1;
  }
  pthread_t p_stun;
  int rc = pthread_create(&p_stun, &attr, stun_client, nullptr);
  // The attributes are needed only during the create call, so they are released before its result
  // is looked at, on every path.
  pthread_attr_destroy(&attr);
  if (rc == EAGAIN) {
    LOG(LM_STUN, 1, "pthread_create(p_stun) failed, show cause: ? too much thread numbers.\n");
    return -1;
  }
  if (rc == EINVAL) {
    LOG(LM_STUN, 1, "pthread_create(p_stun) failed, show cause: ? thread id illegality.\n");
    return -1;
  }
  if (rc != 0) {
    LOG(LM_STUN, 1, "pthread_create(p_stun) failed, show cause: ? unknown.\n");
    return -1;
  }
  LOG(LM_STUN, 4, "Init stun client successful\n");
  return 0;
}
