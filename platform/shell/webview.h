// Web views placed inside a window beside the window's own page, as the program sees them: free of
// GTK, so command code and test hosts share it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "json/value.h"

namespace pw::shell {

// A rectangle in logical pixels, relative to the content of its window.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// FailurePageFinished: the page shown in place of one that could not be loaded (see on_load_failed)
// has loaded. It is set up like any page the view shows, but it is no page ready.
enum class PageLoadPhase { Started, Finished, FailurePageFinished };

// Why a page could not be loaded, in the terms the student is told. RestrictedPort: the engine
// itself refuses to connect to that port (25, for instance). Crashed: the view's web process ended
// while it showed or loaded the page.
enum class LoadFailure { NoConnection, Refused, UnknownHost, Insecure, TimedOut, RestrictedPort, Crashed, Other };

struct LoadError {
  LoadFailure failure = LoadFailure::Other;
  std::string detail;  // the engine's own words, for the debug log
};

struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;
  std::optional<std::string> path;  // the destination, when the engine named one
  bool success = false;             // Finished only
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  // The address of the page shown, empty before the first load.
  virtual std::string url() const = 0;
  // Each view operation belongs on the UI thread; from another thread it is posted there and ok answered.
  virtual Status navigate(std::string url) = 0;
  virtual Status reload() = 0;
  // Runs a script in the view's own script world without waiting for its result.
  virtual Status evaluate_script(std::string script) = 0;
  virtual Status set_zoom(double factor) = 0;
  virtual Status set_bounds(LogicalRect bounds) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
};

// What a child view reports and asks. Empty hooks allow nothing: no navigation, no download.
struct WebViewHooks {
  // Every frame's navigation, before it happens: true lets it go on.
  std::function<bool(const std::string& url)> on_navigation;
  // A page asked for a new window. None is ever opened; the hook may load the address in place.
  std::function<void(const std::string& url)> on_new_window;
  std::function<void(WebView&, const std::string& url, PageLoadPhase phase)> on_page_load;
  // A page the view could not load (no connection, refused, unknown host, a failed secure
  // connection, no answer within the view's bound, a port the engine refuses) or whose web process
  // ended: answers the page shown in its place, under the failed address. The failed
  // load's finish and that page's start are not reported to on_page_load; that page's finish is
  // reported as FailurePageFinished. Without this hook the engine shows its own page and reports it
  // as loaded.
  std::function<std::string(WebView&, const std::string& url, const LoadError& error)> on_load_failed;
  std::function<void(WebView&, const std::string& title)> on_title_changed;
  // True would let the download go on.
  std::function<bool(WebView&, const DownloadEvent& event)> on_download;
};

// A web view for pages from outside the application, in a window of the application. It gets its
// own engine context (storage, cookies, cache kept apart from the application's), no part of the
// application's bridge, and at most one command channel, open only to the shell's own scripts,
// which run in an isolated script world the pages cannot reach.
struct ChildWebViewSettings {
  std::string label;
  std::string url;  // the first page
  LogicalRect bounds;
  WebViewHooks hooks;
  // The one command the view's script world may send, and the check its arguments must pass.
  std::optional<std::string> channel_command;
  std::function<bool(const json::Value& args)> channel_accepts;
  // How long a load may wait for the server's answer (its response) before it fails as TimedOut;
  // zero leaves it to the engine, which waits for minutes.
  std::chrono::milliseconds answer_timeout{0};
};

}  // namespace pw::shell
