#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>

#include "gena.h"

namespace {
in_addr peer() {
  in_addr a{};
  inet_pton(AF_INET, "192.168.1.20", &a);
  return a;
}
std::string sub(const char *path, const std::string &extra) {
  return std::string("SUBSCRIBE ") + path + " HTTP/1.1\r\nHOST: x\r\n" + extra + "\r\n";
}
const std::string cb = "CALLBACK: <http://192.168.1.20/notify>\r\nNT: upnp:event\r\n";
}  // namespace

TEST(Gena, SubscribeNumbersAndTimeouts) {
  gena_reset();
  PendingEvent pe;
  std::string a = gena_answer(sub("/WANIPConnection", cb + "TIMEOUT: Second-3600\r\n"), 0, peer(),
                              &pe);
  EXPECT_NE(a.find("SID: uuid:003000000\r\nTIMEOUT: Second-1800\r\n"), std::string::npos) << a;
  EXPECT_EQ(pe.service, 3);
  EXPECT_EQ(pe.slot, 0);
  struct Case {
    std::string req;
    const char *expect;
  } cases[] = {
      {sub("/WANIPConnection", "SID: uuid:003000000\r\nTIMEOUT: Second-300\r\n"),
       "TIMEOUT: Second-300\r\n"},
      {sub("/WANIPConnection", "SID: uuid:003000000\r\nTIMEOUT: Second-infinite\r\n"),
       "TIMEOUT: Second-1800\r\n"},
      {sub("/WANIPConnection", "SID:uuid:003000000\r\nTIMEOUT: Second-\r\n"),
       "TIMEOUT: Second-1800\r\n"},
      {sub("/WANIPConnection", "SID: uuid:003000000\r\nTIMEOUT: Second-99999999999999\r\n"),
       "TIMEOUT: Second-1800\r\n"},
      {sub("/WANIPConnection", "SID: uuid:003000001\r\n"), "HTTP/1.1 412 Precondition Failed"},
      {sub("/WANIPConnection", "SID: uuid:003000000\r\n" + cb), "HTTP/1.1 400 Bad Request"},
      {sub("/DeviceInfo", cb), "HTTP/1.1 503 Not Implemented"},
      {sub("/Layer3Forwarding", "CALLBACK: <http://10.9.9.9/x>\r\nNT: upnp:event\r\n"),
       "HTTP/1.1 412"},
      {sub("/Layer3Forwarding", "CALLBACK: <http://192.168.1.20:99999/x>\r\nNT: upnp:event\r\n"),
       "HTTP/1.1 412"},
      {sub("/Layer3Forwarding", "CALLBACK: <http://192.168.1.20/a b>\r\nNT: upnp:event\r\n"),
       "HTTP/1.1 412"},
      {sub("/Layer3Forwarding", "NT: upnp:event\r\n"), "HTTP/1.1 412"},
      {sub("/Layer3Forwarding", cb), "SID: uuid:001000000\r\n"},
      {"UNSUBSCRIBE /WANIPConnection HTTP/1.1\r\nSID: uuid:003000000\r\n\r\n",
       "HTTP/1.1 200 OK\r\n\r\n"},
      {"UNSUBSCRIBE /WANIPConnection HTTP/1.1\r\nSID: uuid:003000000\r\n\r\n", "HTTP/1.1 412"},
      {"UNSUBSCRIBE /WANIPConnection HTTP/1.1\r\n\r\n", "HTTP/1.1 412"},
  };
  for (const auto &c : cases) {
    int mode = c.req.rfind("UNSUBSCRIBE", 0) == 0 ? 1 : 0;
    EXPECT_NE(gena_answer(c.req, mode, peer(), nullptr).find(c.expect), std::string::npos)
        << c.req;
  }
}

TEST(Gena, FullListAndUniqueSids) {
  gena_reset();
  std::set<std::string> sids;
  for (int i = 0; i < 100; ++i) {
    std::string a = gena_answer(sub("/WANCommonInterfaceConfig", cb), 0, peer(), nullptr);
    size_t p = a.find("SID: ");
    ASSERT_NE(p, std::string::npos) << i;
    sids.insert(a.substr(p, 20));
  }
  EXPECT_EQ(sids.size(), 100u);
  EXPECT_NE(gena_answer(sub("/WANCommonInterfaceConfig", cb), 0, peer(), nullptr)
                .find("HTTP/1.1 506 Unable to accept subscrition"),
            std::string::npos);
  gena_reset();
}
