/*
 * Connects the study-browser view's shell callbacks to the shared BrowserRuntime and to page
 * events. A pop-up's address goes back into the same view after a label is left in the state, and
 * the next page start takes that label for its visit event. A start records the address, and later
 * phases reapply the stored placement's setup. Failed loads are logged and answered with a
 * replacement page, titles are stored and reported unless the current page is blank, and downloads
 * are refused.
 */
#include "browser/hooks.h"

#include <mutex>
#include <optional>

#include "base/debug_log.h"
#include "browser/load_failure.h"
#include "browser/page_setup.h"
#include "browser/state.h"
#include "browser/url_rule.h"
#include "json/record.h"

namespace pw::browser {

Status emit_browser_event(shell::AppHandle& app, const commands::BrowserEventPayload& payload) {
  return app.emit(commands::kBrowserEvent, json::to_compact(payload));
}

bool on_browser_navigation(shell::AppHandle& app, const std::string& url) {
  // The policy is copied out under the lock, so parsing and matching the address run after the
  // lock is released.
  std::optional<records::BrowserPolicy> policy;
  if (BrowserRuntime* browser = app.state<BrowserRuntime>()) {
    std::lock_guard lock(browser->lock);
    policy = browser->state.policy;
  }
  switch (judge_navigation(policy ? &*policy : nullptr, url)) {
    case NavigationVerdict::allow:
    case NavigationVerdict::blank_page:
      return true;
    case NavigationVerdict::block:
      break;
  }
  (void)emit_browser_event(app, commands::navigation_blocked_event(url, "blocked_navigation"));
  return false;
}

void on_browser_new_window(shell::AppHandle& app, const std::string& url) {
  // The label is stored before navigating so the start of that load picks it up; if no view
  // exists, it stays pending for whatever page starts next.
  if (BrowserRuntime* browser = app.state<BrowserRuntime>()) set_pending_navigation_source(*browser, "new_window_redirect");
  if (auto view = app.webview(kStudyBrowserLabel)) (void)view->navigate(url);
  (void)emit_browser_event(app, commands::popup_redirected_event(url));
}

void on_browser_page_load(shell::AppHandle& app, shell::WebView& view, const std::string& url,
                          shell::PageLoadPhase phase) {
  BrowserRuntime* browser = app.state<BrowserRuntime>();
  if (phase == shell::PageLoadPhase::Started) {
    std::optional<std::string> source;
    if (browser) {
      std::lock_guard lock(browser->lock);
      browser->state.current_url = url;
      // The exchange clears the label as it is read, so it labels one start only; a blank page's
      // start consumes it too, since the return below comes later.
      source = std::exchange(browser->state.pending_navigation_source, std::nullopt);
    }
    // An empty document (the view put away, an inline frame) is no visit: nothing to record.
    if (is_blank_page(url)) return;
    // Where the load's answer bound starts: a failure's line names its end.
    student_debug_log("study_browser.load_started", "url=" + debug_quoted(url));
    (void)emit_browser_event(app, commands::page_visit_event(url, std::move(source)));
    return;
  }
  // Every page the view shows gets the setup, the page naming a failed load too (its wheel at the
  // edge scrolls the workspace like any page's); only a page that loaded is ready.
  if (browser) {
    std::lock_guard lock(browser->lock);
    // The setup runs with the lock held and its result ignored; before the first placement there
    // is no stored viewport and pages get no setup.
    if (browser->state.last_viewport) (void)apply_page_setup(view, *browser->state.last_viewport);
  }
  // A blank page still received the setup above but reports no load.
  if (phase == shell::PageLoadPhase::Finished && !is_blank_page(url)) {
    (void)emit_browser_event(app, commands::page_loaded_event(url));
  }
}

std::string on_browser_load_failed(shell::AppHandle& app, shell::WebView&, const std::string& url,
                                   const shell::LoadError& error) {
  student_debug_log("study_browser.load_failed", "url=" + debug_quoted(url) + " reason=" +
                                                     debug_quoted(load_failure_reason(error.failure)) +
                                                     " error=" + debug_quoted(error.detail));
  (void)emit_browser_event(app, commands::page_failed_event(url, load_failure_message(url, error.failure)));
  // The event and the page come from the same failure kind, so a crash gives the short crash
  // message in both.
  return load_failure_page(url, error.failure);
}

void on_browser_title_changed(shell::AppHandle& app, shell::WebView&, const std::string& title) {
  bool blank = false;
  if (BrowserRuntime* browser = app.state<BrowserRuntime>()) {
    std::lock_guard lock(browser->lock);
    browser->state.current_title = title;
    // Blankness is read from the address the latest start recorded; the title is stored either
    // way.
    blank = browser->state.current_url && is_blank_page(*browser->state.current_url);
  }
  // The title an empty document clears is no news of a page the student went to.
  if (!blank) (void)emit_browser_event(app, commands::title_changed_event(title));
}

bool emit_download_blocked(shell::AppHandle& app, const std::string& url) {
  (void)emit_browser_event(app, commands::download_blocked_event(url));
  // Returning false lets a hook use this call directly as its refusal answer.
  return false;
}

bool on_browser_download(shell::AppHandle& app, shell::WebView&, const shell::DownloadEvent& event) {
  return emit_download_blocked(app, event.url);
}

shell::WebViewHooks browser_hooks(shell::AppHandle& app) {
  // Each lambda copies this pointer, so every hook reaches the same application handle.
  shell::AppHandle* handle = &app;
  shell::WebViewHooks h;
  h.on_navigation = [handle](const std::string& url) { return on_browser_navigation(*handle, url); };
  h.on_new_window = [handle](const std::string& url) { on_browser_new_window(*handle, url); };
  h.on_load_failed = [handle](shell::WebView& v, const std::string& url, const shell::LoadError& error) {
    return on_browser_load_failed(*handle, v, url, error);
  };
  h.on_title_changed = [handle](shell::WebView& v, const std::string& title) {
    on_browser_title_changed(*handle, v, title);
  };
  h.on_page_load = [handle](shell::WebView& v, const std::string& url, shell::PageLoadPhase phase) {
    on_browser_page_load(*handle, v, url, phase);
  };
  h.on_download = [handle](shell::WebView& v, const shell::DownloadEvent& ev) {
    return on_browser_download(*handle, v, ev);
  };
  return h;
}

}  // namespace pw::browser
