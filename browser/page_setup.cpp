/*
 * Sets up each page the study view shows: zoom is clamped and applied first, then the page script
 * is sent off without waiting for its result. The script lets the page scroll itself, fixes its
 * viewport and forwards wheel turns at its edges to the edge-scroll command.
 */
#include "browser/page_setup.h"

#include <algorithm>
#include <cmath>

namespace pw::browser {

// Example: scrollHeight 2000 and clientHeight 800 give max 1200; a deltaY of 100 at scrollTop
// 1199.5 counts as the bottom and is forwarded, while one at scrollTop 600 is not. A page no
// taller than the panel forwards both directions. Deltas under 0.5 and non-finite ones are
// dropped, and forwarding happens at most once per 40 ms. The marker cannot be rewritten or
// removed, so running the script again on the same window adds no second listener. The listener is
// passive, and any error is swallowed.
const std::string_view kPageSetupScript = R"JS((function () {
  try {
    var root = document.documentElement;
    if (root) {
      root.style.overflowX = 'auto';
      root.style.overflowY = 'auto';
      root.style.overscrollBehavior = 'auto';
      root.style.webkitTextSizeAdjust = '100%';
    }
    var body = document.body;
    if (body) {
      body.style.overflowX = 'auto';
      body.style.overflowY = 'auto';
      body.style.webkitTextSizeAdjust = '100%';
    }
    if (!window.__penwrightEdgeScrollInstalled) {
      Object.defineProperty(window, '__penwrightEdgeScrollInstalled', {
        value: true, writable: false, enumerable: false, configurable: false
      });
      var lastForwarded = 0;
      window.addEventListener('wheel', function (event) {
        try {
          var delta = Number(event.deltaY || 0);
          if (!isFinite(delta) || Math.abs(delta) < 0.5) return;
          var scroller = document.scrollingElement || document.documentElement || document.body;
          if (!scroller) return;
          var max = Math.max(0, scroller.scrollHeight - scroller.clientHeight);
          var top = scroller.scrollTop;
          var atTop = top <= 1;
          var atBottom = top >= max - 1;
          if (!(max <= 1 || (delta < 0 && atTop) || (delta > 0 && atBottom))) return;
          var now = Date.now();
          if (now - lastForwarded < 40) return;
          lastForwarded = now;
          var bridge = window.__pw_ipc;
          if (bridge && typeof bridge.invoke === 'function') {
            bridge.invoke('browser_edge_scroll', { request: { delta_y: delta } }).catch(function () {});
          }
        } catch (e) {}
      }, { passive: true });
    }
    var head = document.head || document.documentElement;
    if (head) {
      var meta = head.querySelector('meta[name="viewport"]');
      if (!meta) {
        meta = document.createElement('meta');
        meta.setAttribute('name', 'viewport');
        head.appendChild(meta);
      }
      meta.setAttribute('content', 'width=device-width, initial-scale=1');
    }
    window.dispatchEvent(new Event('resize'));
  } catch (e) {}
})();)JS";

double clamp_zoom(double factor) {
  // NaN means no zoom was asked for, and the factor falls back to 1.0.
  if (std::isnan(factor)) return 1.0;  // no zoom asked for: the page as it is
  // For example, 0.2 becomes 0.5, 4 becomes 3.0, and 1.25 stays as it is.
  return std::clamp(factor, 0.5, 3.0);
}

Status apply_page_setup(shell::WebView& view, const commands::BrowserViewportRequest& request) {
  // On a zoom failure the status returns at once and the script never runs.
  if (Status st = view.set_zoom(clamp_zoom(request.zoom_factor)); !st) return st;
  (void)view.evaluate_script(std::string(kPageSetupScript));  // not awaited; a page may refuse it
  return ok();
}

}  // namespace pw::browser
