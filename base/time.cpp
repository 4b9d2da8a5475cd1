/*
 * Converts between Unix seconds and proleptic Gregorian dates and writes RFC 3339 text.
 * format_rfc3339 adds the offset to the instant and floors the result into days and seconds of the
 * day. It gets the date from civil_from_days and its text from format_civil_date. now_local takes
 * its offset from the C library's TZ at that same second.
 */
#include "base/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace pw {

// Years start in March, so a leap day ends its year, and the last shift moves day 0 from
// 0000-03-01 to 1970-01-01. For 2000-02-29: y is 1999, era 4, yoe 399, doy 365 and doe 146096,
// giving 584388 + 146096 - 719468 = 11016.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days already counted within the era before dividing by 365; January and
  // February then count in the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

std::string format_civil_date(int64_t y, unsigned m, unsigned d) {
  char buf[64];
  // Width 5 includes the forced sign, so -1 becomes -0001 and 10000 becomes +10000.
  if (y >= 0 && y <= 9999) std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  else std::snprintf(buf, sizeof buf, "%+05lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

std::string format_rfc3339(const Timestamp& t) {
  const int64_t local = t.unix_seconds + t.offset_seconds;
  int64_t days = local / 86400;
  int64_t secs = local % 86400;
  // Turns truncating division into floor and keeps the seconds in 0..86399: -1 gives day -1 and
  // 86399 seconds.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y;
  unsigned mo, d;
  civil_from_days(days, y, mo, d);
  std::string out = format_civil_date(y, mo, d);
  char buf[96];
  std::snprintf(buf, sizeof buf, "T%02lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  out += buf;
  if (t.nanos != 0) {
    // Uses the shortest of 3, 6 or 9 digits that holds nanos exactly: 500000000 gives .500 and
    // 123456000 gives .123456.
    if (t.nanos % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03u", t.nanos / 1000000);
    else if (t.nanos % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06u", t.nanos / 1000);
    else std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
    out += buf;
  }
  int32_t off = t.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
  out += buf;
  return out;
}

namespace {

void split_now(int64_t& secs, uint32_t& nanos) {
  const int64_t ns = now_unix_ns();
  secs = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  // The same floor split keeps nanos in 0..999999999 for instants before 1970.
  if (rem < 0) {
    rem += 1000000000;
    --secs;
  }
  nanos = static_cast<uint32_t>(rem);
}

}  // namespace

int32_t local_offset_at(int64_t unix_seconds) {
  time_t tt = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  // tm_gmtoff is seconds east of UTC for TZ at that instant; a failed conversion answers 0.
  if (!localtime_r(&tt, &tm)) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

Timestamp now_utc() {
  Timestamp t;
  split_now(t.unix_seconds, t.nanos);
  return t;
}

Timestamp now_local() {
  Timestamp t = now_utc();
  t.offset_seconds = local_offset_at(t.unix_seconds);
  return t;
}

int64_t now_unix_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace pw
