// The cookie parser when memory runs out: a logged refusal of the response, nothing stored,
// and the next cookie parsed as usual.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "httparser.h"
#include "logger.h"
#include "test_util.h"

#include "failing_new.h"

namespace {

TEST(CookieMemory, AllocationFailureRefusesTheCookieWithItsLogLine) {
  TempDir dir;
  snprintf(log_file_path, sizeof log_file_path, "%s", dir.file("cpe.log").c_str());
  snprintf(log_file_bak, sizeof log_file_bak, "%s", dir.file("cpe.log.bak").c_str());
  log_out_mode = 1;
  log_size = 65536;
  ASSERT_EQ(init_logger(), 0);
  reset_session_cookies();
  // Longer than a short string's inline room, so the parser's copy must allocate.
  const std::string value = " session=0123456789abcdef0123; Path=/";
  for (int kind : {11, 12}) {
    fail_after = 0;
    EXPECT_EQ(parse_cookie(value, kind), HTTP_BAD_HEADER) << kind;
    fail_after = -1;
    EXPECT_EQ(session_cookie_array[0].name[0], '\0') << "nothing stored";
  }
  EXPECT_EQ(parse_cookie(value, 11), 0) << "memory back: the cookie is taken";
  EXPECT_STREQ(session_cookie_array[0].name, "session");
  std::string log = read_file(log_file_path);
  size_t first = log.find("Memory allocating error!\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("Memory allocating error!\n", first + 1), std::string::npos);
  reset_session_cookies();
}

}  // namespace
