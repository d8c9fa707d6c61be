#include "gena.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <strings.h>
#include <thread>
#include <vector>

#include "http.h"
#include "model.h"

namespace {
using steady = std::chrono::steady_clock;

// The subscriber must have its SID before the first NOTIFY arrives: the initial event waits
// this long after the SUBSCRIBE answer.
constexpr auto INITIAL_EVENT_DELAY = std::chrono::milliseconds(200);
// Deliveries in progress at once, across all subscribers (each holds one socket).
constexpr size_t MAX_IN_FLIGHT = 128;

struct Slot {
  bool active = false;
  std::string sid;
  uint16_t timeout = 0;
  uint32_t start = 0;
  uint32_t seq = 0;  // SEQ of the next event queued
  in_addr owner{};   // where the subscription came from
  in_addr addr{};
  uint16_t port = 0;
  std::string path;
  // Delivery state: SEQs waiting in order, whether one is on its way, and until when the
  // queue is held (the initial event waits for the SUBSCRIBE answer).
  std::deque<uint32_t> queue;
  bool busy = false;
  steady::time_point hold{};
  uint64_t incarnation = 0;  // tells a reused slot from the one a delivery was made for
};

struct SubList {
  std::mutex lock;
  int count = 0;
  Slot slots[GENA_SLOTS];
  // Numbers the subscriptions made in this list; a plain counter under the lock, as 64-bit
  // atomics need libatomic on 32-bit MIPS.
  uint64_t incarnations = 0;
};

SubList Subscription[GENA_SERVICES + 1];
std::atomic<int> wake_fd{-1};  // the delivery thread's eventfd, once it runs

void wake_delivery() {
  int fd = wake_fd.load();
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;  // a full counter wakes the thread just as well
}

void drop(SubList &l, Slot &s) {
  s.active = false;
  s.queue.clear();
  s.sid.clear();
  s.incarnation = 0;
  --l.count;
}

const char *const event_prefix[GENA_SERVICES + 1] = {"",     "Laye", "WANC", "WANI", "MSS1",
                                                     "MSS2", "MRS1", "MRS2", "MRS3"};

bool expired(const Slot &s, uint32_t now) { return (now - s.start) / 10 > s.timeout; }

std::string error_answer(int code) {
  char buf[128];
  const char *t = upnp_err_text(code);
  std::snprintf(buf, sizeof buf, "HTTP/1.1 %d %s\r\n\r\n", code, t ? t : "");
  return buf;
}

// Value of a header given with its leading "\r\n" and colon; one optional space skipped.
bool find_header(const std::string &req, const char *name, std::string &value) {
  size_t p = req.find(name);
  if (p == std::string::npos) return false;
  p += std::strlen(name);
  if (p < req.size() && req[p] == ' ') ++p;
  size_t e = req.find("\r\n", p);
  if (e == std::string::npos) e = req.size();
  value = req.substr(p, e - p);
  return true;
}

// The timeout a request asks for: the number after "econd-", at most 1800; 1800 otherwise
// ("Second-infinite" included).
int requested_timeout(const std::string &req) {
  std::string v;
  if (!find_header(req, "\r\nTimeout:", v) && !find_header(req, "\r\nTIMEOUT:", v))
    return GENA_MAX_TIMEOUT;
  size_t p = v.find("econd-");
  if (p == std::string::npos) return GENA_MAX_TIMEOUT;
  p += 6;
  long n = 0;
  size_t digits = 0;
  while (p < v.size() && v[p] >= '0' && v[p] <= '9') {
    if (n <= GENA_MAX_TIMEOUT) n = n * 10 + (v[p] - '0');
    ++p;
    ++digits;
  }
  if (digits == 0 || n <= 0 || n > GENA_MAX_TIMEOUT) return GENA_MAX_TIMEOUT;
  return static_cast<int>(n);
}

// The SID a renewal or cancellation names: "uuid:" and 36 characters, else empty.
std::string parse_sid(const std::string &v) {
  std::string sid = v;
  while (!sid.empty() && (sid.back() == ' ' || sid.back() == '\t')) sid.pop_back();
  if (sid.size() != GENA_SID_LEN || strncasecmp(sid.c_str(), "uuid:", 5) != 0) return "";
  return sid;
}

bool same_sid(const std::string &a, const std::string &b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string subscribe_answer(const std::string &sid, int timeout) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "HTTP/1.1 200 OK\r\nSERVER: %s\r\nConnection: close\r\nSID: %s\r\n"
                "TIMEOUT: Second-%d\r\nContent-Length: 0\r\n\r\n",
                ID_DESRCIPTION, sid.c_str(), timeout);
  return buf;
}

