/*
 * Changes the managed BrowserRuntime; each function holds its lock for the whole change.
 */
#include "browser/state.h"

#include <mutex>

namespace pw::browser {

BrowserRuntime& runtime_of(const shell::AppHandle& app) { return *app.state<BrowserRuntime>(); }

bool configure_browser_for_assignment(BrowserRuntime& browser, const records::Assignment& assignment) {
  std::lock_guard lock(browser.lock);
  BrowserState& s = browser.state;
  // The comparison runs before the fields are overwritten, so following the same assignment with
  // an unchanged policy answers false and keeps the page and title.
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

void set_pending_navigation_source(BrowserRuntime& browser, std::string source) {
  std::lock_guard lock(browser.lock);
  browser.state.pending_navigation_source = std::move(source);
}

}  // namespace pw::browser
