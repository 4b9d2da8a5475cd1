/*
 * Checks the date and RFC 3339 code on fixed instants, in UTC and in named zones set through TZ.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace pw {
namespace {

TEST(FormatRfc3339, FractionAndOffsetRules) {
  // 1714550400 is 2024-05-01T08:00 UTC. The cases cover each fraction length, a negative half-hour
  // offset that falls back a day, a negative instant and a five-digit year.
  const std::vector<std::pair<Timestamp, std::string>> cases = {
      {{0, 0, 0}, "1970-01-01T00:00:00+00:00"},
      {{1714550400, 500000000, 0}, "2024-05-01T08:00:00.500+00:00"},
      {{1714550400, 123456000, 7200}, "2024-05-01T10:00:00.123456+02:00"},
      {{1714550400, 1, -34200}, "2024-04-30T22:30:00.000000001-09:30"},
      {{-1, 0, 0}, "1969-12-31T23:59:59+00:00"},
      {{253402300800, 0, 0}, "+10000-01-01T00:00:00+00:00"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(format_rfc3339(t), text);
}

TEST(LocalOffset, FollowsTz) {
  {
    // The inner block gives TZ back before UTC is set, and ScopedTimeZone calls tzset each time so
    // localtime_r sees the change.
    test::ScopedTimeZone tz("Europe/Berlin");
    EXPECT_EQ(local_offset_at(1714550400), 7200);   // summer time
    EXPECT_EQ(local_offset_at(1704067200), 3600);   // winter
  }
  test::ScopedTimeZone tz("UTC");
  EXPECT_EQ(local_offset_at(1714550400), 0);
}

// Fixed instants and the texts a clock in that zone shows for them, across a change of offset.
TEST(FormatRfc3339, KnownInstantsInZones) {
  struct Case {
    const char* tz;
    int64_t unix_seconds;
    const char* text;
  };
  const Case cases[] = {
      {"UTC", 0, "1970-01-01T00:00:00+00:00"},
      {"UTC", 951782400, "2000-02-29T00:00:00+00:00"},
      {"UTC", -86401, "1969-12-30T23:59:59+00:00"},
      {"UTC", 1714550400, "2024-05-01T08:00:00+00:00"},
      {"America/New_York", 0, "1969-12-31T19:00:00-05:00"},
      {"America/New_York", 951782400, "2000-02-28T19:00:00-05:00"},
      {"America/New_York", 1710053999, "2024-03-10T01:59:59-05:00"},  // last second of winter time
      {"America/New_York", 1710054000, "2024-03-10T03:00:00-04:00"},
      {"Asia/Kolkata", -86401, "1969-12-31T05:29:59+05:30"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    // The offset is taken at each instant, so the two New York seconds one apart show
    // 01:59:59-05:00 and then 03:00:00-04:00.
    EXPECT_EQ(format_rfc3339({c.unix_seconds, 0, local_offset_at(c.unix_seconds)}), c.text)
        << c.tz << " " << c.unix_seconds;
  }
  // Clears TZ and reads it again, so later tests run in the system zone.
  unsetenv("TZ");
  tzset();
}

TEST(Civil, KnownDays) {
  struct Case {
    int64_t days;
    int64_t y;
    unsigned m, d;
  };
  // 0000-03-01 starts the March-based era, 1900-03-01 follows a century year without a leap day,
  // 2000-02-29 is the leap day of a 400th year, and 9999-12-31 is the last four-digit date.
  const Case cases[] = {
      {-719468, 0, 3, 1}, {-25508, 1900, 3, 1}, {-1, 1969, 12, 31}, {0, 1970, 1, 1},
      {11016, 2000, 2, 29}, {19844, 2024, 5, 1}, {2932896, 9999, 12, 31},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    int64_t y;
    unsigned m, d;
    civil_from_days(c.days, y, m, d);
    EXPECT_EQ(y, c.y) << c.days;
    EXPECT_EQ(m, c.m) << c.days;
    EXPECT_EQ(d, c.d) << c.days;
  }
}

TEST(Civil, RoundTrip) {
  for (int64_t days : {-719468LL, -1LL, 0LL, 19844LL, 2932896LL}) {
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    EXPECT_EQ(days_from_civil(y, m, d), days);
  }
}

}  // namespace
}  // namespace pw
