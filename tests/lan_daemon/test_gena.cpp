/*
 * Checks GENA event subscriptions by handing raw request text to gena_answer and searching the
 * answer for expected pieces, with no socket involved. Small builders make the SUBSCRIBE and
 * UNSUBSCRIBE text, and sid_of takes the subscription ID out of an answer so that later requests
 * can use it. Subscriptions outlive a single call, so the order of requests matters, and each test
 * calls gena_reset at its start and end.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "gena.h"

namespace {
in_addr host(const char *ip) {
  in_addr a{};
  inet_pton(AF_INET, ip, &a);
  return a;
}
const char *const OWNER = "192.168.1.20";
const char *const OTHER = "192.168.1.21";

// Each header line in `extra` must bring its own CRLF, because only the blank line that closes the
// head is added after it.
std::string sub(const char *path, const std::string &extra) {
  return std::string("SUBSCRIBE ") + path + " HTTP/1.1\r\nHOST: x\r\n" + extra + "\r\n";
}
std::string cb(const char *ip) {
  return std::string("CALLBACK: <http://") + ip + "/notify>\r\nNT: upnp:event\r\n";
}
std::string unsub(const char *path, const std::string &sid) {
  return std::string("UNSUBSCRIBE ") + path + " HTTP/1.1\r\nSID: " + sid + "\r\n\r\n";
}
// The marker is 7 characters long counting its leading CRLF, so the value starts at p + 7 and runs
// to the next CRLF. Without the header the result is empty, which subscribe takes as a refusal.
std::string sid_of(const std::string &answer) {
  size_t p = answer.find("\r\nSID: ");
  if (p == std::string::npos) return "";
  return answer.substr(p + 7, answer.find("\r\n", p + 7) - p - 7);
}
// Subscribes `ip` to `path`; the SID, or the whole answer when it was refused.
std::string subscribe(const char *path, const char *ip) {
  std::string a = gena_answer(sub(path, cb(ip)), 0, host(ip), nullptr);
  std::string sid = sid_of(a);
  return sid.empty() ? a : sid;
}
}  // namespace

TEST(Gena, SubscribeRenewUnsubscribe) {
  gena_reset();
  PendingEvent pe;
  // 3600 seconds are requested and 1800 granted. After the reset no subscription exists, so this
  // one lands in slot 0.
  std::string a = gena_answer(sub("/WANIPConnection", cb(OWNER) + "TIMEOUT: Second-3600\r\n"), 0,
                              host(OWNER), &pe);
  EXPECT_NE(a.find("TIMEOUT: Second-1800\r\n"), std::string::npos) << a;
  EXPECT_EQ(pe.service, 3);
  EXPECT_EQ(pe.slot, 0);
  const std::string sid = sid_of(a);
  ASSERT_EQ(sid.size(), GENA_SID_LEN) << a;
  std::string unknown = "uuid:00000000-0000-4000-8000-000000000000";
  // The rows run in order on one live subscription, so moving a row can change its result. A
  // renewal for 300 seconds is granted as asked, while "infinite", an empty number and an
  // overflowing one all give 1800. A SID sent together with CALLBACK and NT is a 400, not a
  // renewal. The last rows cancel the SID, then show that a second cancel finds nothing.
  struct Case {
    std::string req;
    const char *from;
    const char *expect;
  } cases[] = {
      {sub("/WANIPConnection", "SID: " + sid + "\r\nTIMEOUT: Second-300\r\n"), OWNER,
       "TIMEOUT: Second-300\r\n"},
      {sub("/WANIPConnection", "SID: " + sid + "\r\nTIMEOUT: Second-infinite\r\n"), OWNER,
       "TIMEOUT: Second-1800\r\n"},
      {sub("/WANIPConnection", "SID:" + sid + "\r\nTIMEOUT: Second-\r\n"), OWNER,
       "TIMEOUT: Second-1800\r\n"},
      {sub("/WANIPConnection", "SID: " + sid + "\r\nTIMEOUT: Second-99999999999999\r\n"), OWNER,
       "TIMEOUT: Second-1800\r\n"},
      {sub("/WANIPConnection", "SID: " + unknown + "\r\n"), OWNER,
       "HTTP/1.1 412 Precondition Failed"},
      {sub("/WANIPConnection", "SID: uuid:003000000\r\n"), OWNER, "HTTP/1.1 412"},
      {sub("/WANIPConnection", "SID: " + sid + "\r\n" + cb(OWNER)), OWNER,
       "HTTP/1.1 400 Bad Request"},
      // Another host that learnt the SID can neither renew nor cancel it.
      {sub("/WANIPConnection", "SID: " + sid + "\r\n"), OTHER, "HTTP/1.1 412 Precondition Failed"},
      {unsub("/WANIPConnection", sid), OTHER, "HTTP/1.1 412 Precondition Failed"},
      {sub("/DeviceInfo", cb(OWNER)), OWNER, "HTTP/1.1 503 Not Implemented"},
      {sub("/Layer3Forwarding", cb("10.9.9.9")), OWNER, "HTTP/1.1 412"},
      {sub("/Layer3Forwarding", "CALLBACK: <http://192.168.1.20:99999/x>\r\nNT: upnp:event\r\n"),
       OWNER, "HTTP/1.1 412"},
      {sub("/Layer3Forwarding", "CALLBACK: <http://192.168.1.20/a b>\r\nNT: upnp:event\r\n"),
       OWNER, "HTTP/1.1 412"},
      {sub("/Layer3Forwarding", "NT: upnp:event\r\n"), OWNER, "HTTP/1.1 412"},
      {sub("/Layer3Forwarding", cb(OWNER)), OWNER, "HTTP/1.1 200 OK\r\n"},
      // The owner still holds it: the other host's attempts changed nothing.
      {sub("/WANIPConnection", "SID: " + sid + "\r\n"), OWNER, "HTTP/1.1 200 OK\r\n"},
      {unsub("/WANIPConnection", sid), OWNER, "HTTP/1.1 200 OK\r\n\r\n"},
      {unsub("/WANIPConnection", sid), OWNER, "HTTP/1.1 412"},
      {"UNSUBSCRIBE /WANIPConnection HTTP/1.1\r\n\r\n", OWNER, "HTTP/1.1 412"},
  };
  for (const auto &c : cases) {
    // The mode argument has to agree with the request's verb: 1 for UNSUBSCRIBE, 0 for SUBSCRIBE.
    int mode = c.req.rfind("UNSUBSCRIBE", 0) == 0 ? 1 : 0;
    EXPECT_NE(gena_answer(c.req, mode, host(c.from), nullptr).find(c.expect), std::string::npos)
        << c.from << " " << c.req;
  }
  gena_reset();
}

TEST(Gena, SidsAreRandomVersion4Uuids) {
  gena_reset();
  const std::regex form("uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> sids, heads;
  for (int i = 0; i < 100; ++i) {
    // The address moves on after GENA_PER_SOURCE subscriptions, so the per-source cap is never
    // what stops the loop before 100.
    std::string ip = "192.168.1." + std::to_string(100 + i / GENA_PER_SOURCE);
    std::string sid = subscribe("/WANCommonInterfaceConfig", ip.c_str());
    ASSERT_TRUE(std::regex_match(sid, form)) << i << ": " << sid;
    sids.insert(sid);
    // A counter would share its leading digits from one SID to the next.
    heads.insert(sid.substr(5, 8));
  }
  EXPECT_EQ(sids.size(), 100u);
  EXPECT_EQ(heads.size(), 100u);
  // This address holds no subscription yet, so the 506 comes from the service being full at 100
  // and not from the per-source cap.
  EXPECT_NE(gena_answer(sub("/WANCommonInterfaceConfig", cb("192.168.1.99")), 0,
                        host("192.168.1.99"), nullptr)
                .find("HTTP/1.1 506 Unable to accept subscrition"),
            std::string::npos);
  gena_reset();
}

TEST(Gena, SubscriptionsPerSourceAreCapped) {
  gena_reset();
  std::vector<std::string> mine;
  for (int i = 0; i < GENA_PER_SOURCE; ++i) {
    mine.push_back(subscribe("/WANIPConnection", OWNER));
    // subscribe returns the whole answer on refusal, so the length tells a SID from an error and
    // the message prints the answer.
    ASSERT_EQ(mine.back().size(), GENA_SID_LEN) << mine.back();
  }
  EXPECT_EQ(subscribe("/WANIPConnection", OWNER).rfind("HTTP/1.1 506 ", 0), 0u);
  // The cap is per service and per source: others and other services are still served.
  EXPECT_EQ(subscribe("/WANIPConnection", OTHER).size(), GENA_SID_LEN);
  EXPECT_EQ(subscribe("/Layer3Forwarding", OWNER).size(), GENA_SID_LEN);
  // A cancelled one frees its place.
  EXPECT_EQ(gena_answer(unsub("/WANIPConnection", mine[0]), 1, host(OWNER), nullptr),
            "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(subscribe("/WANIPConnection", OWNER).size(), GENA_SID_LEN);
  gena_reset();
}