// Parses "<http://host[:port][/path]>": the host must be an IPv4 literal.
bool parse_callback(const std::string &value, in_addr &addr, uint16_t &port, std::string &path) {
  if (value.compare(0, 8, "<http://") != 0) return false;
  std::string rest = value.substr(8);
  size_t gt = rest.find('>');
  if (gt == std::string::npos) return false;
  rest.resize(gt);
  size_t slash = rest.find('/');
  std::string hostport = slash == std::string::npos ? rest : rest.substr(0, slash);
  path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (path.size() > 249) return false;
  for (char c : path)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  size_t colon = hostport.find(':');
  std::string host = colon == std::string::npos ? hostport : hostport.substr(0, colon);
  port = 80;
  if (colon != std::string::npos) {
    std::string p = hostport.substr(colon + 1);
    if (p.empty() || p.size() > 5) return false;
    long n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
    port = static_cast<uint16_t>(n);
  }
  return inet_pton(AF_INET, host.c_str(), &addr) == 1;
}

void purge(SubList &l, uint32_t now) {
  for (auto &s : l.slots)
    if (s.active && expired(s, now)) drop(l, s);
}

// Queues the next event of a live slot; a subscriber whose queue is full is dropped (a
// publisher may cancel a subscription it cannot deliver to).
void queue_event(SubList &l, Slot &s) {
  if (s.queue.size() >= static_cast<size_t>(GENA_QUEUE_MAX)) {
    drop(l, s);
    return;
  }
  s.queue.push_back(s.seq++);
}

std::string property_set(int service) {
  switch (service) {
    case 1:
      return "<e:property><s:DefaultConnectionService xmlns:dt=\"urn:schemas-microsoft-com:"
             "datatypes\" dt:dt=\"string\">WANIPConnection</s:DefaultConnectionService>"
             "</e:property>";
    case 2:
      return "<e:property><s:PhysicalLinkStatus xmlns:dt=\"urn:schemas-microsoft-com:datatypes\""
             " dt:dt=\"string\">Up</s:PhysicalLinkStatus></e:property>";
    case 4:
      return "<e:property>   <SourceProtocolInfo>http-get:*:*:*,rtsp-rtp-udp:*:MPV:*,rtsp-rtp-"
             "udp:*:MPA:*,rtsp-rtp-udp:*:video/avi:*,rtsp-rtp-udp:*:JPEG:*</SourceProtocolInfo>"
             "</e:property><e:property>   <SinkProtocolInfo></SinkProtocolInfo></e:property>"
             "<e:property>   <CurrentConnectionIDs>0</CurrentConnectionIDs></e:property>";
    case 5:
      return "<e:property>   <TransferIDs></TransferIDs></e:property><e:property>   "
             "<ContainerUpdateIDs></ContainerUpdateIDs></e:property><e:property>   "
             "<SystemUpdateIDs>0</SystemUpdateIDs></e:property>";
    case 6:
      return "<e:property><LastChange>&lt;Event xmlns = &quot;urn:schemas-upnp-org:metadata-1-0/"
             "AVT/&quot;/&gt;</LastChange></e:property>";
    case 7:
      return "<e:property>   <SourceProtocolInfo></SourceProtocolInfo></e:property><e:property>"
             "   <SinkProtocolInfo>http-get:*:video/mpeg:*,http-get:*:audio/mpeg:*,rtsp-rtp-udp:*"
             ":MPV:*,rtsp-rtp-udp:*:MPA:*</SinkProtocolInfo></e:property><e:property>   "
             "<CurrentConnectionIDs>0</CurrentConnectionIDs></e:property>";
    default:
      return "";
  }
}

// The service type named in a property set: the subscribed service's own where the model
// has one.
std::string event_namespace(int service) {
  static const char *const names[GENA_SERVICES + 1] = {
      "", "Layer3Forwarding", "WANCommonInterfaceConfig", "WANIPConnection", "", "", "", "", ""};
  if (names[service][0]) return std::string("urn:dslforum-org:service:") + names[service] + ":1";
  return "urn:schemas-upnp-org:event-1-0";
}
}  // namespace

void init_UPnP() { gena_reset(); }

