#include "platform/shell/page_restarts.h"

#include <gtest/gtest.h>

namespace pw::shell {
namespace {

using std::chrono::seconds;

TEST(PageRestarts, APageIsLoadedAgainUntilItEndsThreeTimesWithinAMinute) {
  struct Case {
    const char* name;
    std::vector<int> ends_at_s;
    std::vector<bool> reloaded;
  } cases[] = {
      {"one end", {0}, {true}},
      {"three ends in a row", {0, 1, 2}, {true, true, false}},
      {"the third within the minute of the first", {0, 30, 59}, {true, true, false}},
      // A page that ends now and then (memory, the engine's own faults) always comes back.
      {"ends a minute or more apart", {0, 60, 120, 180, 240}, {true, true, true, true, true}},
      {"the first has left the minute when the third comes", {0, 40, 61, 62}, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    PageRestarts r;
    const auto start = PageRestarts::Clock::time_point{} + seconds(1000);
    for (size_t i = 0; i < c.ends_at_s.size(); ++i) {
      EXPECT_EQ(r.reload_after_end(start + seconds(c.ends_at_s[i])), c.reloaded[i]) << c.name << ", end " << i + 1;
    }
  }
}

TEST(PageRestarts, AGivenUpPageStaysGivenUp) {
  PageRestarts r;
  const auto start = PageRestarts::Clock::time_point{} + seconds(1000);
  EXPECT_TRUE(r.reload_after_end(start));
  EXPECT_EQ(r.recent_ends(), 1);
  EXPECT_TRUE(r.reload_after_end(start + seconds(1)));
  EXPECT_FALSE(r.reload_after_end(start + seconds(2)));
  EXPECT_EQ(r.recent_ends(), 3);
  EXPECT_TRUE(r.given_up());
  // A late end (the page shown in its place, say) does not start the reloads again.
  EXPECT_FALSE(r.reload_after_end(start + seconds(600)));
}

}  // namespace
}  // namespace pw::shell
