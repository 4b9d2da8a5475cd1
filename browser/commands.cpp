/*
 * Implements the study browser's commands: placing, hiding, closing and resetting the one child
 * view in the main window under kStudyBrowserLabel, navigating it within the assignment's
 * allowlist, and forwarding reload, history, find and edge-scroll requests. Each command looks the
 * view up anew through the AppHandle rather than keeping it, so after a close the commands that
 * need a view answer kNotReady. State shared with the hooks lives in the BrowserRuntime from
 * runtime_of, read and written under its lock; commands that start a page load first set the
 * pending navigation source, which the hook for the next page start uses to label that page.
 * sync_browser_view configures the runtime for the assignment, stores the placement, and creates
 * the view when there is none.
 */
#include "browser/commands.h"

#include <chrono>
#include <mutex>

#include "base/debug_log.h"
#include "base/unicode.h"
#include "browser/hooks.h"
#include "browser/load_failure.h"
#include "browser/page_setup.h"
#include "browser/state.h"
#include "browser/url_rule.h"
#include "json/writer.h"
#include "url/url.h"

namespace pw::browser {

using commands::BrowserCommandResponse;

namespace {

constexpr std::string_view kNotReady = "Browser view is not ready yet.";
constexpr std::string_view kNotAllowlisted = "That site is not on the teacher allowlist.";

// Milliseconds since construction on the steady clock, used only for the elapsed_ms fields of the
// debug log lines.
class Elapsed {
 public:
  std::string text() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    return std::to_string(ms.count());
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

const char* flag(bool b) { return b ? "true" : "false"; }

BrowserCommandResponse status(std::string text) { return BrowserCommandResponse{std::move(text)}; }

// A missing view becomes the kNotReady error that commands return to the caller.
Result<std::shared_ptr<shell::WebView>> study_view(shell::AppHandle& app) {
  auto view = app.webview(kStudyBrowserLabel);
  if (!view) return error(std::string(kNotReady));
  return view;
}

shell::LogicalRect bounds_of(const commands::BrowserViewportRequest& r) {
  // Width and height are floored at 1, so a request of 0 by -5 becomes 1 by 1; x and y pass
  // through unchanged.
  return shell::LogicalRect{r.x, r.y, std::max(r.width, 1.0), std::max(r.height, 1.0)};
}

// The first page of a new view: none while the browser is off, else the asked address, else the home.
Result<std::string> initial_address(const commands::BrowserViewportRequest& request, const records::BrowserPolicy& p) {
  // A switched-off browser always opens blank; an asked address is normalized and its errors
  // returned; an unusable home falls back to blank instead of failing the placement.
  if (!p.browser_enabled) return std::string("about:blank");
  if (request.url) return normalize_browser_url(*request.url);
  std::string home(trim_unicode_white_space(p.home_url));
  if (home.empty()) return std::string("about:blank");
  auto normal = normalize_browser_url(home);
  return normal ? *normal : std::string("about:blank");
}

Status create_view(const commands::BrowserViewportRequest& request, const records::Assignment& assignment,
                   shell::AppHandle& app) {
  // The main window is checked first, so its absence is reported before any address is examined.
  if (!app.window("main")) return error("Main window not available");
  auto address = initial_address(request, assignment.browser_policy);
  if (!address) return std::move(address).take_error();
  // Parsed again so the engine gets the address in the parser's href form.
  auto parsed = url::parse(*address);
  if (!parsed) return std::move(parsed).take_error();

  shell::ChildWebViewSettings wanted;
  wanted.label = std::string(kStudyBrowserLabel);
  wanted.url = parsed->href();
  wanted.bounds = bounds_of(request);
  // The hooks, the answer timeout and the edge-scroll channel are fixed at creation and are not
  // set again when an existing view is placed.
  wanted.hooks = browser_hooks(app);
  wanted.answer_timeout = kPageAnswerTimeout;
  wanted.channel_command = std::string(kEdgeScrollCommand);
  wanted.channel_accepts = edge_scroll_arguments_valid;
  auto view = app.create_child_webview("main", std::move(wanted));
  if (!view) return std::move(view).take_error();
  // A new view is hidden unless it is both asked to be visible and enabled by the policy.
  if (!(request.visible && assignment.browser_policy.browser_enabled)) {
    if (Status st = (*view)->hide(); !st) return st;
  }
  return ok();
}

// Bounds, then zoom and page setup, then show or hide; the first failing step stops the rest.
Status place_view(shell::WebView& view, const commands::BrowserViewportRequest& request,
                  const records::Assignment& assignment) {
  if (Status st = view.set_bounds(bounds_of(request)); !st) return st;
  if (Status st = apply_page_setup(view, request); !st) return st;
  return request.visible && assignment.browser_policy.browser_enabled ? view.show() : view.hide();
}

// The label goes first, so that it stays pending when the step after it fails.
Result<BrowserCommandResponse> labelled_step(shell::AppHandle& app, std::string label, Status (*step)(shell::WebView&),
                                             std::string done) {
  set_pending_navigation_source(runtime_of(app), std::move(label));
  auto view = study_view(app);
  if (!view) return std::move(view).take_error();
  if (Status st = step(**view); !st) return error(framework_error_text(st));
  return status(std::move(done));
}

}  // namespace

// Accepts only an object whose request member is an object holding a numeric delta_y; anything
// else, including a quoted number, is refused.
bool edge_scroll_arguments_valid(const json::Value& args) {
  const json::Value* request = args.is_object() ? args.find("request") : nullptr;
  const json::Value* delta = request && request->is_object() ? request->find("delta_y") : nullptr;
  return delta && delta->is_number();
}

Result<BrowserCommandResponse> sync_browser_view(const FindAssignment& find,
                                                 const commands::BrowserViewportRequest& request,
                                                 shell::AppHandle& app) {
  BrowserRuntime& browser = runtime_of(app);
  const Elapsed elapsed;
  const std::string& id = request.assignment_id;
  student_debug_log("sync_browser_view.start", "assignment_id=" + debug_quoted(id) + " visible=" + flag(request.visible) +
                                                   " url=" + (request.url ? debug_quoted(*request.url) : "none"));
  // The lookup comes first, so an unknown id returns its error before the runtime or the stored
  // placement is changed.
  auto assignment = find(id);
  if (!assignment) return std::move(assignment).take_error();
  (void)configure_browser_for_assignment(browser, *assignment);
  {
    // Stored before the view is created, so a placement whose address later fails is still the
    // last placement.
    std::lock_guard lock(browser.lock);
    browser.state.last_viewport = request;
  }

  // Hiding never creates a view, and a refused hide is ignored: the answer is "Browser hidden."
  // either way.
  if (!request.visible) {
    if (auto view = app.webview(kStudyBrowserLabel)) {
      (void)view->hide();
      student_debug_log("sync_browser_view.hidden_existing", "assignment_id=" + debug_quoted(id) + " elapsed_ms=" + elapsed.text());
    } else {
      student_debug_log("sync_browser_view.hidden_noop", "assignment_id=" + debug_quoted(id) + " elapsed_ms=" + elapsed.text());
    }
    return status("Browser hidden.");
  }

  // A view is created only when none exists; an existing view is placed but never navigated, so
  // request.url is used only at creation.
  if (!app.webview(kStudyBrowserLabel)) {
    if (Status st = create_view(request, *assignment, app); !st) return std::move(st).take_error();
  }
  student_debug_log("sync_browser_view.webview_ready", "assignment_id=" + debug_quoted(id) + " elapsed_ms=" + elapsed.text());
  // Looked up again so a view created just now is also placed, which makes show or hide its last
  // call.
  if (auto view = app.webview(kStudyBrowserLabel)) {
    if (Status st = place_view(*view, request, *assignment); !st) return error(framework_error_text(st));
  }
  student_debug_log("sync_browser_view.done",
                    "assignment_id=" + debug_quoted(id) + " visible=true elapsed_ms=" + elapsed.text());
  return status("Browser ready.");
}

Status hide_browser_view(shell::AppHandle& app) {
  const Elapsed elapsed;
  student_debug_log("hide_browser_view.start");
  auto view = app.webview(kStudyBrowserLabel);
  if (!view) {
    student_debug_log("hide_browser_view.noop", "elapsed_ms=" + elapsed.text());
    return ok();
  }
  if (Status st = view->hide(); !st) return error(framework_error_text(st));
  student_debug_log("hide_browser_view.hidden_existing", "elapsed_ms=" + elapsed.text());
  return ok();
}

Result<BrowserCommandResponse> navigate_browser(const FindAssignment& find, const commands::NavigateBrowserRequest& request,
                                                shell::AppHandle& app) {
  auto assignment = find(request.assignment_id);
  if (!assignment) return std::move(assignment).take_error();
  auto address = normalize_browser_url(request.url);
  if (!address) return std::move(address).take_error();
  // A refused address answers successfully with the allowlist sentence, emits one blocked event,
  // and leaves the pending label untouched.
  if (!is_url_allowed(assignment->browser_policy, *address)) {
    (void)emit_browser_event(app, commands::navigation_blocked_event(*address, "student_navigation"));
    return status(std::string(kNotAllowlisted));
  }
  // Set before parsing and the view lookup, so the label stays pending when either fails.
  set_pending_navigation_source(runtime_of(app), "student_navigation");
  auto parsed = url::parse(*address);
  if (!parsed) return std::move(parsed).take_error();
  auto view = study_view(app);
  if (!view) return std::move(view).take_error();
  if (Status st = (*view)->navigate(parsed->href()); !st) return error(framework_error_text(st));
  if (Status st = (*view)->show(); !st) return error(framework_error_text(st));
  return status("Loading " + *address);
}

Result<BrowserCommandResponse> browser_reload(shell::AppHandle& app) {
  return labelled_step(app, "reload", [](shell::WebView& v) { return v.reload(); }, "Reloading page…");
}

Result<BrowserCommandResponse> browser_history_back(shell::AppHandle& app) {
  return labelled_step(
      app, "history_back", [](shell::WebView& v) { return v.evaluate_script("history.back();"); },
      "Going back…");
}

Result<BrowserCommandResponse> browser_history_forward(shell::AppHandle& app) {
  return labelled_step(
      app, "history_forward", [](shell::WebView& v) { return v.evaluate_script("history.forward();"); },
      "Going forward…");
}

Result<BrowserCommandResponse> browser_find(const commands::BrowserFindRequest& request, shell::AppHandle& app) {
  // Trimmed first; an empty query returns before the view lookup, so clearing works with no view.
  std::string query(trim_unicode_white_space(request.query));
  if (query.empty()) return status("Find query cleared.");
  // The query is JSON-encoded, so its quotes and backslashes stay inside the script's string
  // literal.
  std::string script = "window.find(" + json::to_compact(json::Value(query)) + ", false, false, true, false, true, false);";
  auto view = study_view(app);
  if (!view) return std::move(view).take_error();
  if (Status st = (*view)->evaluate_script(std::move(script)); !st) return error(framework_error_text(st));
  return status("Finding \"" + query + "\"...");
}

Status browser_edge_scroll(const commands::BrowserEdgeScrollRequest& request, shell::AppHandle& app) {
  // An empty payload for a too-small or non-finite delta means nothing is sent, and the command
  // still answers ok.
  auto payload = commands::edge_scroll_payload(request.delta_y);
  if (!payload) return ok();
  if (Status st = app.emit(commands::kBrowserEvent, json::to_compact(*payload)); !st) {
    return error(framework_error_text(st));
  }
  return ok();
}

// Returns whether a view existed; failures to hide or to blank it are ignored.
bool reset_browser_view(shell::AppHandle& app) {
  auto view = app.webview(kStudyBrowserLabel);
  if (!view) return false;
  (void)view->hide();
  (void)view->navigate("about:blank");
  return true;
}

Status close_browser_view(shell::AppHandle& app) {
  // The runtime may be absent; the per-page fields are cleared, while the assignment, policy and
  // last placement stay for the next placement.
  if (BrowserRuntime* browser = app.state<BrowserRuntime>()) {
    std::lock_guard lock(browser->lock);
    browser->state.current_url.reset();
    browser->state.current_title.reset();
    browser->state.pending_navigation_source.reset();
  }
  // The close is requested even with no view, so repeated closes each reach the host.
  return app.close_child_webview(kStudyBrowserLabel);
}

}  // namespace pw::browser
