/*
 * Announces the gateway's UPnP devices by multicast and answers search requests from the LAN.
 * upnp_thread runs the whole exchange: it receives datagrams, drops those from outside the LAN,
 * has the rest parsed and their replies built, and queues the replies until they are due. The same
 * loop repeats the alive burst and, once upnp_stop is set, says byebye and ends the process.
 * Parsing and message building work only on a snapshot of the advertised entries passed to them,
 * separate from the sockets.
 */
#include "ssdp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "store.h"

std::atomic<bool> upnp_stop{false};

namespace {
// Searches by length, so a NUL byte inside a datagram does not cut the search short.
const char *find_in(const char *hay, size_t len, const char *needle) {
  size_t n = std::strlen(needle);
  if (n > len) return nullptr;
  const void *p = memmem(hay, len, needle, n);
  return static_cast<const char *>(p);
}

// The position may equal the end of the data, which gives an empty text; it must not lie beyond
// it.
std::string line_after(const char *data, size_t len, const char *at) {
  const char *end = data + len;
  const char *e = at;
  while (e < end && *e != '\r' && *e != '\n') ++e;
  return std::string(at, static_cast<size_t>(e - at));
}

std::string location_tail(in_addr lan) {
  const auto *ip = reinterpret_cast<const unsigned char *>(&lan.s_addr);
  char buf[128];
  std::snprintf(buf, sizeof buf, "http://%d.%d.%d.%d:%d%s", ip[0], ip[1], ip[2], ip[3], HTTP_PORT,
                ID_SERVER);
  return buf;
}
}  // namespace

// The result keeps kind NONE, which callers take as no answer, unless the start line, MAN, MX and
// ST are all there and ST names something advertised.
SearchMatch ssdp_parse_search(const char *data, size_t len, const std::vector<AdvEntry> &adv) {
  SearchMatch m;
  static const char start[] = "M-SEARCH * HTTP/1.1\r\n";
  if (len < sizeof start - 1 || std::memcmp(data, start, sizeof start - 1) != 0) return m;
  if (!find_in(data, len, "\r\nMAN:") && !find_in(data, len, "\r\nMan:")) return m;
  // The line break in front ties the name to the start of a line, so "MX:" in the middle of
  // another header is not taken. It is also why the value starts 5 bytes on.
  const char *mx = find_in(data, len, "\r\nMX:");
  const char *st = find_in(data, len, "\r\nST:");
  if (!mx || !st) return m;
  const char *ext = find_in(data, len, "\r\nExt:");
  if (!ext) ext = find_in(data, len, "\r\nEXT:");

  std::string mxv = line_after(data, len, mx + 5);
  size_t i = 0;
  while (i < mxv.size() && mxv[i] == ' ') ++i;
  long n = 0;
  size_t digits = 0;
  while (i < mxv.size() && mxv[i] >= '0' && mxv[i] <= '9') {
    // Stops adding digits once the limit is passed, so a very long number cannot overflow; the
    // remaining digits are still consumed.
    if (n <= SSDP_MAX_MX) n = n * 10 + (mxv[i] - '0');
    ++i;
    ++digits;
  }
  // A missing number or a zero makes the whole search invalid, while a value above the limit is
  // only lowered to it.
  if (digits == 0 || n <= 0) return m;
  m.mx = n > SSDP_MAX_MX ? SSDP_MAX_MX : static_cast<int>(n);

  std::string stv = line_after(data, len, st + 5);
  if (stv.find("ssdp:all") != std::string::npos) {
    m.kind = SearchKind::ALL;
  } else if (stv.find("upnp:rootdevice") != std::string::npos) {
    m.kind = SearchKind::ROOT;
    // Looks from the Ext header to the end of the datagram, not just on that line.
    if (ext && find_in(ext, static_cast<size_t>(data + len - ext), "Kerv"))
      m.kind = SearchKind::ROOT_EXT;
  } else {
    // The first entry that matches wins, with its service type tried before its device type and
    // UDN. An empty UDN is left out because find() reports an empty text as present everywhere.
    for (size_t e = 0; e < adv.size(); ++e) {
      if (stv.find(adv[e].servtype) != std::string::npos) m.kind = SearchKind::SERVICE;
      else if (stv.find(adv[e].devtype) != std::string::npos) m.kind = SearchKind::DEVICE;
      else if (!adv[e].udn.empty() && stv.find(adv[e].udn) != std::string::npos)
        m.kind = SearchKind::UUID;
      if (m.kind != SearchKind::NONE) {
        m.entry = static_cast<int>(e);
        break;
      }
    }
  }
  return m;
}

