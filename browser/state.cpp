#include "browser/state.h"

#include <mutex>

namespace pw::browser {

bool configure_browser_for_assignment(commands::BrowserRuntime& browser, const records::Assignment& assignment) {
  std::lock_guard lock(browser.lock);
  commands::BrowserState& s = browser.state;
  const bool changed = s.assignment_id != assignment.id || s.policy != assignment.browser_policy;
  s.assignment_id = assignment.id;
  s.policy = assignment.browser_policy;
  if (changed) {
    s.current_url.reset();
    s.current_title.reset();
    s.pending_navigation_source.reset();
  }
  return changed;
}

void set_pending_navigation_source(commands::BrowserRuntime& browser, std::string source) {
  std::lock_guard lock(browser.lock);
  browser.state.pending_navigation_source = std::move(source);
}

}  // namespace pw::browser
