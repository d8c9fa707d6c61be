/*
 * Checks the text side of SSDP without sending packets: how M-SEARCH requests are classified, how
 * many messages a burst or a reply holds, and which source addresses get an answer. The
 * advertisement list comes from the built-in model through model_adv and is passed to the parser
 * and the message builders, so the entry numbers and message counts expected here change when the
 * model does.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <mutex>

#include "model.h"
#include "ssdp.h"

namespace {
// The returned copy is made before the guard releases the lock, so callers can use the list
// without holding it.
std::vector<AdvEntry> model_adv() {
  std::lock_guard<std::mutex> g(model_lock);
  init_model();
  new_upnp_uuid();
  return UPNP_DEVICE_ARRAY;
}
std::string search(const std::string &st, const std::string &extra = "", const char *mx = "1") {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " +
         std::string(mx) + "\r\nST: " + st + "\r\n" + extra + "\r\n";
}
}  // namespace

TEST(Ssdp, SearchKinds) {
  auto adv = model_adv();
  ASSERT_EQ(adv.size(), 14u);
  // `entry` indexes the advertisement list. Entries of one device share a UDN, so searching for
  // that of entry 7 gives 5, where LANDevice starts. The extended root reply needs both EXT and
  // X-Agent. MX must be a number of at least 1, and a MAN header must be present, though its value
  // and the case of its name do not matter.
  struct Case {
    std::string req;
    SearchKind kind;
    int entry;
  } cases[] = {
      {search("ssdp:all"), SearchKind::ALL, 0},
      {search("upnp:rootdevice"), SearchKind::ROOT, 0},
      {search("upnp:rootdevice", "EXT:\r\nX-Agent: Kerv\r\n"), SearchKind::ROOT_EXT, 0},
      {search("upnp:rootdevice", "X-Agent: Kerv\r\n"), SearchKind::ROOT, 0},
      {search("urn:dslforum-org:service:WANIPConnection:1"), SearchKind::SERVICE, 13},
      {search("urn:dslforum-org:device:LANDevice:1"), SearchKind::DEVICE, 5},
      {search(adv[7].udn), SearchKind::UUID, 5},  // first entry of that device
      {search("urn:other"), SearchKind::NONE, 0},
      {search("ssdp:all", "", "0"), SearchKind::NONE, 0},
      {search("ssdp:all", "", "-3"), SearchKind::NONE, 0},
      {search("ssdp:all", "", ""), SearchKind::NONE, 0},
      {"M-SEARCH * HTTP/1.1\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", SearchKind::NONE, 0},
      {"M-SEARCH * HTTP/1.1\r\nMan: x\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", SearchKind::ALL, 0},
  };
  for (const auto &c : cases) {
    SearchMatch m = ssdp_parse_search(c.req.data(), c.req.size(), adv);
    EXPECT_EQ(m.kind, c.kind) << c.req;
    // No single entry belongs to NONE or ALL, so it is not compared for them.
    if (c.kind != SearchKind::NONE && c.kind != SearchKind::ALL) {
      EXPECT_EQ(m.entry, c.entry);
    }
  }
  // An MX too large for an integer is clamped to the maximum and the search is still answered.
  std::string huge = search("ssdp:all", "", "999999999999999999999999");
  EXPECT_EQ(ssdp_parse_search(huge.data(), huge.size(), adv).mx, SSDP_MAX_MX);
}

TEST(Ssdp, MessagesPerBurstAndSearch) {
  auto adv = model_adv();
  in_addr lan{};
  inet_pton(AF_INET, "192.168.1.1", &lan);
  auto burst = ssdp_burst_messages("byebye", lan, adv);
  ASSERT_EQ(burst.size(), 43u);
  EXPECT_NE(burst[1].find("NTS: ssdp:byebye\r\nNT: "), std::string::npos);
  SearchMatch all{SearchKind::ALL, 0, 1};
  // A search for everything yields as many replies as a burst has messages, 43 for the 14 entries.
  EXPECT_EQ(ssdp_reply_messages(all, lan, adv, "").size(), 43u);
  SearchMatch ext{SearchKind::ROOT_EXT, 0, 1};
  auto r = ssdp_reply_messages(ext, lan, adv, "RG100");
  ASSERT_EQ(r.size(), 1u);
  // The match is byte for byte, including the missing space after the colons and the blank lines
  // at the end. RG100 is the last argument passed above.
  EXPECT_NE(r[0].find("Server:IGD-HTTP/1.1 UPNP/1.0 UPNP-DEVICE-HOST/1.0\r\nExt:Kerv-R:RG100-P:80"
                      "\r\n\r\n\r\n"),
            std::string::npos);
}

TEST(Ssdp, OnlyLanAndLinkLocalSourcesAnswered) {
  auto a = [](const char *ip) {
    in_addr x{};
    inet_pton(AF_INET, ip, &x);
    return x;
  };
  struct Case {
    const char *src, *mask;
    bool allowed;
  } cases[] = {
      {"192.168.1.10", "255.255.255.0", true},   {"192.168.1.254", "255.255.255.0", true},
      {"192.168.2.10", "255.255.255.0", false},  {"10.0.0.1", "255.255.255.0", false},
      {"203.0.113.9", "255.255.255.0", false},   {"169.254.7.7", "255.255.255.0", true},
      {"169.255.7.7", "255.255.255.0", false},   {"192.168.2.10", "255.255.0.0", true},
      {"192.168.1.10", "0.0.0.0", false},  // no mask read: only link-local
      {"169.254.1.1", "0.0.0.0", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ssdp_source_allowed(a(c.src), a("192.168.1.1"), a(c.mask)), c.allowed)
        << c.src << "/" << c.mask;
}
