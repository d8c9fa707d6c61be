// dateTime texts brought to the UTC form a periodic reference is kept in.
#include "date_time.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Result 0 is a usable instant, 1 a well-formed or empty text that names none, -1 a malformed one;
// the last two both leave UNKNOWN_PERIOD_TIME. An offset is subtracted to reach UTC: 00:15 at
// -06:15 becomes 06:30 the same day, and 01:00 at +05:00 becomes 20:00 the day before. Signed
// 32-bit seconds end in January 2038, so 2040 is out of range.
TEST(DateTime, FormsOfTheSameInstantAndTextsWithoutOne) {
  const struct {
    const char *in;
    int result;
    const char *out;
  } cases[] = {
      {"2026-12-18T06:30:05Z", 0, "2026-12-18T06:30:05"},
      {"2026-12-18T06:30:05", 0, "2026-12-18T06:30:05"},  // no zone: UTC, as TR-069 asks
      {"2026-12-18T06:30:05.000Z", 0, "2026-12-18T06:30:05"},
      {"2026-12-18T06:30:05.999999", 0, "2026-12-18T06:30:05"},
      {"2026-12-18T08:30:05+02:00", 0, "2026-12-18T06:30:05"},
      {"2026-12-18T00:15:00-06:15", 0, "2026-12-18T06:30:00"},
      {"2027-01-01T01:00:00+05:00", 0, "2026-12-31T20:00:00"},  // across a year
      {"2024-03-01T00:30:00+01:00", 0, "2024-02-29T23:30:00"},  // into a leap day
      {" 2026-12-18T06:30:05Z ", 0, "2026-12-18T06:30:05"},
      {"1970-01-01T00:00:00Z", 0, "1970-01-01T00:00:00"},
      {"", 1, UNKNOWN_PERIOD_TIME},
      {"0001-01-01T00:00:00Z", 1, UNKNOWN_PERIOD_TIME},
      {"0001-01-01T00:00:00", 1, UNKNOWN_PERIOD_TIME},
      {"1969-12-31T23:59:59Z", 1, UNKNOWN_PERIOD_TIME},
      {"2040-01-01T00:00:00Z", 1, UNKNOWN_PERIOD_TIME},  // beyond 32-bit seconds
      {"0000-00-00T00:00:00", -1, UNKNOWN_PERIOD_TIME},
      {"2026-12-18 06:30:05", -1, UNKNOWN_PERIOD_TIME},
      {"2026-12-18T06:30", -1, UNKNOWN_PERIOD_TIME},
      {"2026-12-18T06:30:05.Z", -1, UNKNOWN_PERIOD_TIME},
      {"2026-12-18T06:30:05+0200", -1, UNKNOWN_PERIOD_TIME},
      {"2026-12-18T06:30:05Zjunk", -1, UNKNOWN_PERIOD_TIME},
      {"2026-13-18T06:30:05Z", -1, UNKNOWN_PERIOD_TIME},
  };
  for (const auto &c : cases) {
    // Filled beforehand, so a call that fails without writing the output would be noticed.
    char out[24] = "x";
    EXPECT_EQ(datetime_to_utc(c.in, out, sizeof out), c.result) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char small[8];
  // Eight bytes hold seven characters and the terminator, and the cut still counts as success.
  EXPECT_EQ(datetime_to_utc("2026-12-18T06:30:05Z", small, sizeof small), 0);
  EXPECT_STREQ(small, "2026-12") << "cut to the field, terminated";
  // A null text is refused like a malformed one.
  EXPECT_EQ(datetime_to_utc(nullptr, small, sizeof small), -1);
}

}  // namespace