// Gives one root message and three per entry, so two entries make 7. The first entry must be the
// root device, since its UDN goes into the root message.
std::vector<std::string> ssdp_burst_messages(const char *nts, in_addr lan,
                                             const std::vector<AdvEntry> &adv) {
  std::vector<std::string> out;
  if (adv.empty()) return out;
  std::string loc = location_tail(lan);
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=%d\r\n"
                "LOCATION: %s\r\nNT: upnp:rootdevice\r\nNTS: ssdp:%s\r\nSERVER: %s\r\n"
                "USN: %s::upnp:rootdevice\r\n\r\n",
                SSDP_MAX_AGE, loc.c_str(), nts, ID_DESRCIPTION, adv[0].udn.c_str());
  out.push_back(buf);
  auto one = [&](const std::string &nt, const std::string &usn) {
    std::snprintf(buf, sizeof buf,
                  "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=%d\r\n"
                  "LOCATION: %s\r\nNTS: ssdp:%s\r\nNT: %s\r\nSERVER: %s\r\nUSN: %s\r\n\r\n",
                  SSDP_MAX_AGE, loc.c_str(), nts, nt.c_str(), ID_DESRCIPTION, usn.c_str());
    out.push_back(buf);
  };
  for (const auto &e : adv) {
    one(e.udn, e.udn);
    one(e.devtype, e.udn + "::" + e.devtype);
    one(e.servtype, e.udn + "::" + e.servtype);
  }
  return out;
}

// A search for everything gets the root reply plus three per entry; other kinds get a single
// reply.
std::vector<std::string> ssdp_reply_messages(const SearchMatch &m, in_addr lan,
                                             const std::vector<AdvEntry> &adv,
                                             const std::string &product) {
  std::vector<std::string> out;
  if (adv.empty() || m.kind == SearchKind::NONE) return out;
  std::string loc = location_tail(lan);
  auto reply = [&](SearchKind k, size_t e) {
    std::string part;
    const AdvEntry &a = adv[e];
    switch (k) {
      case SearchKind::ROOT:
      case SearchKind::ROOT_EXT:
        part = "ST:upnp:rootdevice\r\nUSN:" + adv[0].udn + "::upnp:rootdevice\r\n";
        break;
      case SearchKind::UUID: part = "ST:" + a.udn + "\r\nUSN:" + a.udn + "\r\n"; break;
      case SearchKind::DEVICE:
        part = "ST:" + a.devtype + "\r\nUSN:" + a.udn + "::" + a.devtype + "\r\n";
        break;
      case SearchKind::SERVICE:
        part = "ST:" + a.servtype + "\r\nUSN:" + a.udn + "::" + a.servtype + "\r\n";
        break;
      default: return;
    }
    std::string msg = "HTTP/1.1 200 OK\r\n" + part + "Location:" + loc +
                      "\r\nCache-Control:max-age=" + std::to_string(SSDP_MAX_AGE) +
                      "\r\nServer:" + ID_DESRCIPTION + "\r\n";
    if (k == SearchKind::ROOT_EXT) msg += "Ext:Kerv-R:" + product + "-P:80\r\n\r\n\r\n";
    else msg += "Ext:\r\n\r\n";
    out.push_back(msg);
  };
  if (m.kind == SearchKind::ALL) {
    reply(SearchKind::ROOT, 0);
    for (size_t e = 0; e < adv.size(); ++e) {
      reply(SearchKind::UUID, e);
      reply(SearchKind::DEVICE, e);
      reply(SearchKind::SERVICE, e);
    }
  } else {
    // An index outside the list falls back to entry 0. A negative one becomes a huge number in the
    // cast and is caught by the same test.
    reply(m.kind, static_cast<size_t>(m.entry) < adv.size() ? static_cast<size_t>(m.entry) : 0);
  }
  return out;
}

// Uses a socket of its own for each burst, bound to a port the system picks. True means the socket
// was set up and the messages were handed over, not that they arrived.
bool ssdp_notify(const char *nts, in_addr lan) {
  std::vector<AdvEntry> adv = adv_snapshot();
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  int ttl = SSDP_TTL;
  // Lets listeners on the gateway itself hear the burst too; upnp_thread skips datagrams that
  // carry its own LAN address.
  unsigned char loop = 1;
  // A failing step skips this burst; the next period tries again.
  if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) < 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lan, sizeof lan) < 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0) {
    close(fd);
    return false;
  }
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &dest.sin_addr);
  for (const auto &msg : ssdp_burst_messages(nts, lan, adv))
    sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&dest), sizeof dest);
  close(fd);
  return true;
}

bool ssdp_source_allowed(in_addr src, in_addr lan, in_addr mask) {
  uint32_t s = ntohl(src.s_addr), l = ntohl(lan.s_addr), m = ntohl(mask.s_addr);
  if ((s & 0xFFFF0000u) == 0xA9FE0000u) return true;  // 169.254.0.0/16
  return m != 0 && (s & m) == (l & m);
}

void upnp_term(int) { upnp_stop.store(true); }

// Blocks the caller for a second between the two bursts, and answers 1 without sending when the
// LAN has no address.
int rejoin_upnp() {
  in_addr lan{};
  if (get_if_addr(LAN_IF, &lan) != 0) return 1;
  ssdp_notify("byebye", lan);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ssdp_notify("alive", lan);
  return 0;
}

