/*
 * Writes the settings and results of the download, upload and UDP diagnostics to text files, one
 * value per line, and compares the text. Since the values carry no labels, their order and count
 * are the format itself. The tests cover the defaults, values at the edge of their fields and a
 * path that can't be opened.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "diag_info.h"
#include "test_util.h"

namespace {
// An unset time as it stands in the file, line end included, so expected texts can be joined from
// it.
const std::string Z = "0000-00-00T00:00:00.000000\n";
}  // namespace

TEST(DiagInfo, DefaultsAreWrittenLineByLine) {
  TempDir dir;
  struct Case {
    const char *file;
    // Lambdas without captures convert to plain function pointers, which lets one loop drive three
    // writers with different structs.
    int (*write)(const char *);
    std::string expected;
  } cases[] = {
      {"dl", [](const char *p) { return set_dldiag_info(default_dldiag_info(), p); },
       "None\n\nhttp://diagnostics.invalid/download\n0\n0\n" + Z + Z + Z + "0\n0\n" + Z + Z},
      {"ul", [](const char *p) { return set_uldiag_info(default_uldiag_info(), p); },
       "None\n\nhttp://diagnostics.invalid/upload\n0\n0\n4096\n" + Z + Z + Z + "0\n" + Z + Z},
      {"udp", [](const char *p) { return set_udpdiag_info(default_udpdiag_info(), p); },
       "0\n\n1500\n\n0\n1\n0\n0\n0\n0\n" + Z + Z},
  };
  for (const auto &c : cases) {
    std::string path = dir.file(c.file);
    {
      // The stream closes at the end of this block, so the old text is on disk before the writer
      // opens the path.
      std::ofstream old(path);
      old << std::string(5000, 'x');  // older, longer contents are replaced, not overlaid
    }
    ASSERT_EQ(c.write(path.c_str()), 0) << c.file;
    EXPECT_EQ(read_file(path), c.expected) << c.file;
  }
}

TEST(DiagInfo, SixteenBitFieldsAreUnsignedAndFullFieldsStayInside) {
  TempDir dir;
  std::string path = dir.file("dl");
  dldiag_info d = default_dldiag_info();
  d.dscp = 65535;
  d.ethernet_priority = 7;
  // The writer must stop at the end of the field: exactly 256 characters are expected, then the
  // line end.
  std::memset(d.interface, 'i', sizeof d.interface);  // no terminator at all
  d.test_bytes_received = -1;
  ASSERT_EQ(set_dldiag_info(d, path.c_str()), 0);
  std::string text = read_file(path);
  EXPECT_NE(text.find("\n" + std::string(256, 'i') + "\nhttp://"), std::string::npos);
  EXPECT_NE(text.find("\n65535\n7\n"), std::string::npos);
  EXPECT_NE(text.find("\n-1\n0\n"), std::string::npos);

  udpdiag_info u = default_udpdiag_info();
  u.enable = 65535;
  ASSERT_EQ(set_udpdiag_info(u, path.c_str()), 0);
  // rfind from position 0 finds only a match at the very start, so enable must be the first line.
  EXPECT_EQ(read_file(path).rfind("65535\n", 0), 0u);
}

TEST(DiagInfo, UnwritableFileIsAnError) {
  TempDir dir;
  std::string missing = dir.file("no-such-dir/http_dldiag.info");
  // The error message goes to standard output, so it is captured to check that it names the path.
  testing::internal::CaptureStdout();
  EXPECT_EQ(set_dldiag_info(default_dldiag_info(), missing.c_str()), -1);
  EXPECT_EQ(set_uldiag_info(default_uldiag_info(), missing.c_str()), -1);
  EXPECT_EQ(set_udpdiag_info(default_udpdiag_info(), missing.c_str()), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Can't open file " + missing + "\n"), std::string::npos);
}