void gena_reset() {
  for (auto &l : Subscription) {
    std::lock_guard<std::mutex> g(l.lock);
    l.count = 0;
    for (auto &s : l.slots) s = Slot{};
  }
}

std::string gena_new_sid() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof b) {
    // Kernels without getrandom(2).
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    got = 0;
    while (got < sizeof b) {
      ssize_t n = read(fd, b + got, sizeof b - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < sizeof b) return "";
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char out[GENA_SID_LEN + 1];
  std::snprintf(out, sizeof out,
                "uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return out;
}

int gena_service_of(const char *path4) {
  for (int i = 1; i <= GENA_SERVICES; ++i)
    if (std::strncmp(path4, event_prefix[i], 4) == 0) return i;
  return 0;
}

std::string gena_answer(const std::string &req, int mode, in_addr peer, PendingEvent *pending) {
  const char *method = mode == 0 ? "SUBSCRIBE" : "UNSUBSCRIBE";
  size_t off = mode == 0 ? 11 : 13;
  if (req.compare(0, std::strlen(method), method) != 0 || req.size() < off + 4)
    return error_answer(503);
  int svc = gena_service_of(req.c_str() + off);
  if (svc == 0) return error_answer(503);
  SubList &l = Subscription[svc];
  uint32_t now = get_current_time();
  std::string v;

  // Renewal and cancellation: only the host that subscribed may touch its subscription; to
  // anyone else the SID is as unknown as one never handed out.
  if (mode == 1) {
    if (!find_header(req, "\r\nSID:", v)) return error_answer(412);
    std::string sid = parse_sid(v);
    if (sid.empty()) return error_answer(412);
    std::lock_guard<std::mutex> g(l.lock);
    for (auto &s : l.slots)
      if (s.active && same_sid(s.sid, sid) && s.owner.s_addr == peer.s_addr) {
        drop(l, s);
        return "HTTP/1.1 200 OK\r\n\r\n";
      }
    return error_answer(412);
  }

  if (find_header(req, "\r\nSID:", v)) {
    if (req.find("\r\nNT:") != std::string::npos || req.find("\r\nCALLBACK:") != std::string::npos ||
        req.find("\r\nCallback:") != std::string::npos)
      return error_answer(400);
    std::string sid = parse_sid(v);
    if (sid.empty()) return error_answer(412);
    std::lock_guard<std::mutex> g(l.lock);
    for (auto &s : l.slots)
      if (s.active && same_sid(s.sid, sid) && s.owner.s_addr == peer.s_addr) {
        if (expired(s, now)) {
          drop(l, s);
          return error_answer(412);
        }
        s.start = now;
        s.timeout = static_cast<uint16_t>(requested_timeout(req));
        return subscribe_answer(s.sid, s.timeout);
      }
    return error_answer(412);
  }

  if (!find_header(req, "\r\nNT:", v) || v.compare(0, 10, "upnp:event") != 0)
    return error_answer(412);
  std::string cb;
  if (!find_header(req, "\r\nCALLBACK:", cb) && !find_header(req, "\r\nCallback:", cb))
    return error_answer(412);
  in_addr addr{};
  uint16_t port = 0;
  std::string path;
  if (!parse_callback(cb, addr, port, path)) return error_answer(412);
  // Events go only to the subscriber itself: a callback elsewhere would make the gateway
  // send traffic for anyone who asks.
  if (addr.s_addr != peer.s_addr) return error_answer(412);
  std::string sid = gena_new_sid();
  if (sid.empty()) return error_answer(506);

  std::lock_guard<std::mutex> g(l.lock);
  int free_slot = -1, own = 0;
  for (int i = 0; i < GENA_SLOTS; ++i) {
    const Slot &s = l.slots[i];
    if (!s.active) {
      if (free_slot < 0) free_slot = i;
    } else if (s.owner.s_addr == peer.s_addr && !expired(s, now)) {
      ++own;
    }
  }
  if (own >= GENA_PER_SOURCE) return error_answer(506);
  if (free_slot < 0) {
    purge(l, now);
    for (int i = 0; i < GENA_SLOTS && free_slot < 0; ++i)
      if (!l.slots[i].active) free_slot = i;
  }
  if (free_slot < 0) return error_answer(506);
  for (const auto &s : l.slots)
    if (s.active && same_sid(s.sid, sid)) return error_answer(506);  // 2^-122: never, in practice
  Slot &s = l.slots[free_slot];
  s = Slot{};
  s.active = true;
  s.sid = sid;
  s.start = now;
  s.timeout = static_cast<uint16_t>(requested_timeout(req));
  s.owner = peer;
  s.addr = addr;
  s.port = port;
  s.path = path;
  s.incarnation = ++l.incarnations;
  ++l.count;
  if (pending) {
    // The initial event takes SEQ 0 now, so no change event can overtake it, but waits until
    // the caller has sent this answer.
    s.hold = steady::time_point::max();
    queue_event(l, s);
    pending->service = svc;
    pending->slot = free_slot;
    pending->incarnation = s.incarnation;
  }
  return subscribe_answer(sid, s.timeout);
}

void gena_main(int fd, const std::string &req, int mode, in_addr peer, PendingEvent *pending) {
  send_all(fd, gena_answer(req, mode, peer, pending));
}

void gena_release(const PendingEvent &pending) {
  if (pending.service < 1 || pending.service > GENA_SERVICES || pending.slot < 0 ||
      pending.slot >= GENA_SLOTS)
    return;
  SubList &l = Subscription[pending.service];
  {
    std::lock_guard<std::mutex> g(l.lock);
    Slot &s = l.slots[pending.slot];
    if (!s.active || s.incarnation != pending.incarnation) return;
    s.hold = steady::now() + INITIAL_EVENT_DELAY;
  }
  wake_delivery();
}

void send_event(int service, int slot, bool initial) {
  if (service < 1 || service > GENA_SERVICES || slot < 0 || slot >= GENA_SLOTS) return;
  SubList &l = Subscription[service];
  {
    std::lock_guard<std::mutex> g(l.lock);
    Slot &s = l.slots[slot];
    if (!s.active) return;
    if (!initial && expired(s, get_current_time())) {
      drop(l, s);
      return;
    }
    queue_event(l, s);
  }
  wake_delivery();
}

void eventing_handler(int service) {
  if (service != 3) return;
  {
    SubList &l = Subscription[3];
    std::lock_guard<std::mutex> g(l.lock);
    uint32_t now = get_current_time();
    for (int i = 0; i < GENA_SLOTS && l.count > 0; ++i) {
      Slot &s = l.slots[i];
      if (!s.active) continue;
      if (expired(s, now)) drop(l, s);
      else queue_event(l, s);
    }
  }
  wake_delivery();
}

void process_eventing(int interval_seconds) {
  if (interval_seconds < 1) interval_seconds = 1;
  in_addr last{};
  bool have = get_if_addr(WAN_IF, &last) == 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(interval_seconds));
    in_addr cur{};
    bool now_have = get_if_addr(WAN_IF, &cur) == 0;
    if (now_have != have || (now_have && cur.s_addr != last.s_addr)) {
      eventing_handler(3);
      last = cur;
      have = now_have;
    }
  }
}