namespace {
// A finished reply waiting for its time. The texts are built on receipt, so later changes to the
// advertised entries do not alter them.
struct Scheduled {
  std::chrono::steady_clock::time_point due;
  sockaddr_in to;
  std::vector<std::string> msgs;
};

std::string product_text() {
  StoreHandle st;
  return st.text(0x80004210, 31);
}
}  // namespace

// Runs until the process ends, except when the socket cannot be made: then ready gets -1 and it
// returns. It gets 1 once the port is bound, before the first burst.
void upnp_thread(std::atomic<int> *ready) {
  in_addr lan{}, mask{};
  get_if_addr(LAN_IF, &lan);
  // Without a mask only link-local searchers are answered.
  if (get_if_netmask(LAN_IF, &mask) != 0) mask.s_addr = 0;
  unsigned lan_index = if_nametoindex(LAN_IF);
  uint32_t last = get_current_time();

  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
    if (ready) ready->store(-1);
    return;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(1900);
  if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) < 0) {
    std::perror("bind");
    std::_Exit(255);
  }
  ip_mreq mreq{};
  inet_pton(AF_INET, "239.255.255.250", &mreq.imr_multiaddr);
  mreq.imr_interface = lan;
  setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
  int ttl = SSDP_TTL;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  // Asks for the arrival interface with each datagram; the LAN check in the loop depends on it.
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  // The inner loop reads until nothing is left, and a blocking socket would hold up due replies
  // there.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (ready) ready->store(1);

  ssdp_notify("alive", lan);
  std::vector<Scheduled> pending;
  std::mt19937 rng(std::random_device{}());
  char buf[1501];
  for (;;) {
    if (upnp_stop.load()) {
      in_addr now_lan{};
      if (get_if_addr(LAN_IF, &now_lan) == 0) ssdp_notify("byebye", now_lan);
      // _Exit does not flush stdio, so pending output has to be written out first.
      std::fflush(stdout);
      std::_Exit(0);
    }
    pollfd p{fd, POLLIN, 0};
    // The 10 ms limit bounds how long a stop request or a due reply waits when no datagrams
    // arrive.
    poll(&p, 1, 10);
    for (;;) {
      sockaddr_in from{};
      iovec iov{buf, sizeof buf - 1};
      char cbuf[CMSG_SPACE(sizeof(in_pktinfo))];
      msghdr mh{};
      mh.msg_name = &from;
      // recvmsg overwrites both length fields, so the header is set up afresh for each datagram.
      mh.msg_namelen = sizeof from;
      mh.msg_iov = &iov;
      mh.msg_iovlen = 1;
      mh.msg_control = cbuf;
      mh.msg_controllen = sizeof cbuf;
      ssize_t n = recvmsg(fd, &mh, 0);
      if (n <= 0) break;
      buf[n] = '\0';
      if (from.sin_addr.s_addr == lan.s_addr) continue;
      // Only searches that came in on the LAN interface are answered; one sent to the WAN
      // address would make the gateway a reflector.
      unsigned in_index = 0;
      for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo pi;
          std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
          in_index = static_cast<unsigned>(pi.ipi_ifindex);
        }
      if (in_index != lan_index) continue;
      // Dropped without a word: a log line per datagram would be a flood of its own.
      if (!ssdp_source_allowed(from.sin_addr, lan, mask)) continue;
      std::vector<AdvEntry> adv = adv_snapshot();
      SearchMatch m = ssdp_parse_search(buf, static_cast<size_t>(n), adv);
      if (m.kind == SearchKind::NONE) continue;
      std::string product = m.kind == SearchKind::ROOT_EXT ? product_text() : std::string();
      Scheduled s;
      s.to = from;
      s.msgs = ssdp_reply_messages(m, lan, adv, product);
      s.due = std::chrono::steady_clock::now();
      if (m.mx >= 10) {
        // Spreads replies over the first 0.8 of the allowed wait, so that they don't all leave at
        // once: MX 10 gives 0 to 7999999 microseconds. Shorter waits are answered in the same
        // pass.
        std::uniform_int_distribution<long> d(0, static_cast<long>(m.mx) * 800000 - 1);
        s.due += std::chrono::microseconds(d(rng));
      }
      // Caps the queue, and so its memory, during a burst of searches; further ones go unanswered.
      if (pending.size() < 256) pending.push_back(std::move(s));
    }
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < pending.size();) {
      if (pending[i].due <= now) {
        for (const auto &msg : pending[i].msgs)
          sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&pending[i].to),
                 sizeof pending[i].to);
        // The next reply moves into position i, so the index must not advance here.
        pending.erase(pending.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    uint32_t clk = get_current_time();
    // Unsigned subtraction stays right when the clock wraps: from 4294967290 to 200 gives 206,
    // which is over the limit.
    if (clk - last > 200) {
      last = clk;
      ssdp_notify("alive", lan);
    }
  }
}
