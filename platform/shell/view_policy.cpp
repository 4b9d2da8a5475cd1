/*
 * Builds the two kinds of ViewPolicy behind factory functions: one for the application's own page,
 * whose navigation rule is main_view_navigation_allowed, and one that hands each decision to a
 * child view's hooks.
 */
#include "platform/shell/view_policy.h"

#include "platform/shell/config.h"

namespace pw::shell {

namespace {

class OwnContentPolicy : public ViewPolicy {
 public:
  // Only navigation has a rule here; new-window requests are dropped and downloads always refused.
  bool allow_navigation(const std::string& url) override { return main_view_navigation_allowed(url); }
  void new_window(const std::string&) override {}
  bool allow_download(const DownloadEvent&) override { return false; }
};

class HookedPolicy : public ViewPolicy {
 public:
  HookedPolicy(const WebViewHooks& hooks, WebView& view) : hooks_(hooks), view_(view) {}
  bool allow_navigation(const std::string& url) override {
    // An empty on_navigation refuses instead of being called, so default hooks never throw
    // std::bad_function_call.
    return hooks_.on_navigation && hooks_.on_navigation(url);
  }
  void new_window(const std::string& url) override {
    if (hooks_.on_new_window) hooks_.on_new_window(url);
  }
  bool allow_download(const DownloadEvent& event) override {
    return hooks_.on_download && hooks_.on_download(view_, event);
  }

 private:
  // The hooks are copied, so the caller's WebViewHooks may go away; the view is only referenced.
  WebViewHooks hooks_;
  WebView& view_;
};

}  // namespace

std::unique_ptr<ViewPolicy> own_content_policy() { return std::make_unique<OwnContentPolicy>(); }

std::unique_ptr<ViewPolicy> hooked_policy(const WebViewHooks& hooks, WebView& view) {
  return std::make_unique<HookedPolicy>(hooks, view);
}

}  // namespace pw::shell
