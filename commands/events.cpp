/*
 * Builds the study browser's event payloads that the native side pushes to the page. Every emitter
 * except the title one goes through the private `event` helper, which fills each field but
 * `title`. Each emitter fixes its own kind, message, loading and allowed values. The edge-scroll
 * builder filters and bounds a raw scroll delta, and returns no payload when there is nothing to
 * send.
 */
#include "commands/events.h"

#include <algorithm>
#include <cmath>


namespace pw::commands {

namespace {

// Every refused navigation shows this one sentence, whatever its source.
constexpr const char* kNotAllowlisted = "That site is not on the teacher allowlist.";

// The arguments follow the member order of BrowserEventPayload with `title` skipped. The aggregate
// initialiser below is positional, so reordering those members would silently move these values
// into other fields.
BrowserEventPayload event(std::string kind, std::optional<std::string> url, std::optional<bool> loading,
                          std::optional<std::string> message, std::optional<bool> allowed,
                          std::optional<std::string> source) {
  return BrowserEventPayload{std::move(kind), std::move(url), std::nullopt, loading, std::move(message), allowed,
                             std::move(source)};
}

}  // namespace

BrowserEventPayload page_visit_event(std::string url, std::optional<std::string> pending_source) {
  // With no pending source, the visit is attributed to "embedded_navigation". A given source, such
  // as "student_navigation", is kept as is.
  return event("visit", std::move(url), true, "Loading page…", true,
               std::move(pending_source).value_or("embedded_navigation"));
}

BrowserEventPayload page_loaded_event(std::string url) {
  return event("load", std::move(url), false, "Page ready.", true, std::nullopt);
}

BrowserEventPayload page_failed_event(std::string url, std::string message) {
  return event("load_failed", std::move(url), false, std::move(message), true, std::nullopt);
}

BrowserEventPayload title_changed_event(std::string title) {
  // Only `kind` and `title` are set. Every other optional stays empty and is written as null.
  BrowserEventPayload p;
  p.kind = "title";
  p.title = std::move(title);
  return p;
}

BrowserEventPayload navigation_blocked_event(std::string url, std::string source) {
  return event("blocked", std::move(url), false, kNotAllowlisted, false, std::move(source));
}

BrowserEventPayload popup_redirected_event(std::string url) {
  return event("popup_redirected", std::move(url), std::nullopt, "Opened requested link in the study browser.", true,
               "new_window_redirect");
}

BrowserEventPayload download_blocked_event(std::string url) {
  return event("download_blocked", std::move(url), std::nullopt, "Downloads are blocked in the study browser.", false,
               "download");
}

std::optional<BrowserEdgeScrollPayload> edge_scroll_payload(double delta) {
  // Non-finite deltas are rejected before clamping, because std::clamp returns NaN unchanged. For
  // example, 0.49 gives no payload, 0.5 is kept, and -2000 becomes -900.
  if (!std::isfinite(delta) || std::fabs(delta) < 0.5) return std::nullopt;
  return BrowserEdgeScrollPayload{"edge_scroll", std::clamp(delta, -900.0, 900.0)};
}

}  // namespace pw::commands
