/*
 * Checks the cut against a 1400 by 920 content area, edge by edge, along with the rounding and
 * clamping of logical bounds.
 */
#include "platform/shell/placement.h"

#include <gtest/gtest.h>

namespace pw::shell {
namespace {

TEST(Placement, AViewIsCutToTheWindowsContent) {
  struct Case {
    const char* name;
    PixelRect wanted;
    PixelRect placed;
  } cases[] = {
      {"inside", {700, 80, 600, 600}, {700, 80, 600, 600}},
      {"touching the bottom edge", {815, 334, 548, 586}, {815, 334, 548, 586}},
      // The resources panel of a long document is taller than the window.
      {"past the bottom", {815, 334, 548, 1329}, {815, 334, 548, 586}},
      {"above the top (the workspace scrolled down)", {815, -200, 548, 600}, {815, 0, 548, 400}},
      {"past the right edge", {1300, 10, 300, 100}, {1300, 10, 100, 100}},
      {"past every edge", {-10, -10, 2000, 2000}, {0, 0, 1400, 920}},
      {"wholly below", {815, 920, 548, 200}, {-1, -1, 1, 1}},
      {"wholly above", {815, -300, 548, 300}, {-1, -1, 1, 1}},
  };
  for (const Case& c : cases) {
    // "past the bottom" keeps y at 334 and ends at min(334 + 1329, 920) = 920, a height of 586;
    // "above the top" starts at 0 and ends at 400.
    PixelRect got = visible_part(c.wanted, 1400, 920);
    EXPECT_EQ(got.x, c.placed.x) << c.name;
    EXPECT_EQ(got.y, c.placed.y) << c.name;
    EXPECT_EQ(got.width, c.placed.width) << c.name;
    EXPECT_EQ(got.height, c.placed.height) << c.name;
  }
}

TEST(Placement, BoundsAreWholePixelsOfAtLeastOne) {
  // 0.2 rounds to 0 and -5 stays -5, and both are raised to 1.
  PixelRect p = pixel_bounds(LogicalRect{815.5, 333.4, 0.2, -5});
  EXPECT_EQ(p.x, 816);
  EXPECT_EQ(p.y, 333);
  EXPECT_EQ(p.width, 1);
  EXPECT_EQ(p.height, 1);
  // 1e300 and 1e12 clamp to a million before rounding.
  PixelRect far = pixel_bounds(LogicalRect{1e300, -1e300, 1e12, 3});
  EXPECT_EQ(far.x, 1000000);
  EXPECT_EQ(far.y, -1000000);
  EXPECT_EQ(far.width, 1000000);
}

}  // namespace
}  // namespace pw::shell
