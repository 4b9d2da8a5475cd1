// The teacher-service client: one blocking request per operation to the built-in service origin,
// each answer turned into its record or an error text. Nothing is kept between calls, nothing retried.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "documents/live_session.h"
#include "records/service_answers.h"

namespace pw::workflow {

// The origin every request of the desktop program goes to (a build setting).
std::string_view default_service_origin();

Result<records::StudentConfigResponse> fetch_student_config(std::string_view join_code,
                                                            std::optional<std::string_view> student_name);
// The same request, telling the service that the student is joining now.
Result<records::StudentConfigResponse> fetch_student_config_joining(std::string_view join_code,
                                                                    std::optional<std::string_view> student_name);
Result<records::StudentAssignmentResponse> fetch_student_assignment(std::string_view assignment_id,
                                                                    std::string_view join_code,
                                                                    std::optional<std::string_view> student_name);

// A student name that is blank after trimming sends nothing and succeeds.
Status log_assignment_open(std::string_view assignment_id, std::string_view join_code, std::string_view student_name);
Status log_assignment_close(std::string_view assignment_id, std::string_view join_code, std::string_view student_name);

Status send_access_request(std::string_view assignment_id, std::string_view student_name,
                           std::optional<std::string_view> note);
Status send_feedback_request(std::string_view assignment_id, std::string_view student_name,
                             std::optional<std::string_view> note);
Status send_feedback_resolution(std::string_view assignment_id, std::string_view join_code,
                                std::string_view student_name, std::string_view annotation_key);

// Posts the snapshot to the given origin (blanks around it and trailing "/" ignored). A 409 answer
// is no failure: the service asks for a checkpoint.
Result<documents::LiveSessionPublishAck> publish_live_session_to(const documents::LiveStudentSession& session,
                                                                 std::string_view origin);
Result<documents::LiveSessionPublishAck> publish_live_session_default(const documents::LiveStudentSession& session);
Status publish_replay(const documents::ReplayRecord& replay);

}  // namespace pw::workflow
