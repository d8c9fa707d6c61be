#include "udp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "agent_conf.h"
#include "conf_paths.h"
#include "event.h"
#include "global_res.h"
#include "sha1.h"
#include "test_util.h"

namespace {

struct Req {
  std::string ts = "1120673700", id = "1", un = "cruser", cn = "XTGU4xXUgk", key = "crpass";
  std::string method = "GET";
  bool lower = false;
};

std::string sign(const Req &r) {
  std::string text = r.ts + r.id + r.un + r.cn;
  unsigned char mac[SHA1_DIGEST_SIZE];
  hmac_sha1(text.data(), text.size(), r.key.data(), r.key.size(), mac);
  std::string s;
  const char *digits = r.lower ? "0123456789abcdef" : "0123456789ABCDEF";
  for (unsigned char b : mac) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string datagram(const Req &r) {
  return r.method + " http://10.1.1.1:50001?ts=" + r.ts + "&id=" + r.id + "&un=" + r.un +
         "&cn=" + r.cn + "&sig=" + sign(r) + " HTTP/1.1\r\nHost: 10.1.1.1:50001\r\n\r\n";
}

int events_named(const char *code) {
  int n = 0;
  for (event_node *e = event_list_head.next; e != &event_list_head; e = e->next)
    if (strcmp(e->event_code, code) == 0) ++n;
  return n;
}

class UdpTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedLog log{dir};

  void SetUp() override { configure("cruser", "crpass"); }
  void configure(const std::string &user, const std::string &pass) {
    snprintf(agent_conf_path, sizeof agent_conf_path, "%s", dir.file("agent.conf").c_str());
    agent_conf c{};
    snprintf(c.conn_req_username, sizeof c.conn_req_username, "%s", user.c_str());
    snprintf(c.conn_req_password, sizeof c.conn_req_password, "%s", pass.c_str());
    ASSERT_EQ(set_agent_conf(&c), 0);
    reset_udp_state();
    ASSERT_EQ(init_event_list(), 0);
    sem_init(&SEM_INFORM, 0, 0);
  }
  int check(const Req &r) {
    std::string d = datagram(r);
    return check_udp_request(d.data(), d.size());
  }
};

TEST_F(UdpTest, SignedRequestRaisesTheEventOnce) {
  Req r;
  EXPECT_EQ(check(r), 0);
  EXPECT_EQ(events_named("6 CONNECTION REQUEST"), 1);
  int posted = 0;
  sem_getvalue(&SEM_INFORM, &posted);
  EXPECT_EQ(posted, 1);
  EXPECT_STREQ(time_stamp, "1120673700");
  EXPECT_EQ(last_message_id, 1);
  // The same datagram again: its time stamp is not greater.
  EXPECT_EQ(check(r), -1);
  EXPECT_EQ(log.text().find("crpass"), std::string::npos);
}

TEST_F(UdpTest, ReplayRules) {
  Req r;
  r.ts = "10";
  r.id = "5";
  ASSERT_EQ(check(r), 0);
  Req same_id = r;
  same_id.ts = "11";
  EXPECT_EQ(check(same_id), -1);
  Req older = r;
  older.ts = "9";
  older.id = "6";
  EXPECT_EQ(check(older), -1);
  Req next = r;
  next.ts = "11";
  next.id = "3";  // only different, not greater
  EXPECT_EQ(check(next), 0);
}

TEST_F(UdpTest, RefusedRequestsChangeNothing) {
  struct Case {
    const char *what;
    void (*spoil)(Req &);
  } const cases[] = {
      {"post", [](Req &r) { r.method = "POST"; }},
      {"other user", [](Req &r) { r.un = "intruder"; }},
      {"wrong key", [](Req &r) { r.key = "guess"; }},
      {"letter in id", [](Req &r) { r.id = "12a"; }},
      {"id over 32 bits", [](Req &r) { r.id = "4294967296"; }},
      {"empty id", [](Req &r) { r.id = ""; }},
      {"letter in ts", [](Req &r) { r.ts = "11x"; }},
      {"long ts", [](Req &r) { r.ts = std::string(25, '9'); }},
      {"long cn", [](Req &r) { r.cn = std::string(80, 'c'); }},
  };
  for (const Case &c : cases) {
    Req r;
    c.spoil(r);
    EXPECT_EQ(check(r), -1) << c.what;
    EXPECT_EQ(events_named("6 CONNECTION REQUEST"), 0) << c.what;
    EXPECT_EQ(last_message_id, -1) << c.what;
  }
  const std::string raw[] = {
      "GET http://h?ts=1&id=2&un=cruser&cn=x HTTP/1.1\r\n",  // no sig
      "GET http://h?id=2&ts=1&un=cruser&cn=x&sig=00 HTTP/1.1\r\n",
      "GET " + std::string(300, 'a') + " HTTP/1.1\r\n",
      "GET /x\r\n",
      std::string(1000, 'A'),
      "",
  };
  for (const std::string &d : raw) EXPECT_EQ(check_udp_request(d.data(), d.size()), -1) << d;
}

TEST_F(UdpTest, LowerCaseSignaturesHighIdsAndLongCredentialsPass) {
  Req r;
  r.lower = true;
  r.id = "4294967295";
  EXPECT_EQ(check(r), 0);
  configure(std::string(40, 'U'), std::string(100, 'k'));
  Req longer;
  longer.un = std::string(40, 'U');
  longer.key = std::string(100, 'k');
  EXPECT_EQ(check(longer), 0);
  // A key cut to its first characters does not sign it.
  longer.ts = "1120673701";
  longer.id = "2";
  longer.key = std::string(15, 'k');
  EXPECT_EQ(check(longer), -1);
}

TEST(UdpSig, ComparesAllTwentyBytes) {
  unsigned char mac[SHA1_DIGEST_SIZE];
  for (int i = 0; i < SHA1_DIGEST_SIZE; ++i) mac[i] = static_cast<unsigned char>(i * 13);
  std::string hex;
  for (unsigned char b : mac) {
    char t[3];
    snprintf(t, sizeof t, "%02X", b);
    hex += t;
  }
  EXPECT_EQ(check_sig_digest(mac, hex.c_str()), 0);
  std::string bad = hex;
  bad[39] = bad[39] == '0' ? '1' : '0';
  EXPECT_EQ(check_sig_digest(mac, bad.c_str()), -1);
  EXPECT_EQ(check_sig_digest(mac, hex.substr(0, 38).c_str()), -1);
  EXPECT_EQ(check_sig_digest(mac, (hex.substr(0, 38) + "zz").c_str()), -1);
}

}  // namespace
