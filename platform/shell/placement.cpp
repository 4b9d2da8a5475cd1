/*
 * Rounds logical bounds to whole pixels and cuts a rectangle to the window's content by taking
 * their intersection.
 */
#include "platform/shell/placement.h"

#include <algorithm>
#include <cmath>

namespace pw::shell {

namespace {

// Clamped before rounding so the int cast cannot overflow; lround rounds halves away from zero, so
// 815.5 gives 816.
int to_pixels(double v) { return static_cast<int>(std::lround(std::clamp(v, -1.0e6, 1.0e6))); }

}  // namespace

PixelRect pixel_bounds(const LogicalRect& b) {
  return PixelRect{to_pixels(b.x), to_pixels(b.y), std::max(1, to_pixels(b.width)), std::max(1, to_pixels(b.height))};
}

PixelRect visible_part(const PixelRect& wanted, int area_width, int area_height) {
  const int left = std::max(wanted.x, 0);
  const int top = std::max(wanted.y, 0);
  const int right = std::min(wanted.x + wanted.width, area_width);
  const int bottom = std::min(wanted.y + wanted.height, area_height);
  if (right <= left || bottom <= top) return PixelRect{-1, -1, 1, 1};
  return PixelRect{left, top, right - left, bottom - top};
}

}  // namespace pw::shell
