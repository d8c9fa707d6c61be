// xsd:dateTime texts as the ACS and the store hold them, brought to the one form the agent
// keeps a periodic-inform reference in ("%Y-%m-%dT%T", UTC).
#pragma once

#include <cstddef>

// agent.conf's reference time when there is none.
inline constexpr char UNKNOWN_PERIOD_TIME[] = "0000-00-00T00:00:00";

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction and an optional "Z" or "+hh:mm"/"-hh:mm"
// offset, written into `out` as the same instant in UTC without fraction or zone.
//  0: written;
//  1: no reference: empty, the unknown time (0001-01-01T00:00:00Z), or an instant outside the
//     32-bit seconds since 1970 that the timer counts in; `out` gets UNKNOWN_PERIOD_TIME;
// -1: not a dateTime; `out` gets UNKNOWN_PERIOD_TIME.
int datetime_to_utc(const char *text, char *out, size_t out_size);
