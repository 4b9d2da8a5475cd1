/*
 * Turns lockdown violations that students report into holds on their access. A live-session body
 * is parsed for a violation. AccessHolds keeps the held (assignment, student key) pairs and each
 * pair's latest access request under one mutex, and apply writes both onto an assignment before it
 * is served. install_access_holds wires this into a service: access requests are answered from the
 * holds, live-session snapshots are watched for violations, and a test control approves them all.
 * Both a new hold and an approval push a bootstrap invalidation.
 */
#include "tests/service/access_holds.h"

#include <utility>

#include "base/time.h"
#include "base/unicode.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/schedule.h"

namespace pw::testing {

namespace {

// Names are trimmed as the program trims them.
std::string_view trimmed(std::string_view s) { return trim_unicode_white_space(s); }

// The pointer is null when v is not an object, when the key is missing or when the value is not a
// string, and it points into v, so it stays valid only while v does.
const std::string* text_field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.is_object() ? v.find(key) : nullptr;
  return f && f->is_string() ? &f->as_string() : nullptr;
}

}  // namespace

// Needs string assignment_id and student_name and an array focus_events. The first event whose
// reason is still non-empty after trimming wins, so a reason of " " is skipped and " Left. " is
// returned as "Left.".
std::optional<ReportedViolation> reported_violation(std::string_view live_session_body) {
  auto body = json::parse(live_session_body);
  if (!body) return std::nullopt;
  const std::string* assignment = text_field(*body, "assignment_id");
  const std::string* student = text_field(*body, "student_name");
  const json::Value* events = body->is_object() ? body->find("focus_events") : nullptr;
  if (!assignment || !student || !events || !events->is_array()) return std::nullopt;
  for (const json::Value& e : events->as_array()) {
    const std::string* reason = text_field(e, "reason");
    if (reason && !trimmed(*reason).empty())
      return ReportedViolation{*assignment, *student, std::string(trimmed(*reason))};
  }
  return std::nullopt;
}

AccessHolds::AccessHolds() = default;
AccessHolds::~AccessHolds() = default;

// The id is kept verbatim but the name goes through records::student_key, so " ada" and "Ada"
// share one hold and one request slot.
AccessHolds::Key AccessHolds::key(std::string_view assignment_id, std::string_view student_name) {
  return {std::string(assignment_id), records::student_key(student_name)};
}

void AccessHolds::hold(std::string_view assignment_id, std::string_view student_name) {
  std::lock_guard lock(mutex_);
  // Inserting into a set means repeated violations keep a single hold, which approve_all counts
  // once.
  held_.insert(key(assignment_id, student_name));
}

bool AccessHolds::held(std::string_view assignment_id, std::string_view student_name) const {
  std::lock_guard lock(mutex_);
  return held_.contains(key(assignment_id, student_name));
}

void AccessHolds::record_request(std::string_view assignment_id, std::string_view student_name, std::string_view note,
                                 std::string_view requested_at) {
  // The JSON is built before taking the lock. The stored name is only trimmed, keeping its case,
  // while the key used for the lookup is folded.
  json::Object request;
  request["student_name"] = std::string(trimmed(student_name));
  request["requested_at"] = std::string(requested_at);
  request["note"] = std::string(note);
  std::lock_guard lock(mutex_);
  // A later request from the same student for the same assignment replaces the earlier one.
  requests_[key(assignment_id, student_name)] = std::make_unique<json::Value>(std::move(request));
}

size_t AccessHolds::approve_all() {
  std::lock_guard lock(mutex_);
  // Only holds are counted; requests without a hold are cleared as well but add nothing to the
  // count.
  const size_t n = held_.size();
  held_.clear();
  requests_.clear();
  return n;
}

void AccessHolds::apply(json::Value& assignment, std::string_view student_name) const {
  const std::string* id = text_field(assignment, "id");
  // An assignment without a string "id" is left unchanged, and text_field succeeding is what makes
  // the as_object calls below valid.
  if (!id) return;
  const Key k = key(*id, student_name);
  std::lock_guard lock(mutex_);
  // Only ever sets true, overwriting any access_revoked already on the record; without a hold the
  // record keeps its own value.
  if (held_.contains(k)) assignment.as_object().insert_or_assign("access_revoked", true);
  if (auto request = requests_.find(k); request != requests_.end()) {
    // The stored request is copied into the record, so the next assignment served still finds it.
    assignment.as_object().insert_or_assign("student_access_request", *request->second);
  }
}

ScriptedAnswer answer_access_request(AccessHolds& holds, const RecordedRequest& r) {
  auto body = json::parse(r.body);
  const std::string* note = body ? text_field(*body, "note") : nullptr;
  const std::string* name = body ? text_field(*body, "student_name") : nullptr;
  // An empty note is accepted, but a missing note, a missing name or a path without an assignment
  // id gets 400 and nothing is recorded.
  if (!note || !name || !r.assignment_id) return ScriptedAnswer{400, R"({"error":"bad request"})"};
  // The stamp is the current UTC time written in RFC 3339 form.
  holds.record_request(*r.assignment_id, *name, *note, format_rfc3339(now_utc()));
  return ScriptedAnswer{200, R"({"ok":true})"};
}

void install_access_holds(TeacherService& service, std::shared_ptr<AccessHolds> holds,
                          std::function<bool(std::string_view assignment_id)> locked_down) {
  // Capturing the shared_ptr keeps the holds alive for as long as the handler exists.
  service.set_handler(Endpoint::AccessRequests,
                      [holds](const RecordedRequest& r) { return answer_access_request(*holds, r); });
  // Watched, not answered: the snapshot keeps whatever answer the service gives it. The student's
  // launcher is told (its stream opens again once the program has closed the assignment), so it
  // syncs and shows the hold.
  service.on_request([&service, holds, locked_down = std::move(locked_down)](const RecordedRequest& r) {
    // The observer sees every request, so anything other than a live-session snapshot is ignored
    // at once.
    if (r.endpoint != Endpoint::LiveSessions) return;
    auto v = reported_violation(r.body);
    if (!v || !locked_down(v->assignment_id)) return;
    holds->hold(v->assignment_id, v->student_name);
    service.streams().push_and_keep(StreamKind::Bootstrap, "student-bootstrap-invalidated", "");
  });
  service.add_control("/test/access/approve", [&service, holds](const std::string&) {
    json::Object o;
    // The count is cast to uint64_t so that it is stored as a JSON number, for example
    // {"approved":1}.
    o["approved"] = static_cast<uint64_t>(holds->approve_all());
    service.streams().push_and_keep(StreamKind::Bootstrap, "student-bootstrap-invalidated", "");
    return ScriptedAnswer{200, json::to_compact(json::Value(std::move(o)))};
  });
}

}  // namespace pw::testing
