#include "stun_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "changed_param.h"
#include "conf_paths.h"
#include "event.h"
#include "sha1.h"
#include "stun_conf.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}

struct Msg {
  uint16_t type = BINDING_RESPONSE;
  unsigned char tid[STUN_TID_SIZE] = {};
  Bytes attrs;

  Msg &attr(uint16_t t, const Bytes &v) {
    put16(attrs, t);
    put16(attrs, static_cast<uint16_t>(v.size()));
    attrs.insert(attrs.end(), v.begin(), v.end());
    while (attrs.size() % 4) attrs.push_back(0);
    return *this;
  }
  Msg &mapped(const char *ip, uint16_t port, uint16_t t = MAPPED_ADDRESS) {
    Bytes v = {0, 1};
    put16(v, port);
    in_addr a;
    inet_pton(AF_INET, ip, &a);
    const auto *p = reinterpret_cast<const unsigned char *>(&a.s_addr);
    v.insert(v.end(), p, p + 4);
    return attr(t, v);
  }
  Msg &error(int cls, int number) { return attr(ERROR_CODE, {0, 0, static_cast<unsigned char>(cls), static_cast<unsigned char>(number)}); }
  Bytes bytes() const {
    Bytes b;
    put16(b, type);
    put16(b, static_cast<uint16_t>(attrs.size()));
    b.insert(b.end(), tid, tid + STUN_TID_SIZE);
    b.insert(b.end(), attrs.begin(), attrs.end());
    return b;
  }
  // With MESSAGE-INTEGRITY under `key` appended, computed as the peer would.
  Bytes signed_bytes(const std::string &key) const {
    Bytes b = bytes();
    b[2] = static_cast<unsigned char>((attrs.size() + 24) >> 8);
    b[3] = static_cast<unsigned char>(attrs.size() + 24);
    unsigned char mac[SHA1_DIGEST_SIZE];
    hmac_sha1(b.data(), b.size(), key.data(), key.size(), mac);
    put16(b, MESSAGE_INTEGRITY);
    put16(b, 20);
    b.insert(b.end(), mac, mac + 20);
    return b;
  }
};

class StunTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedLog log{dir};
  stun_state st;

  void SetUp() override {
    snprintf(stun_conf_path, sizeof stun_conf_path, "%s", dir.file("stun.conf").c_str());
    ASSERT_EQ(init_stun_conf(), 0);
    ASSERT_EQ(get_stun_conf(&st.conf), 0);
    inet_pton(AF_INET, "192.168.1.2", &st.local.sin_addr);
    st.local.sin_port = htons(50001);
    for (int i = 0; i < STUN_TID_SIZE; ++i) st.tid[i] = static_cast<unsigned char>(i + 1);
  }
  Msg answer() {
    Msg m;
    memcpy(m.tid, st.tid, STUN_TID_SIZE);
    return m;
  }
  int handle(const Bytes &b) {
    stun_msg msg;
    if (parse_msg(b.data(), b.size(), &msg) != 0) return -99;
    return handle_stun_response(st, msg, b.data(), b.size());
  }
  void set_credentials(const char *user, const char *pass) {
    stun_conf c;
    ASSERT_EQ(get_stun_conf(&c), 0);
    snprintf(c.stun_username, sizeof c.stun_username, "%s", user);
    snprintf(c.stun_password, sizeof c.stun_password, "%s", pass);
    ASSERT_EQ(set_stun_conf(&c), 0);
    st.conf = c;
  }
};

TEST_F(StunTest, FreshFileHoldsTheDefaults) {
  EXPECT_EQ(read_file(dir.file("stun.conf")),
            "\n10\n1\n\n3478\n\n\n10\n10\n0\n3\n2\n30\n50001\n");
  EXPECT_EQ(file_mode(dir.file("stun.conf")), 0600u);
  // An existing file is left alone.
  write_file(dir.file("stun.conf"), "a:1\n5\n0\nstun.example\n3479\nu\np\n1\n2\n1\n4\n5\n6\n7\n");
  ASSERT_EQ(init_stun_conf(), 0);
  stun_conf c;
  ASSERT_EQ(get_stun_conf(&c), 0);
  EXPECT_STREQ(c.udp_conn_req_address, "a:1");
  EXPECT_EQ(c.stun_enable, 0);
  EXPECT_STREQ(c.stun_server_address, "stun.example");
  EXPECT_EQ(c.stun_local_port, 7);
}

