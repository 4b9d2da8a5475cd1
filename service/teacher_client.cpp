#include "service/teacher_client.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace pw::service {

namespace {

constexpr std::string_view kStudentAssignments = "/api/edu/student/assignments/";
constexpr std::string_view kAssignments = "/api/edu/assignments/";

using Query = std::vector<std::pair<std::string, std::string>>;

// The query every GET carries: the join code as passed, the trimmed name when there is one.
Query student_query(std::string_view join_code, std::optional<std::string_view> student_name) {
  Query q{{"join_code", std::string(join_code)}};
  if (student_name) {
    std::string_view trimmed = pw::trim_unicode_white_space(*student_name);
    if (!trimmed.empty()) q.emplace_back("student_name", std::string(trimmed));
  }
  return q;
}

// A compact JSON object of text members; the generic object keeps keys in byte order.
std::string text_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.emplace(std::string(k), json::Value(v));
  return json::to_compact(json::Value(std::move(o)));
}

// Sends one request; a status outside 2xx fails with the prefix and the status text.
Result<HttpResponse> exchange(const ServiceTarget& target, const char* method, const std::string& path_and_query,
                              std::optional<std::string> body, std::string_view failure_prefix) {
  auto response = send_http(HttpRequest{method, target.origin + path_and_query, std::move(body)}, target.timeout);
  if (!response) return response;
  if (!is_success_status(response->status)) return error(std::string(failure_prefix) + status_text(response->status));
  return response;
}

Status post_ignoring_answer(const ServiceTarget& target, const std::string& path, std::string body,
                            std::string_view failure_prefix) {
  auto response = exchange(target, "POST", path, std::move(body), failure_prefix);
  if (!response) return std::move(response).take_error();
  return ok();
}

std::string student_assignment_path(std::string_view assignment_id, std::string_view tail = {}) {
  return std::string(kStudentAssignments) + encode_path_segment(assignment_id) + std::string(tail);
}

std::string assignment_path(std::string_view assignment_id, std::string_view tail) {
  return std::string(kAssignments) + encode_path_segment(assignment_id) + std::string(tail);
}

Status log_assignment_event(const ServiceTarget& target, std::string_view assignment_id, std::string_view join_code,
                            std::string_view student_name, std::string_view tail, std::string_view failure_prefix) {
  std::string_view name = pw::trim_unicode_white_space(student_name);
  if (name.empty()) return ok();  // nothing to attribute the event to
  return post_ignoring_answer(target, student_assignment_path(assignment_id, tail),
                              text_object({{"join_code", join_code}, {"student_name", name}}), failure_prefix);
}

Status send_student_request(const ServiceTarget& target, std::string_view assignment_id, std::string_view tail,
                            std::string_view student_name, std::optional<std::string_view> note,
                            std::string_view failure_prefix) {
  return post_ignoring_answer(target, assignment_path(assignment_id, tail),
                              text_object({{"note", note.value_or("")}, {"student_name", student_name}}),
                              failure_prefix);
}

// History entries that the body writes out (those not held as read).
size_t written_entry_count(const std::vector<json::Value>& entries) {
  return static_cast<size_t>(
      std::count_if(entries.begin(), entries.end(), [](const json::Value& e) { return !e.held_text(); }));
}
size_t written_entry_count(const json::Value& entries) {
  return entries.is_array() && !entries.held_text() ? written_entry_count(entries.as_array()) : 0;
}

}  // namespace

Result<records::StudentConfigResponse> fetch_student_config(const ServiceTarget& target, std::string_view join_code,
                                                            std::optional<std::string_view> student_name,
                                                            bool joining) {
  Query q = student_query(join_code, student_name);
  if (joining) q.emplace_back("joining", "1");
  auto response = exchange(target, "GET", "/api/edu/student/config?" + form_urlencode(q), std::nullopt,
                           "student config request failed: ");
  if (!response) return std::move(response).take_error();
  auto answer = json::read_bytes<records::StudentConfigResponse>(response->body);
  if (!answer) return error("error decoding response body");
  return std::move(answer).value();
}

