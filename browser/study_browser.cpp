/*
 * Adapts the workflow's study-browser port to the browser state and commands; each method
 * tolerates a shell that holds no browser state.
 */
#include "browser/study_browser.h"

#include <mutex>

#include "browser/commands.h"
#include "browser/state.h"
#include "browser/url_rule.h"

namespace pw::browser {

bool StudyBrowser::follow_assignment(shell::AppHandle& app, const records::Assignment& assignment) {
  BrowserRuntime* browser = app.state<BrowserRuntime>();
  // Without a runtime the answer is false, as if nothing changed.
  return browser && configure_browser_for_assignment(*browser, assignment);
}

bool StudyBrowser::put_view_away(shell::AppHandle& app) { return reset_browser_view(app); }

void StudyBrowser::forget_assignment(shell::AppHandle& app) {
  if (BrowserRuntime* browser = app.state<BrowserRuntime>()) {
    std::lock_guard lock(browser->lock);
    // Unlike a configure, this also drops last_viewport, so pages get no setup until the view is
    // placed again.
    browser->state = BrowserState{};
  }
}

Result<std::string> StudyBrowser::normalize_url(std::string_view text) const { return normalize_browser_url(text); }

}  // namespace pw::browser