TEST_F(StunTest, FifteenLinesCannotBeRead) {
  write_file(dir.file("stun.conf"), "\n10\n1\n\n3478\n\n\n10\n10\n0\n3\n2\n30\n50001\nextra\n");
  stun_conf c;
  EXPECT_EQ(get_stun_conf(&c), -1);
  write_file(dir.file("stun.conf"), "\n10\n1\n\n3478\n\n\n10\n10\n0\n3\n2\n30\n50001\nno lf");
  EXPECT_EQ(get_stun_conf(&c), 0);
}

TEST_F(StunTest, FirstRequestAndItsLaterForms) {
  unsigned char req[STUN_REQUEST_SIZE];
  size_t n = build_binding_request(st, req, sizeof req);
  ASSERT_EQ(n, 48u);
  EXPECT_EQ(req[0] << 8 | req[1], BINDING_REQUEST);
  EXPECT_EQ(req[2] << 8 | req[3], 28);
  EXPECT_EQ(memcmp(req + 4, st.tid, STUN_TID_SIZE), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(req + 20), 4), std::string("\xC0\x01\x00\x14", 4));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(req + 24), 20), "dslforum.org/TR-111 ");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(req + 44), 4), std::string("\x00\x06\x00\x00", 4));

  set_credentials("user", "pass1234");
  st.want_integrity = true;
  st.want_binding_change = true;
  n = build_binding_request(st, req, sizeof req);
  ASSERT_EQ(n, 20u + 24 + 4 + 8 + 24);
  EXPECT_EQ(req[2] << 8 | req[3], 60);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(req + 44), 4), std::string("\xC0\x02\x00\x00", 4));
  unsigned char mac[SHA1_DIGEST_SIZE];
  hmac_sha1(req, n - 24, "pass1234", 8, mac);
  EXPECT_EQ(memcmp(req + n - 20, mac, 20), 0);

  // Lengths that are not a multiple of four leave the attributes out.
  set_credentials("usr", "pass1234");
  n = build_binding_request(st, req, sizeof req);
  EXPECT_EQ(n, 48u);
  set_credentials("user", "pas");
  n = build_binding_request(st, req, sizeof req);
  EXPECT_EQ(n, 56u);
}

TEST_F(StunTest, ParseRefusesMalformedMessages) {
  std::vector<Bytes> bad;
  bad.push_back(Bytes(10, 0));
  Bytes wrong_len = answer().mapped("1.2.3.4", 5).bytes();
  wrong_len[3] += 4;
  bad.push_back(wrong_len);
  Msg request = answer();
  request.type = BINDING_REQUEST;
  bad.push_back(request.bytes());
  bad.push_back(answer().error(4, 1).bytes());  // ERROR-CODE is no Binding Response attribute
  bad.push_back(answer().attr(0x0020, {0, 1, 0, 0, 0, 0, 0, 0}).bytes());
  Bytes ipv6 = answer().mapped("1.2.3.4", 5).bytes();
  ipv6[25] = 2;
  bad.push_back(ipv6);
  bad.push_back(answer().attr(MAPPED_ADDRESS, {0, 1, 0, 5}).bytes());
  Msg odd = answer();
  odd.attrs = {0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0};
  bad.push_back(odd.bytes());
  Msg overrun = answer();
  overrun.attrs = {0x00, 0x01, 0x00, 0x40, 0, 1, 0, 0};
  bad.push_back(overrun.bytes());
  Msg err = answer();
  err.type = BINDING_ERROR_RESPONSE;
  err.attr(ERROR_CODE, {1, 0, 4, 1});
  bad.push_back(err.bytes());
  for (const Bytes &b : bad) {
    stun_msg m;
    EXPECT_EQ(parse_msg(b.data(), b.size(), &m), -1);
  }
  stun_msg m;
  Bytes ok = answer().attr(0x8022, {'c', 'o', 't', 'u'}).mapped("1.2.3.4", 5).bytes();
  ASSERT_EQ(parse_msg(ok.data(), ok.size(), &m), 0);
  EXPECT_TRUE(m.has_mapped);
  EXPECT_EQ(m.mapped_port, 5);
  const char udp[] = "GET http://x?ts=1 HTTP/1.1";
  ASSERT_EQ(parse_msg(reinterpret_cast<const unsigned char *>(udp), sizeof udp - 1, &m), 0);
  EXPECT_EQ(m.kind, 1);
}

