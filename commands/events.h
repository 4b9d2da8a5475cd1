// The payloads of the two events the native side pushes to the page, and the values their
// emitters put into them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace pw::commands {

inline constexpr std::string_view kLockdownViolationEvent = "lockdown_violation";
inline constexpr std::string_view kBrowserEvent = "student-browser-event";

struct LockdownViolationPayload {
  std::string state;   // "lockdown-violation", "foreground-lost" or "fullscreen-exited"
  std::string reason;  // a sentence for the student

  static constexpr std::string_view json_name = "LockdownViolationPayload";
  static constexpr auto json_fields() {
    return std::tuple{json::required("state", &LockdownViolationPayload::state),
                      json::required("reason", &LockdownViolationPayload::reason)};
  }
};

struct BrowserEventPayload {
  std::string kind;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<bool> loading;
  std::optional<std::string> message;
  std::optional<bool> allowed;
  std::optional<std::string> source;

  static constexpr std::string_view json_name = "BrowserEventPayload";
  static constexpr auto json_fields() {
    using R = BrowserEventPayload;
    return std::tuple{json::required("kind", &R::kind),       json::optional("url", &R::url),
                      json::optional("title", &R::title),     json::optional("loading", &R::loading),
                      json::optional("message", &R::message), json::optional("allowed", &R::allowed),
                      json::optional("source", &R::source)};
  }
};

struct BrowserEdgeScrollPayload {
  std::string kind = "edge_scroll";
  double delta_y = 0;

  static constexpr std::string_view json_name = "BrowserEdgeScrollPayload";
  static constexpr auto json_fields() {
    return std::tuple{json::required("kind", &BrowserEdgeScrollPayload::kind),
                      json::required("delta_y", &BrowserEdgeScrollPayload::delta_y)};
  }
};

// The study browser's events as each emitter builds them.
BrowserEventPayload page_visit_event(std::string url, std::optional<std::string> pending_source);
BrowserEventPayload page_loaded_event(std::string url);
// A page that could not be loaded (kind "load_failed"), with the sentence the student is shown.
BrowserEventPayload page_failed_event(std::string url, std::string message);
BrowserEventPayload title_changed_event(std::string title);
// source: "blocked_navigation" for a refused page navigation, "student_navigation" for a refused
// address the student typed.
BrowserEventPayload navigation_blocked_event(std::string url, std::string source);
BrowserEventPayload popup_redirected_event(std::string url);
BrowserEventPayload download_blocked_event(std::string url);

// The edge-scroll payload for a requested delta: none for a non-finite delta or one below 0.5 in
// magnitude, otherwise the delta clamped to -900..900.
std::optional<BrowserEdgeScrollPayload> edge_scroll_payload(double delta);

}  // namespace pw::commands
