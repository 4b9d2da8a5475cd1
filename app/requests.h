// Request records of the small commands the core answers itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace pw::app {

struct DebugLogRequest {
  std::string event;
  std::optional<std::string> details;

  static constexpr std::string_view json_name = "DebugLogRequest";
  static constexpr auto json_fields() {
    return std::tuple{json::required("event", &DebugLogRequest::event),
                      json::optional("details", &DebugLogRequest::details)};
  }
};

struct CheckSpellingRequest {
  std::string text;
  std::optional<std::string> language;

  static constexpr std::string_view json_name = "CheckSpellingRequest";
  static constexpr auto json_fields() {
    return std::tuple{json::required("text", &CheckSpellingRequest::text),
                      json::optional("language", &CheckSpellingRequest::language)};
  }
};

struct SpellingRange {
  uint64_t start = 0;
  uint64_t end = 0;

  static constexpr std::string_view json_name = "SpellingRange";
  static constexpr auto json_fields() {
    return std::tuple{json::required("start", &SpellingRange::start), json::required("end", &SpellingRange::end)};
  }
};

}  // namespace pw::app