namespace {
// One NOTIFY on its way: a non-blocking socket, the message and how much of it has gone.
struct Delivery {
  int fd = -1;
  int service = 0;
  int slot = 0;
  uint64_t incarnation = 0;
  bool connected = false;
  std::string msg;
  size_t sent = 0;
  steady::time_point deadline;
};

std::string notify_message(int service, const Slot &s, uint32_t seq) {
  std::string body = "<?xml version=\"1.0\"?>\r\n<e:propertyset xmlns:e=\"urn:schemas-upnp-org:"
                     "event-1-0\" xmlns:s=\"" +
                     event_namespace(service) + "\">" + property_set(service) +
                     "</e:propertyset>\r\n";
  const auto *ip = reinterpret_cast<const unsigned char *>(&s.addr.s_addr);
  char head[512];
  std::snprintf(head, sizeof head,
                "NOTIFY %s HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: %s"
                "\r\nSEQ: %lu\r\nContent-Type: text/xml\r\nHOST: %d.%d.%d.%d:%d\r\n"
                "Content-Length: %d\r\nConnection: close\r\n\r\n",
                s.path.c_str(), s.sid.c_str(), static_cast<unsigned long>(seq), ip[0], ip[1],
                ip[2], ip[3], s.port, static_cast<int>(body.size()));
  return head + body;
}

// The slot may take its next event; a lost event is not retried.
void finish(const Delivery &d) {
  if (d.fd >= 0) close(d.fd);
  SubList &l = Subscription[d.service];
  std::lock_guard<std::mutex> g(l.lock);
  Slot &s = l.slots[d.slot];
  if (s.incarnation == d.incarnation) s.busy = false;
}

// Opens a connection towards the subscriber; false when that failed at once.
bool open_delivery(Delivery &d, in_addr to_addr, uint16_t port, const in_addr *lan) {
  d.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (d.fd < 0) return false;
  int one = 1;
  setsockopt(d.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (lan) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = *lan;
    bind(d.fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = to_addr;
  to.sin_port = htons(port);
  if (connect(d.fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
    d.connected = true;
    return true;
  }
  return errno == EINPROGRESS;
}

// Takes the first queued event of every idle, released subscriber, up to the in-flight bound.
// Returns the earliest time a held queue is released, for the poll timeout.
steady::time_point start_ready(std::vector<Delivery> &flight) {
  steady::time_point now = steady::now(), next = steady::time_point::max();
  struct Start {
    Delivery d;
    in_addr addr;
    uint16_t port;
  };
  std::vector<Start> starts;
  // At the bound, the rest waits for a delivery to end, which the poll reports.
  for (int svc = 1; svc <= GENA_SERVICES && flight.size() + starts.size() < MAX_IN_FLIGHT; ++svc) {
    SubList &l = Subscription[svc];
    std::lock_guard<std::mutex> g(l.lock);
    for (int i = 0; i < GENA_SLOTS && flight.size() + starts.size() < MAX_IN_FLIGHT; ++i) {
      Slot &s = l.slots[i];
      if (!s.active || s.busy || s.queue.empty()) continue;
      if (s.hold > now) {
        if (s.hold < next) next = s.hold;
        continue;
      }
      Start st{};
      st.d.service = svc;
      st.d.slot = i;
      st.d.incarnation = s.incarnation;
      st.d.msg = notify_message(svc, s, s.queue.front());
      st.d.deadline = now + std::chrono::milliseconds(GENA_DELIVERY_MS);
      st.addr = s.addr;
      st.port = s.port;
      s.queue.pop_front();
      s.busy = true;
      starts.push_back(std::move(st));
    }
  }
  if (starts.empty()) return next;
  in_addr lan{};
  bool have_lan = get_if_addr(LAN_IF, &lan) == 0;
  for (auto &st : starts) {
    if (open_delivery(st.d, st.addr, st.port, have_lan ? &lan : nullptr))
      flight.push_back(std::move(st.d));
    else
      finish(st.d);
  }
  return next;
}

// Moves one delivery on after poll reported its socket; true when it is over.
bool advance(Delivery &d) {
  if (!d.connected) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(d.fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) return true;
    d.connected = true;
  }
  while (d.sent < d.msg.size()) {
    ssize_t n = send(d.fd, d.msg.data() + d.sent, d.msg.size() - d.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;
    d.sent += static_cast<size_t>(n);
  }
  return true;
}

[[noreturn]] void delivery_loop() {
  std::vector<Delivery> flight;
  std::vector<pollfd> fds;
  for (;;) {
    steady::time_point next = start_ready(flight);
    for (const auto &d : flight)
      if (d.deadline < next) next = d.deadline;
    int timeout = 1000;
    if (next != steady::time_point::max()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - steady::now()).count();
      timeout = ms < 0 ? 0 : ms > 1000 ? 1000 : static_cast<int>(ms) + 1;
    }
    fds.assign(1, pollfd{wake_fd.load(), POLLIN, 0});
    for (const auto &d : flight) fds.push_back(pollfd{d.fd, POLLOUT, 0});
    int rc = poll(fds.data(), fds.size(), timeout);
    if (rc < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (rc > 0 && (fds[0].revents & POLLIN)) {
      uint64_t v;
      ssize_t n = read(fds[0].fd, &v, sizeof v);
      (void)n;
    }
    steady::time_point now = steady::now();
    std::vector<Delivery> still;
    still.reserve(flight.size());
    for (size_t i = 0; i < flight.size(); ++i) {
      Delivery &d = flight[i];
      bool over = false;
      if (rc > 0 && fds[i + 1].revents) over = advance(d);
      if (!over && now >= d.deadline) over = true;  // the subscriber did not take it in time
      if (over) finish(d);
      else still.push_back(std::move(d));
    }
    flight.swap(still);
  }
}

void *delivery_main(void *) {
  delivery_loop();
}
}  // namespace

bool gena_start_delivery() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return;
    wake_fd.store(fd);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setstacksize(&attr, 0x100000);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    started = pthread_create(&t, &attr, delivery_main, nullptr) == 0;
    pthread_attr_destroy(&attr);
  });
  return started;
}
