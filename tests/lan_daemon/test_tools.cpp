/*
 * Checks the helpers from tools.h: IPv4 and decimal parsing, running external programs, and
 * reading per-interface traffic counters. The parsing tests work on literals alone, while the
 * others start real programs such as echo and printf or write a temporary file. The counter test
 * must write and close its file before reading, and deletes it before the last check.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools.h"

TEST(Tools, CheckIpTakesOnlyFourDecimalParts) {
  struct Case {
    const char *text;
    int result;
  } cases[] = {{"192.168.1.1", 0}, {"0.0.0.0", 0},        {"255.255.255.255", 0},
               {"256.1.1.1", 1},   {"1.2.3", 1},          {"1.2.3.4.5", 1},
               {"1.2.3.4 ", 1},    {"0x1.2.3.4", 1},      {"1..3.4", 1},
               {"", 1},            {"1.2.3.0004", 1},     {"-1.2.3.4", 1}};
  for (const auto &c : cases) {
    unsigned char b[4] = {9, 9, 9, 9};
    EXPECT_EQ(checkIP(c.text, b), c.result) << c.text;
  }
  unsigned char b[4];
  ASSERT_EQ(checkIP("10.0.200.7", b), 0);
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[2], 200);
  EXPECT_EQ(b[3], 7);
}

TEST(Tools, DecimalIsWholeTextWithinRange) {
  long long v = 0;
  EXPECT_TRUE(parse_decimal("65535", 1, 65535, v));
  EXPECT_EQ(v, 65535);
  EXPECT_TRUE(parse_decimal("-5", -10, 10, v));
  EXPECT_EQ(v, -5);
  // With the range 1 to 65535, "65536" and "0" each miss by one, and the last text is too large
  // for a long long.
  for (const char *bad : {"", "-", "0x10", "12a", " 1", "65536", "0", "99999999999999999999"})
    EXPECT_FALSE(parse_decimal(bad, 1, 65535, v)) << bad;
}

TEST(Tools, RunToolPassesArgumentsWithoutAShell) {
  std::string out;
  // A shell would split at the semicolon, expand $(id) and redirect to d; here echo receives three
  // literal arguments and joins them with spaces.
  EXPECT_EQ(run_tool({"echo", "a;b", "$(id)", "c > d"}, &out), 0);
  EXPECT_EQ(out, "a;b $(id) c > d\n");
  EXPECT_EQ(run_tool({"false"}), 1);
#ifndef TESTS_UNDER_EMULATION
  // qemu-user runs posix_spawn's clone as a fork, so the exec failure comes back as exit 127.
  EXPECT_EQ(run_tool({"no-such-tool-anywhere"}), -1);
#endif
  EXPECT_EQ(run_tool({}), -1);
  // A tool that hangs is killed at the time limit.
  EXPECT_EQ(run_tool({"sleep", "5"}, nullptr, 100, 100), -1);
  out.clear();
  // The limit of 4 cuts the ten digits to "0123", yet the call still returns printf's exit status
  // 0.
  EXPECT_EQ(run_tool({"printf", "0123456789"}, &out, 4), 0);
  EXPECT_EQ(out, "0123");
}

TEST(Tools, CountersMatchTheInterfaceNameExactly) {
  char path[] = "/tmp/netdevXXXXXX";
  // mkstemp overwrites the X characters in place, so path must be a writable array.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  std::fputs(
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo:     100       2    0    0    0     0          0         0      100       2    0 "
      "   0    0     0       0          0\n"
      " eth0.1: 5000      50    0    0    0     0          0         0     7000      70    0 "
      "   0    0     0       0          0\n"
      "  eth0: 1234567890123 11    0    0    0     0          0         0 42 13    0    0    0  "
      "   0       0          0\n",
      f);
  // Closing flushes the buffered text, which the reader opening the file by path needs.
  std::fclose(f);
  if_counters c;
  ASSERT_EQ(read_if_counters("eth0", c, path), 0);
  EXPECT_EQ(c.rx_bytes, 1234567890123UL);
  EXPECT_EQ(c.rx_packets, 11UL);
  // Transmit bytes are the ninth number after the colon, following eight receive columns.
  EXPECT_EQ(c.tx_bytes, 42UL);
  EXPECT_EQ(c.tx_packets, 13UL);
  ASSERT_EQ(read_if_counters("eth0.1", c, path), 0);
  EXPECT_EQ(c.tx_bytes, 7000UL);
  // "eth" is a prefix of two listed names but equals neither, so it counts as not found.
  EXPECT_EQ(read_if_counters("eth", c, path), 1);
  EXPECT_EQ(read_if_counters("wan0", c, path), 1);
  std::remove(path);
  EXPECT_EQ(read_if_counters("eth0", c, path), -1);
}
