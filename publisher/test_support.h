// Snapshots for the publisher's tests.
#pragma once

#include <string>

#include "base/result.h"
#include "json/value.h"

namespace pw::publisher::test {

// A snapshot with exactly the required keys.
inline std::string minimal_session() {
  return R"({"assignment_id":"a1","assignment_title":"Essay","course":"English","student_name":"Ada Lovelace",)"
         R"("current_text":"Hello","document_history":[],"keystroke_log":"","focus_events":[],"url_history":[],)"
         R"("violation_count":0,"violations":[],"last_activity_at":"2024-05-01T08:00:00+00:00",)"
         R"("schedule_open":true,"focused":true,"hid_active":false})";
}

inline std::string request_with(const std::string& origin_json, const std::string& session_json) {
  return R"({"api_origin":)" + origin_json + R"(,"session":)" + session_json + "}";
}

// Standard input that read well.
inline Result<json::SharedText> input_of(std::string text) { return json::share_text(std::move(text)); }

}  // namespace pw::publisher::test
