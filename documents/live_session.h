// What the student side tells the teacher service while a student writes: the live-session
// snapshot (kept as a file and posted), the replay record (posted when asked) and the service's
// acknowledgement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "documents/activity.h"
#include "json/record.h"
#include "json/value.h"

namespace pw::documents {

// The live snapshot of one student's session on one assignment.
struct LiveStudentSession {
  std::string id;  // "<student name>:<assignment id>"
  std::string assignment_id;
  std::string assignment_title;
  std::string course;
  std::optional<std::string> classroom;  // written as null when none
  std::string student_name;
  std::string current_text;
  // The whole history (an array), or empty when incremental; one value so that a history read as
  // compact text goes out as that one span.
  json::Value document_history = json::Value(json::Array{});
  std::vector<json::Value> document_history_tail;  // entries new since the base; written only when not empty
  std::optional<uint64_t> history_base_count;      // written only when present
  std::optional<uint64_t> history_base_t;          // written only when present
  std::optional<std::string> current_text_checkpoint;  // written only when present
  std::string keystroke_log;
  std::vector<FocusEvent> focus_events;
  std::optional<std::string> current_url;        // written as null when none
  std::optional<std::string> current_url_title;  // written as null when none
  std::vector<UrlVisit> url_history;
  uint64_t violation_count = 0;
  std::vector<PolicyViolationRecord> violations;
  std::string last_activity_at;
  bool schedule_open = false;
  bool focused = false;
  bool hid_active = false;
  bool capture_replay = false;
  std::optional<std::string> replay_session_id;  // written as null when none
  std::optional<std::string> client_platform;    // written only when present
  std::optional<std::string> app_version;        // written only when present
  std::string updated_at;

  bool operator==(const LiveStudentSession&) const = default;

  static constexpr std::string_view json_name = "LiveStudentSession";
  static constexpr auto json_fields() {
    using S = LiveStudentSession;
    using OptionalUsize = json::OptionalCodec<uint64_t, json::UsizeCodec>;
    constexpr auto omit = json::WhenNone::Omit;
    constexpr auto none_text = +[] { return std::optional<std::string>(); };
    constexpr auto none_number = +[] { return std::optional<uint64_t>(); };
    return std::tuple{json::defaulted("id", &S::id),
                      json::required("assignment_id", &S::assignment_id),
                      json::required("assignment_title", &S::assignment_title),
                      json::required("course", &S::course),
                      json::defaulted("classroom", &S::classroom),
                      json::required("student_name", &S::student_name),
                      json::required("current_text", &S::current_text),
                      json::required<json::ArrayValueCodec>("document_history", &S::document_history),
                      json::defaulted("document_history_tail", &S::document_history_tail).omit_when_empty(),
                      json::defaulted<OptionalUsize>("history_base_count", &S::history_base_count, none_number, omit),
                      json::defaulted("history_base_t", &S::history_base_t, none_number, omit),
                      json::defaulted("current_text_checkpoint", &S::current_text_checkpoint, none_text, omit),
                      json::required("keystroke_log", &S::keystroke_log),
                      json::required("focus_events", &S::focus_events),
                      json::optional("current_url", &S::current_url),
                      json::optional("current_url_title", &S::current_url_title),
                      json::required("url_history", &S::url_history),
                      json::required<json::UsizeCodec>("violation_count", &S::violation_count),
                      json::required("violations", &S::violations),
                      json::required("last_activity_at", &S::last_activity_at),
                      json::required("schedule_open", &S::schedule_open),
                      json::required("focused", &S::focused),
                      json::required("hid_active", &S::hid_active),
                      json::defaulted("capture_replay", &S::capture_replay),
                      json::defaulted("replay_session_id", &S::replay_session_id),
                      json::defaulted("client_platform", &S::client_platform, none_text, omit),
                      json::defaulted("app_version", &S::app_version, none_text, omit),
                      json::defaulted("updated_at", &S::updated_at)};
  }
};

// The replay upload that may accompany a snapshot. Every key is always written.
struct ReplayRecord {
  std::string id;               // the snapshot's replay_session_id
  std::string live_session_id;  // the snapshot's id
  std::string assignment_id;
  std::string assignment_title;
  std::string course;
  std::optional<std::string> classroom;
  std::string student_name;
  std::string current_text;
  std::vector<json::Value> document_history;  // always the whole history
  std::string keystroke_log;
  std::vector<FocusEvent> focus_events;
  std::optional<std::string> current_url;
  std::optional<std::string> current_url_title;
  std::vector<UrlVisit> url_history;
  uint64_t violation_count = 0;
  std::vector<PolicyViolationRecord> violations;
  std::string last_activity_at;
  bool focused = false;
  bool hid_active = false;
  uint64_t start_wall_ns = 0;  // the desktop application sends 0
  std::string updated_at;

