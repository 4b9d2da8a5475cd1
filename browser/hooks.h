// The study-browser view's hooks: the policy test of every navigation, pop-ups kept in the view, page
// starts and finishes, titles and refused downloads, each reported as "student-browser-event".
#pragma once

#include <string>

#include "base/result.h"
#include "commands/events.h"
#include "platform/shell/app_handle.h"
#include "platform/shell/webview.h"

namespace pw::browser {

inline constexpr std::string_view kStudyBrowserLabel = "student-browser";

// Sends one study-browser event to the page.
Status emit_browser_event(shell::AppHandle& app, const commands::BrowserEventPayload& payload);

// Allowed addresses go on. The view's own empty documents go on without an event, so a cleared view
// is never reported as a refused site. Everything else, and everything while no policy is stored,
// is cancelled and reported as blocked.
bool on_browser_navigation(shell::AppHandle& app, const std::string& url);
// Loads the requested address in the view itself (the navigation hook judges it) and reports it.
void on_browser_new_window(shell::AppHandle& app, const std::string& url);
// A start records the address and reports the visit. A finish gives the page the stored setup (once
// the view has been placed) and reports "load"; the finish of the page shown for a failed load gets
// the setup alone.
void on_browser_page_load(shell::AppHandle& app, shell::WebView& view, const std::string& url,
                          shell::PageLoadPhase phase);
// A page that could not be loaded: reported as "load_failed" with the reason, written to the debug
// log; answers the page the view shows in its place. No "load" event follows: the page is not ready.
std::string on_browser_load_failed(shell::AppHandle& app, shell::WebView& view, const std::string& url,
                                   const shell::LoadError& error);
void on_browser_title_changed(shell::AppHandle& app, shell::WebView& view, const std::string& title);
// Always false: the download is refused and reported.
bool on_browser_download(shell::AppHandle& app, shell::WebView& view, const shell::DownloadEvent& event);
bool emit_download_blocked(shell::AppHandle& app, const std::string& url);

// The hooks, each holding the application handle, which outlives every view.
shell::WebViewHooks browser_hooks(shell::AppHandle& app);

}  // namespace pw::browser
