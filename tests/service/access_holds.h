// The teacher's approval of a student's return to a locked-down assignment, as the stand-in teacher
// service keeps it. A lockdown violation that the student's program reports (a focus event with a
// reason in a live-session snapshot) holds that student's access to the assignment: every copy of
// it served to that student says access_revoked until the teacher approves, and carries the
// student's access request meanwhile. Students are told apart by their student key (the name
// trimmed and lower-cased).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tests/service/teacher_service.h"

namespace pw::json {
class Value;
}

namespace pw::testing {

// A lockdown violation as a live-session snapshot reports it: its assignment and student, and the
// reason of its first focus event that has one (the window merely losing focus gives none).
struct ReportedViolation {
  std::string assignment_id;
  std::string student_name;
  std::string reason;
};

// The violation a live-session snapshot (its JSON body) reports; none for a snapshot without one or
// a body that is not a snapshot.
std::optional<ReportedViolation> reported_violation(std::string_view live_session_body);

class AccessHolds {
 public:
  AccessHolds();
  ~AccessHolds();

  // Holds the student's access to the assignment until the teacher approves it.
  void hold(std::string_view assignment_id, std::string_view student_name);
  bool held(std::string_view assignment_id, std::string_view student_name) const;
  // Keeps the student's access request; every later copy of the assignment served to that student
  // carries it as its "student_access_request" (the name trimmed), a new request replacing the last.
  void record_request(std::string_view assignment_id, std::string_view student_name, std::string_view note,
                      std::string_view requested_at);
  // The teacher approves every held access and answers every request; how many holds ended.
  size_t approve_all();
  // Writes what is kept for the student over the copy of the assignment served to them.
  void apply(json::Value& assignment, std::string_view student_name) const;

 private:
  using Key = std::pair<std::string, std::string>;  // assignment id, student key
  static Key key(std::string_view assignment_id, std::string_view student_name);

  mutable std::mutex mutex_;
  std::set<Key> held_;
  std::map<Key, std::unique_ptr<json::Value>> requests_;
};

// Answers the access requests: 200 when kept, 400 for a body without "note" and "student_name".
ScriptedAnswer answer_access_request(AccessHolds& holds, const RecordedRequest& request);

// Installs the holds on a service: the access requests answered from them, a reported violation on an
// assignment that `locked_down` names held, and the teacher's approval as the test control
//   POST /test/access/approve  -> {"approved": N}
// Both a hold and an approval tell the bootstrap streams ("student-bootstrap-invalidated", kept for
// the next stream that opens too), so the student's launcher syncs and shows it at once.
void install_access_holds(TeacherService& service, std::shared_ptr<AccessHolds> holds,
                          std::function<bool(std::string_view assignment_id)> locked_down);

}  // namespace pw::testing
