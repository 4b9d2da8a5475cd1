// What one web view may do: where each of its frames may navigate, what becomes of a page's request
// for a new window, and whether a download may start. Every view has its own policy object, so the
// application's page and a view of outside pages never share a rule.
#pragma once

#include <memory>
#include <string>

#include "platform/shell/webview.h"

namespace pw::shell {

class ViewPolicy {
 public:
  virtual ~ViewPolicy() = default;
  // Every frame's navigation, not only the top frame's.
  virtual bool allow_navigation(const std::string& url) = 0;
  // No view ever opens a window; the policy may act on the request in its own view.
  virtual void new_window(const std::string& url) = 0;
  virtual bool allow_download(const DownloadEvent& event) = 0;
};

// The application's own page: its own origin and the documents it makes for itself, no new windows,
// no downloads.
std::unique_ptr<ViewPolicy> own_content_policy();

// A child view: each decision is its hook's. The view is the one the hooks are told about; it must
// outlive the policy. A missing hook refuses.
std::unique_ptr<ViewPolicy> hooked_policy(const WebViewHooks& hooks, WebView& view);

}  // namespace pw::shell
