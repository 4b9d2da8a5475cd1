#include "base/time.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace pw {
namespace {

TEST(FormatRfc3339, FractionAndOffsetRules) {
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
    test::ScopedTimeZone tz("Europe/Berlin");
    EXPECT_EQ(local_offset_at(1714550400), 7200);   // summer time
    EXPECT_EQ(local_offset_at(1704067200), 3600);   // winter
  }
  test::ScopedTimeZone tz("UTC");
  EXPECT_EQ(local_offset_at(1714550400), 0);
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