Result<records::StudentAssignmentResponse> fetch_student_assignment(const ServiceTarget& target,
                                                                    std::string_view assignment_id,
                                                                    std::string_view join_code,
                                                                    std::optional<std::string_view> student_name) {
  auto response = exchange(target, "GET",
                           student_assignment_path(assignment_id) + "?" +
                               form_urlencode(student_query(join_code, student_name)),
                           std::nullopt, "student assignment request failed: ");
  if (!response) return std::move(response).take_error();
  auto answer = json::read_bytes<records::StudentAssignmentResponse>(response->body);
  if (!answer) return error("error decoding response body");
  return std::move(answer).value();
}

Status log_assignment_open(const ServiceTarget& target, std::string_view assignment_id, std::string_view join_code,
                           std::string_view student_name) {
  return log_assignment_event(target, assignment_id, join_code, student_name, "/open",
                              "student assignment open log failed: ");
}

Status log_assignment_close(const ServiceTarget& target, std::string_view assignment_id, std::string_view join_code,
                            std::string_view student_name) {
  return log_assignment_event(target, assignment_id, join_code, student_name, "/close",
                              "student assignment close log failed: ");
}

Status send_access_request(const ServiceTarget& target, std::string_view assignment_id,
                           std::string_view student_name, std::optional<std::string_view> note) {
  return send_student_request(target, assignment_id, "/access-requests", student_name, note,
                              "access request failed: ");
}

Status send_feedback_request(const ServiceTarget& target, std::string_view assignment_id,
                             std::string_view student_name, std::optional<std::string_view> note) {
  return send_student_request(target, assignment_id, "/feedback-requests", student_name, note,
                              "feedback request failed: ");
}

Status send_feedback_resolution(const ServiceTarget& target, std::string_view assignment_id,
                                std::string_view join_code, std::string_view student_name,
                                std::string_view annotation_key) {
  return post_ignoring_answer(
      target, student_assignment_path(assignment_id, "/feedback-resolutions"),
      text_object({{"annotation_key", annotation_key}, {"join_code", join_code}, {"student_name", student_name}}),
      "feedback resolution failed: ");
}

Result<documents::LiveSessionPublishAck> publish_live_session(const ServiceTarget& target,
                                                              const documents::LiveStudentSession& session) {
  std::string_view origin = pw::trim_unicode_white_space(target.origin);
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  if (origin.empty()) return error("live session publish failed: empty API origin");
  // The history entries held as read stay where they are and go out from there; only the rest of
  // the body is written, with room for it up front so a large text is not regrown and copied.
  json::Writer body(json::Layout::Compact);
  body.refer_to_held_text();
  body.reserve(2 * (session.current_text.size() + session.keystroke_log.size()) +
               128 * (written_entry_count(session.document_history) + written_entry_count(session.document_history_tail)) +
               65536);
  json::Codec<documents::LiveStudentSession>::write(body, session);
  auto response = send_http(
      HttpRequest{"POST", std::string(origin) + "/api/edu/live-sessions", std::nullopt, body.pieces()},
      target.timeout);
  if (!response) return std::move(response).take_error();
  // 409: the service lost track of the history and answers how much it holds.
  const bool conflict = response->status == 409;
  if (!conflict && !is_success_status(response->status))
    return error("live session publish failed: " + status_text(response->status));
  auto ack = json::read_bytes<documents::LiveSessionPublishAck>(response->body);
  if (ack) return std::move(ack).value();
  // An unreadable conflict answer still asks for a checkpoint.
  return documents::LiveSessionPublishAck{0, 0, conflict, false};
}

Status publish_replay(const ServiceTarget& target, const documents::ReplayRecord& replay) {
  return post_ignoring_answer(target, "/api/edu/replays", json::to_compact(replay),
                              "replay publish failed: ");
}

}  // namespace pw::service
