// The teacher-service client: one blocking request per operation to a service target, each answer
// turned into its record or an error text. Nothing is kept between calls, nothing retried.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "documents/live_session.h"
#include "records/service_answers.h"
#include "service/http_client.h"

namespace pw::service {

// Where requests go and how long each may take.
struct ServiceTarget {
  std::string origin;  // scheme, host and optional port, no trailing "/"
  std::chrono::milliseconds timeout = kServiceTimeout;
};

// joining: tells the service that the student is joining now.
Result<records::StudentConfigResponse> fetch_student_config(const ServiceTarget& target, std::string_view join_code,
                                                            std::optional<std::string_view> student_name,
                                                            bool joining);
Result<records::StudentAssignmentResponse> fetch_student_assignment(const ServiceTarget& target,
                                                                    std::string_view assignment_id,
                                                                    std::string_view join_code,
                                                                    std::optional<std::string_view> student_name);

// A student name that is blank after trimming sends nothing and succeeds.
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

// Posts the snapshot; the target's origin is trimmed of blanks and trailing "/" first. A 409 answer
// is no failure: the service asks for a checkpoint.
Result<documents::LiveSessionPublishAck> publish_live_session(const ServiceTarget& target,
                                                              const documents::LiveStudentSession& session);
Status publish_replay(const ServiceTarget& target, const documents::ReplayRecord& replay);

}  // namespace pw::service
