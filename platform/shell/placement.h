// Where a child view goes inside its window: its bounds in whole pixels, cut to the window's content.
#pragma once

#include "platform/shell/webview.h"

namespace pw::shell {

// A rectangle in whole logical pixels, relative to the content of its window.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The bounds rounded to whole pixels, each value kept to a million pixels and each side at least 1.
PixelRect pixel_bounds(const LogicalRect& bounds);

// The part of `wanted` that lies over the window's content (`area_width` by `area_height` from its
// top-left corner). The engine draws a view that reaches past its window's content shifted by the
// part outside (a view taller than the window showed nothing at all), so a child view is only ever
// given the part the student can see, and its page is laid out for that. A view wholly outside
// gets one pixel just off the content's top-left corner.
PixelRect visible_part(const PixelRect& wanted, int area_width, int area_height);

}  // namespace pw::shell
