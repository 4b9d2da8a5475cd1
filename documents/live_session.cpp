/*
 * Builds the identifiers and bodies the student side sends. The live-session id joins student name
 * and assignment id with a colon, and the replay id prefixes that id with "replay:".
 * replay_record_for copies a snapshot field by field into the replay upload, taking the whole
 * history as a separate argument because the snapshot may carry only an incremental tail.
 */
#include "documents/live_session.h"

#include "base/version.h"

namespace pw::documents {

std::string_view app_version() { return kPackageVersion; }

std::string live_session_id(std::string_view student_name, std::string_view assignment_id) {
  return std::string(student_name) + ":" + std::string(assignment_id);
}

std::string replay_session_id(std::string_view live_session_id) { return "replay:" + std::string(live_session_id); }

ReplayRecord replay_record_for(const LiveStudentSession& s, std::vector<json::Value> whole_history) {
  ReplayRecord r;
  // A replay id already set on the snapshot wins; otherwise it is derived from the snapshot id, so
  // a snapshot with an empty id gives "replay:".
  r.id = s.replay_session_id ? *s.replay_session_id : replay_session_id(s.id);
  r.live_session_id = s.id;
  r.assignment_id = s.assignment_id;
  r.assignment_title = s.assignment_title;
  r.course = s.course;
  r.classroom = s.classroom;
  r.student_name = s.student_name;
  r.current_text = s.current_text;
  r.document_history = std::move(whole_history);
  r.keystroke_log = s.keystroke_log;
  r.focus_events = s.focus_events;
  r.current_url = s.current_url;
  r.current_url_title = s.current_url_title;
  r.url_history = s.url_history;
  r.violation_count = s.violation_count;
  r.violations = s.violations;
  r.last_activity_at = s.last_activity_at;
  r.focused = s.focused;
  r.hid_active = s.hid_active;
  r.start_wall_ns = 0;
  r.updated_at = s.updated_at;
  return r;
}

// Fields without a value are left out or written as null exactly as in the compact form; only the
// layout differs.
std::string serialize_live_session_pretty(const LiveStudentSession& session) { return json::to_indented(session); }

}  // namespace pw::documents
