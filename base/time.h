// Wall-clock helpers and RFC 3339 text for time stamps the program makes.
#pragma once

#include <cstdint>
#include <string>

namespace pw {

struct Timestamp {
  int64_t unix_seconds = 0;
  uint32_t nanos = 0;           // 0 .. 999'999'999
  int32_t offset_seconds = 0;   // east of UTC
};

// Date "T" time, a fraction only when non-zero (3, 6 or 9 digits), then +HH:MM (never "Z").
std::string format_rfc3339(const Timestamp& t);

Timestamp now_utc();
Timestamp now_local();  // offset from the local zone (TZ) at that instant
// Local offset of the zone at a given instant.
int32_t local_offset_at(int64_t unix_seconds);

int64_t now_unix_ns();
int64_t now_unix_ms();

// YYYY-MM-DD; a year outside 0..9999 with its sign and at least four digits.
std::string format_civil_date(int64_t y, unsigned m, unsigned d);

// Proleptic Gregorian calendar helpers (days since 1970-01-01).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace pw
