// URL splitting: both address families, names, the 256-character bound, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "url.h"

namespace {

TEST(SplitUrl, Forms) {
  const std::string long_path = "/" + std::string(256 - 20, 'p');  // "http://h.example:1" + path
  const struct {
    std::string url;
    const char *host, *port, *path;
    int scheme;
    bool ipv6, no_port;
  } cases[] = {
      {"http://acs.example.net:7547/cwmp", "acs.example.net", "7547", "/cwmp", 0, false, false},
      {"http://192.0.2.1", "192.0.2.1", "80", "/", 0, false, true},
      {"http://[2001:db8::10]:7547/acs", "2001:db8::10", "7547", "/acs", 0, true, false},
      {"http://[::1]/", "::1", "80", "/", 0, true, true},
      {"https://[fd00::2]", "fd00::2", "443", "/", 1, true, true},
      {"http://[::ffff:192.0.2.1]:8080/x?y=1", "::ffff:192.0.2.1", "8080", "/x?y=1", 0, true, false},
      {"HTTP://acs/", "acs", "80", "/", 0, false, true},
      {"http://acs?serial=1", "acs", "80", "/?serial=1", 0, false, true},
      {"http://acs:/p", "acs", "80", "/p", 0, false, true},  // an empty port is the default
      {"http://h/a:b", "h", "80", "/a:b", 0, false, true},    // a colon in the path is no port
      {"acs.example.net/x", "acs.example.net", "443", "/x", -1, false, true},
      // An "http://" further on is part of the query, not the scheme.
      {"https://h/?next=http://other/", "h", "443", "/?next=http://other/", 1, false, true},
      {"http://h.example:1" + long_path, "h.example", "1", long_path.c_str(), 0, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    url_parts u;
    ASSERT_EQ(split_url(c.url, &u), 0);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.path, c.path);
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.ipv6, c.ipv6);
    EXPECT_EQ(u.no_port, c.no_port);
  }
}

TEST(SplitUrl, Refusals) {
  const std::string url256 = "http://h.example:1/" + std::string(256 - 19, 'p');
  ASSERT_EQ(url256.size(), 256u);
  url_parts u;
  EXPECT_EQ(split_url(url256, &u), 0);
  const std::string refused[] = {
      "",
      url256 + "p",                         // 257 characters: refused, never cut
      "http:///nohost",
      "http://:80/",
      "http://user:pass@acs.example.net/",  // user information
      "http://acs@[::1]/",
      "http://2001:db8::10/acs",            // IPv6 without brackets
      "http://[2001:db8::10/acs",           // no closing bracket
      "http://[[::1]]/",                    // nested
      "http://[::1]x/",                     // text after the bracket
      "http://[fe80::1%eth0]:7547/",        // zone index
      "http://[fe80::1%25eth0]/",
      "http://[192.0.2.1]/",                // brackets around IPv4
      "http://[]/",
      "http://[" + std::string(60, '1') + "::]/",
      "http://h:0/",
      "http://h:65536/",
      "http://h:99999999999999999999/",
      "http://h:-1/",
      "http://h:80x/",
      "http://h h/",
      "http://h/\r\nX-Injected: 1",
      "http://bad$host/",
  };
  for (const auto &url : refused) {
    SCOPED_TRACE(url);
    EXPECT_EQ(split_url(url, &u), -1);
  }
}

TEST(SplitUrl, HostTexts) {
  EXPECT_EQ(url_host("2001:db8::10", true), "[2001:db8::10]");
  EXPECT_EQ(url_host("acs.example.net", false), "acs.example.net");
  EXPECT_EQ(url_address("fd00::1"), "[fd00::1]");
  EXPECT_EQ(url_address("192.0.2.7"), "192.0.2.7");
}

}  // namespace
