// What happened while a student wrote: visited addresses, refused actions, focus changes, key
// events and text changes. Plain values with one JSON form each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace pw::documents {

// An address the study browser opened or refused, or a reference opened in the workspace.
struct UrlVisit {
  uint64_t t = 0;  // nanoseconds since the Unix epoch
  std::string url;
  bool allowed = false;
  std::string source;  // "embedded_navigation", "blocked_navigation", "reference_document", ...

  bool operator==(const UrlVisit&) const = default;

  static constexpr std::string_view json_name = "UrlVisit";
  static constexpr auto json_fields() {
    return std::tuple{json::required("t", &UrlVisit::t), json::required("url", &UrlVisit::url),
                      json::required("allowed", &UrlVisit::allowed), json::required("source", &UrlVisit::source)};
  }
};

// An action refused under the assignment's policy.
struct PolicyViolationRecord {
  uint64_t t = 0;  // nanoseconds since the Unix epoch
  std::string kind;
  std::string detail;

  bool operator==(const PolicyViolationRecord&) const = default;

  static constexpr std::string_view json_name = "PolicyViolationRecord";
  static constexpr auto json_fields() {
    using P = PolicyViolationRecord;
    return std::tuple{json::required("t", &P::t), json::required("kind", &P::kind),
                      json::required("detail", &P::detail)};
  }
};

// A focus change of the writing window. Its time is signed milliseconds, unlike the
// nanoseconds of visits and violations.
struct FocusEvent {
  int64_t t = 0;
  std::string state;  // "focused", "blurred", "fullscreen-exited"
  std::optional<std::string> reason;  // written only when present

  bool operator==(const FocusEvent&) const = default;

  static constexpr std::string_view json_name = "FocusEvent";
  static constexpr auto json_fields() {
    return std::tuple{json::required("t", &FocusEvent::t), json::required("state", &FocusEvent::state),
                      json::defaulted("reason", &FocusEvent::reason, +[] { return std::optional<std::string>(); },
                                      json::WhenNone::Omit)};
  }
};

// One recorded key event. Nothing in the system makes these yet; the record keeps its widths.
struct KeyEvent {
  uint64_t t = 0;
  std::string type;
  uint32_t key = 0;
  uint32_t flags = 0;
  bool suspicious = false;  // written only when true

  bool operator==(const KeyEvent&) const = default;

  static constexpr std::string_view json_name = "KeyEvent";
  static constexpr auto json_fields() {
    return std::tuple{json::required("t", &KeyEvent::t), json::required("type", &KeyEvent::type),
                      json::required("key", &KeyEvent::key), json::required("flags", &KeyEvent::flags),
                      json::defaulted("suspicious", &KeyEvent::suspicious).omit_when_false()};
  }
};

// One change of the document text. Positions count Unicode scalar values.
struct TextChange {
  uint64_t pos = 0;
  std::string del;
  std::string ins;
  uint64_t cursor_before = 0;
  uint64_t cursor_after = 0;

  bool operator==(const TextChange&) const = default;

  static constexpr std::string_view json_name = "TextChange";
  static constexpr auto json_fields() {
    using T = TextChange;
    return std::tuple{json::required<json::UsizeCodec>("pos", &T::pos), json::required("del", &T::del),
                      json::required("ins", &T::ins),
                      json::defaulted<json::UsizeCodec>("cursor_before", &T::cursor_before),
                      json::defaulted<json::UsizeCodec>("cursor_after", &T::cursor_after)};
  }
};

}  // namespace pw::documents
