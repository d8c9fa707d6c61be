/*
 * Checks a dateTime text by character position, converts it to seconds since 1970 less its zone
 * offset, and prints that instant as UTC. The unknown time goes into `out` first, so every early
 * return leaves that default behind.
 */
#include "date_time.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

bool digits_at(std::string_view s, size_t pos, size_t n, int *value) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

void put(char *out, size_t out_size, const char *text) {
  if (out != nullptr && out_size > 0) snprintf(out, out_size, "%s", text);
}

}  // namespace

int datetime_to_utc(const char *text, char *out, size_t out_size) {
  put(out, out_size, UNKNOWN_PERIOD_TIME);
  if (text == nullptr) return -1;
  std::string_view s(text, strnlen(text, 64));
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty()) return 1;
  int year, mon, day, hour, min, sec;
  // The length test comes before the direct indexing of s[4] to s[16]; digits_at checks its own
  // bounds.
  if (!digits_at(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' || !digits_at(s, 5, 2, &mon) ||
      s[7] != '-' || !digits_at(s, 8, 2, &day) || s[10] != 'T' || !digits_at(s, 11, 2, &hour) ||
      s[13] != ':' || !digits_at(s, 14, 2, &min) || s[16] != ':' || !digits_at(s, 17, 2, &sec))
    return -1;
  // Hour 24 and second 60 pass because timegm carries them over: T24:00:00 becomes 00:00:00 of the
  // next day.
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 24 || min > 59 || sec > 60) return -1;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {  // a fraction: the instant's second is what counts
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return -1;
  }
  long offset = 0;  // seconds east of UTC
  if (i < s.size()) {
    if (s[i] == 'Z') {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      int oh, om;
      if (!digits_at(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
          !digits_at(s, i + 4, 2, &om) || oh > 14 || om > 59)
        return -1;
      // "+02:30" gives 9000, which is subtracted below, so 12:00:00+02:30 becomes 09:30:00 UTC.
      offset = (oh * 60L + om) * 60L * (s[i] == '-' ? -1 : 1);
      i += 6;
    } else {
      return -1;
    }
  }
  // Anything left after the zone makes the whole text invalid.
  if (i != s.size()) return -1;
  if (year < 1970) return 1;  // the unknown time and anything before the epoch: no reference
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  long long t = static_cast<long long>(timegm(&tm)) - offset;
  // The year test alone is not enough: 1970-01-01T00:00:00+01:00 comes to -3600 and counts as no
  // reference.
  if (t < 0 || t > INT_MAX) return 1;
  time_t utc = static_cast<time_t>(t);
  struct tm out_tm {};
  char buf[32];
  if (gmtime_r(&utc, &out_tm) == nullptr ||
      strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &out_tm) == 0)
    return -1;
  put(out, out_size, buf);
  return 0;
}