TEST_F(StunTest, MappingsAreRecordedAndAChangeAsksForBindingChange) {
  EXPECT_EQ(handle(answer().mapped("192.168.1.2", 50001).bytes()), 0);
  stun_conf c;
  ASSERT_EQ(get_stun_conf(&c), 0);
  EXPECT_STREQ(c.udp_conn_req_address, "192.168.1.2:50001");
  EXPECT_EQ(c.nat_detected, 0);
  EXPECT_FALSE(st.want_binding_change);

  EXPECT_EQ(handle(answer().mapped("203.0.113.7", 40000).bytes()), 1);
  ASSERT_EQ(get_stun_conf(&c), 0);
  EXPECT_STREQ(c.udp_conn_req_address, "203.0.113.7:40000");
  EXPECT_EQ(c.nat_detected, 1);
  EXPECT_TRUE(st.want_binding_change);
  EXPECT_EQ(handle(answer().mapped("203.0.113.7", 40000).bytes()), 0);
}

// A new mapping is reported as changed under the loaded model's root.
TEST_F(StunTest, ChangesAreReportedUnderTheModelsRoot) {
  ASSERT_EQ(init_event_list(), 0);
  int port = 40000;
  for (const std::string root : {"InternetGatewayDevice", "Device"}) {
    SCOPED_TRACE(root);
    const std::string model = R"(<!--Param.xml--><TR069><functions><lib name="/nonexistent.so"/></functions><tree>
<obj name=")" + root + R"(" rw="0"><obj name="ManagementServer" rw="0">
  <param name="UDPConnectionRequestAddress" type="s" rw="0" dev_func="f" noti="1"/>
  <param name="NATDetected" type="b" rw="0" dev_func="f" noti="1"/>
</obj></obj></tree></TR069>)";
    ASSERT_EQ(load_param_xml(model.data(), model.size()), 0);
    ASSERT_EQ(init_changed_param_name_list(), 0);
    // The NAT flag changes only with the first mapping away from the local address.
    EXPECT_EQ(handle(answer().mapped("203.0.113.7", static_cast<uint16_t>(++port)).bytes()), 1);
    std::vector<std::string> names;
    for (param_list_node *n = changed_param_name_list_head.next; n != &changed_param_name_list_head;
         n = n->next)
      names.push_back(n->name);
    std::vector<std::string> expected{root + ".ManagementServer.UDPConnectionRequestAddress"};
    if (root == "InternetGatewayDevice") expected.push_back(root + ".ManagementServer.NATDetected");
    EXPECT_EQ(names, expected);
  }
  init_changed_param_name_list();
  init_event_list();
  reset_object_tree();
}

TEST_F(StunTest, ForeignTransactionIdsAreRefused) {
  Msg m = answer().mapped("203.0.113.7", 40000);
  m.tid[15] ^= 1;
  EXPECT_EQ(handle(m.bytes()), -1);
  stun_conf c;
  ASSERT_EQ(get_stun_conf(&c), 0);
  EXPECT_STREQ(c.udp_conn_req_address, "");
}

TEST_F(StunTest, ErrorAnswersAndIntegrity) {
  struct Case {
    int cls, number, result;
    bool integrity;
  } const cases[] = {
      {4, 1, 1, true}, {4, 32, 1, true}, {4, 20, 1, false}, {4, 0, -1, false},
      {5, 0, 1, false}, {3, 0, 1, false},
  };
  for (const Case &c : cases) {
    st.want_integrity = false;
    Msg m = answer();
    m.type = BINDING_ERROR_RESPONSE;
    m.error(c.cls, c.number);
    EXPECT_EQ(handle(m.bytes()), c.result) << c.cls << c.number;
    EXPECT_EQ(st.want_integrity, c.integrity) << c.cls << c.number;
  }
  set_credentials("user", "pass1234");
  st.want_integrity = true;
  EXPECT_EQ(handle(answer().mapped("192.168.1.2", 50001).bytes()), -1);  // unsigned
  EXPECT_EQ(handle(answer().mapped("192.168.1.2", 50001).signed_bytes("wrongkey")), -1);
  EXPECT_EQ(handle(answer().mapped("192.168.1.2", 50001).signed_bytes("pass1234")), 0);
  EXPECT_NE(log.text().find("MessageIntegrity is SUCCESS!"), std::string::npos);
  EXPECT_EQ(log.text().find("pass1234"), std::string::npos);
}

TEST(StunPause, DoublesWithoutOverflow) {
  EXPECT_EQ(next_pause(30), 60);
  EXPECT_EQ(next_pause(0), 1);
  long p = 30;
  for (int i = 0; i < 100; ++i) p = next_pause(p);
  EXPECT_GT(p, 0);
  EXPECT_LE(p, 2147483647L);
  EXPECT_EQ(stun_wait_seconds(0), 1);
  EXPECT_EQ(stun_wait_seconds(-5), 1);
  EXPECT_EQ(stun_wait_seconds(2), 2);
}

}  // namespace
