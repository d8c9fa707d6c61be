#include "gena.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "http.h"
#include "model.h"

namespace {
struct Slot {
  bool active = false;
  uint32_t sid = 0;
  uint16_t timeout = 0;
  uint32_t start = 0;
  uint32_t seq = 0;
  in_addr addr{};
  uint16_t port = 0;
  std::string path;
};

struct SubList {
  std::mutex lock;
  int count = 0;
  uint16_t generation = 0;
  uint16_t sequence = 0;
  Slot slots[GENA_SLOTS];
};

SubList Subscription[GENA_SERVICES + 1];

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

// The decimal SID number after "uuid:"; 0 when there is none.
uint32_t parse_sid(const std::string &v) {
  if (v.compare(0, 5, "uuid:") != 0) return 0;
  unsigned long n = 0;
  size_t i = 5, digits = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9' && digits < 10) {
    n = n * 10 + static_cast<unsigned long>(v[i] - '0');
    ++i;
    ++digits;
  }
  if (n > 0xFFFFFFFFul) return 0;
  return static_cast<uint32_t>(n);
}

std::string subscribe_answer(uint32_t sid, int timeout) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "HTTP/1.1 200 OK\r\nSERVER: %s\r\nConnection: close\r\nSID: uuid:%09lu\r\n"
                "TIMEOUT: Second-%d\r\nContent-Length: 0\r\n\r\n",
                ID_DESRCIPTION, static_cast<unsigned long>(sid), timeout);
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
    if (s.active && expired(s, now)) {
      s.active = false;
      --l.count;
    }
  ++l.generation;
  l.sequence = 0;
}

uint32_t next_sid(SubList &l, int service) {
  // Never hand out a number a live subscriber still holds.
  for (int tries = 0; tries < 70000; ++tries) {
    uint32_t sid = static_cast<uint32_t>(service) * 1000000u + l.generation * 1000u + l.sequence;
    ++l.sequence;
    bool used = false;
    for (const auto &s : l.slots)
      if (s.active && s.sid == sid) used = true;
    if (!used) return sid;
  }
  return 0;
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
    l.generation = 0;
    l.sequence = 0;
    for (auto &s : l.slots) s = Slot{};
  }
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

  if (mode == 1) {
    if (!find_header(req, "\r\nSID:", v)) return error_answer(412);
    uint32_t sid = parse_sid(v);
    if (sid == 0) return error_answer(412);
    std::lock_guard<std::mutex> g(l.lock);
    for (auto &s : l.slots)
      if (s.active && s.sid == sid) {
        s.active = false;
        --l.count;
        return "HTTP/1.1 200 OK\r\n\r\n";
      }
    return error_answer(412);
  }

  if (find_header(req, "\r\nSID:", v)) {
    if (req.find("\r\nNT:") != std::string::npos || req.find("\r\nCALLBACK:") != std::string::npos ||
        req.find("\r\nCallback:") != std::string::npos)
      return error_answer(400);
    uint32_t sid = parse_sid(v);
    if (sid == 0) return error_answer(412);
    std::lock_guard<std::mutex> g(l.lock);
    for (auto &s : l.slots)
      if (s.active && s.sid == sid) {
        if (expired(s, now)) {
          s.active = false;
          --l.count;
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

  std::lock_guard<std::mutex> g(l.lock);
  int free_slot = -1;
  for (int i = 0; i < GENA_SLOTS && free_slot < 0; ++i)
    if (!l.slots[i].active) free_slot = i;
  if (free_slot < 0) {
    purge(l, now);
    for (int i = 0; i < GENA_SLOTS && free_slot < 0; ++i)
      if (!l.slots[i].active) free_slot = i;
  }
  if (free_slot < 0) return error_answer(506);
  uint32_t sid = next_sid(l, svc);
  if (sid == 0) return error_answer(506);
  Slot &s = l.slots[free_slot];
  s.active = true;
  s.sid = sid;
  s.seq = 0;
  s.start = now;
  s.timeout = static_cast<uint16_t>(requested_timeout(req));
  s.addr = addr;
  s.port = port;
  s.path = path;
  ++l.count;
  if (pending) {
    pending->service = svc;
    pending->slot = free_slot;
  }
  return subscribe_answer(sid, s.timeout);
}

void gena_main(int fd, const std::string &req, int mode, in_addr peer, PendingEvent *pending) {
  send_all(fd, gena_answer(req, mode, peer, pending));
}

void send_event(int service, int slot, bool initial) {
  if (service < 1 || service > GENA_SERVICES || slot < 0 || slot >= GENA_SLOTS) return;
  SubList &l = Subscription[service];
  Slot copy;
  uint32_t seq = 0;
  {
    std::lock_guard<std::mutex> g(l.lock);
    Slot &s = l.slots[slot];
    if (!s.active) return;
    if (!initial && expired(s, get_current_time())) {
      s.active = false;
      --l.count;
      return;
    }
    seq = s.seq++;
    copy = s;
  }
  std::string body = "<?xml version=\"1.0\"?>\r\n<e:propertyset xmlns:e=\"urn:schemas-upnp-org:"
                     "event-1-0\" xmlns:s=\"" +
                     event_namespace(service) + "\">" + property_set(service) +
                     "</e:propertyset>\r\n";
  const auto *ip = reinterpret_cast<const unsigned char *>(&copy.addr.s_addr);
  char head[512];
  std::snprintf(head, sizeof head,
                "NOTIFY %s HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:%09lu"
                "\r\nSEQ: %lu\r\nContent-Type: text/xml\r\nHOST: %d.%d.%d.%d:%d\r\n"
                "Content-Length: %d\r\nConnection: close\r\n\r\n",
                copy.path.c_str(), static_cast<unsigned long>(copy.sid),
                static_cast<unsigned long>(seq), ip[0], ip[1], ip[2], ip[3], copy.port,
                static_cast<int>(body.size()));
  std::string msg = head + body;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A subscriber that does not take the event in time loses it.
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  in_addr lan{};
  if (get_if_addr(LAN_IF, &lan) == 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = lan;
    bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = copy.addr;
  to.sin_port = htons(copy.port);
  if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) send_all(fd, msg);
  close(fd);
}

void eventing_handler(int service) {
  if (service != 3) return;
  std::vector<int> targets;
  {
    SubList &l = Subscription[3];
    std::lock_guard<std::mutex> g(l.lock);
    uint32_t now = get_current_time();
    for (int i = 0; i < GENA_SLOTS && l.count > 0; ++i) {
      Slot &s = l.slots[i];
      if (!s.active) continue;
      if (expired(s, now)) {
        s.active = false;
        --l.count;
      } else {
        targets.push_back(i);
      }
    }
  }
  for (int i : targets) send_event(3, i, false);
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
