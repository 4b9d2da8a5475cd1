// The teacher-service operations with the service spelled out. The desktop program's operations
// (teacher_client.h) call these with the built-in origin and time-out; only tests, and the
// live-session publisher with an origin of its own, choose another.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "documents/live_session.h"
#include "records/service_answers.h"
#include "workflow/http_client.h"

namespace pw::workflow {

struct ServiceTarget {
  std::string origin;  // scheme, host and optional port, no trailing "/"
  std::chrono::milliseconds timeout = kServiceTimeout;
};

ServiceTarget default_service_target();

namespace service_at {

Result<records::StudentConfigResponse> fetch_student_config(const ServiceTarget& target, std::string_view join_code,
                                                            std::optional<std::string_view> student_name,
                                                            bool joining);
Result<records::StudentAssignmentResponse> fetch_student_assignment(const ServiceTarget& target,
                                                                    std::string_view assignment_id,
                                                                    std::string_view join_code,
                                                                    std::optional<std::string_view> student_name);
Status log_assignment_open(const ServiceTarget& target, std::string_view assignment_id, std::string_view join_code,
                           std::string_view student_name);
Status log_assignment_close(const ServiceTarget& target, std::string_view assignment_id, std::string_view join_code,
                            std::string_view student_name);
Status send_access_request(const ServiceTarget& target, std::string_view assignment_id,
                           std::string_view student_name, std::optional<std::string_view> note);
Status send_feedback_request(const ServiceTarget& target, std::string_view assignment_id,
                             std::string_view student_name, std::optional<std::string_view> note);
Status send_feedback_resolution(const ServiceTarget& target, std::string_view assignment_id,
                                std::string_view join_code, std::string_view student_name,
                                std::string_view annotation_key);

// The target's origin is trimmed of blanks and trailing "/" first.
Result<documents::LiveSessionPublishAck> publish_live_session(const ServiceTarget& target,
                                                              const documents::LiveStudentSession& session);
Status publish_replay(const ServiceTarget& target, const documents::ReplayRecord& replay);

}  // namespace service_at
}  // namespace pw::workflow
