#include "app/core_commands.h"

#include "base/debug_log.h"
#include "json/record.h"

namespace pw::app {

namespace {

// The page names its events with ASCII letters, digits, points, underscores and hyphens.
bool plain_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

// The page's details are JSON in which every character the quoted literal would escape is a \u
// escape (ui/web/src/debug.js), so they stand in the line as they come. Whatever else arrives (a
// text with a hidden character, or one that is no JSON value and could pass for further fields) is
// written as one quoted literal, and a name that is no plain event name is given as a quoted value
// of "frontend.invalid_event_name": what the page sends cannot break a line or forge one.
void student_frontend_debug_log(const DebugLogRequest& req) {
  const std::string& given = req.details.value_or("");
  const bool as_given = given.empty() || (debug_printable(given) && json::parse(given, json::Input::Text).ok());
  const std::string details = as_given ? given : debug_quoted(given);
  if (!plain_event_name(req.event)) {
    student_debug_log("frontend.invalid_event_name", "name=" + debug_quoted(req.event) + " details=" + details);
    return;
  }
  student_debug_log("frontend." + req.event, details);
}

std::vector<SpellingRange> check_spelling(CheckSpellingRequest) { return {}; }

}  // namespace pw::app
