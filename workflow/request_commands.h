// The student's requests to the teacher: access, feedback, and the resolution of an annotation.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "commands/replies.h"
#include "commands/requests.h"
#include "workflow/context.h"

namespace pw::workflow {

Result<commands::BootstrapPayload> request_assignment_access(const WorkflowContext& ctx,
                                                             const commands::AssignmentAccessRequestInput& r);
Result<commands::BootstrapPayload> request_assignment_feedback(const WorkflowContext& ctx,
                                                               const commands::AssignmentFeedbackRequestInput& r);
Status resolve_feedback_annotation(const WorkflowContext& ctx, const commands::ResolveFeedbackAnnotationRequest& r);

// The request kept in the stored assignment (a blank name records nothing).
Status record_local_access_request(const Store& store, std::string_view assignment_id, std::string_view student_name,
                                   const std::optional<std::string>& note);
Status record_local_feedback_request(const Store& store, std::string_view assignment_id,
                                     std::string_view student_name, const std::optional<std::string>& note);

}  // namespace pw::workflow