  bool operator==(const ReplayRecord&) const = default;

  static constexpr std::string_view json_name = "ReplayRecord";
  static constexpr auto json_fields() {
    using R = ReplayRecord;
    return std::tuple{json::required("id", &R::id),
                      json::required("live_session_id", &R::live_session_id),
                      json::required("assignment_id", &R::assignment_id),
                      json::required("assignment_title", &R::assignment_title),
                      json::required("course", &R::course),
                      json::optional("classroom", &R::classroom),
                      json::required("student_name", &R::student_name),
                      json::required("current_text", &R::current_text),
                      json::required("document_history", &R::document_history),
                      json::required("keystroke_log", &R::keystroke_log),
                      json::required("focus_events", &R::focus_events),
                      json::optional("current_url", &R::current_url),
                      json::optional("current_url_title", &R::current_url_title),
                      json::required("url_history", &R::url_history),
                      json::required<json::UsizeCodec>("violation_count", &R::violation_count),
                      json::required("violations", &R::violations),
                      json::required("last_activity_at", &R::last_activity_at),
                      json::required("focused", &R::focused),
                      json::required("hid_active", &R::hid_active),
                      json::required("start_wall_ns", &R::start_wall_ns),
                      json::required("updated_at", &R::updated_at)};
  }
};

// The teacher service's answer to a live-session publish. Every field defaults.
struct LiveSessionPublishAck {
  uint64_t accepted_history_count = 0;  // entries the service holds after this publish
  uint64_t latest_history_t = 0;        // t of the newest of them
  bool needs_checkpoint = false;        // send the whole text next time
  bool used_checkpoint = false;

  bool operator==(const LiveSessionPublishAck&) const = default;

  static constexpr std::string_view json_name = "LiveSessionPublishAck";
  static constexpr auto json_fields() {
    using A = LiveSessionPublishAck;
    return std::tuple{json::defaulted<json::UsizeCodec>("accepted_history_count", &A::accepted_history_count),
                      json::defaulted("latest_history_t", &A::latest_history_t),
                      json::defaulted("needs_checkpoint", &A::needs_checkpoint),
                      json::defaulted("used_checkpoint", &A::used_checkpoint)};
  }
};

// ---- values this build fills in
inline constexpr std::string_view kClientPlatform = "linux";
// The application's version text, the project version of the build.
std::string_view app_version();

// "<student name>:<assignment id>".
std::string live_session_id(std::string_view student_name, std::string_view assignment_id);
// "replay:" followed by the live session's id.
std::string replay_session_id(std::string_view live_session_id);
// The replay record accompanying a snapshot: the snapshot's values, with the whole history, the
// replay session id as its id (when the snapshot has none, "replay:" and the snapshot's id), and
// start_wall_ns 0.
ReplayRecord replay_record_for(const LiveStudentSession& session, std::vector<json::Value> whole_history);

// The live-session file (indented); the publish body and replay body are the compact forms.
std::string serialize_live_session_pretty(const LiveStudentSession& session);

}  // namespace pw::documents

