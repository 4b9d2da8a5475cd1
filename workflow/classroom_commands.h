// Joining and leaving classrooms and the launcher's picture of the local store.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/replies.h"
#include "commands/requests.h"
#include "records/classroom.h"
#include "workflow/context.h"

namespace pw::workflow {

// The local store as the launcher shows it, or the blocked picture on a blocked computer.
Result<commands::BootstrapPayload> load_bootstrap(const WorkflowContext& ctx);
commands::BootstrapPayload blocked_bootstrap_payload(const WorkflowContext& ctx, std::string reason);

Result<commands::BootstrapPayload> join_classroom(const WorkflowContext& ctx, const commands::JoinClassroomRequest& r);
Result<commands::BootstrapPayload> leave_classroom(const WorkflowContext& ctx, const commands::LeaveClassroomRequest& r);
Result<commands::BootstrapPayload> sync_bootstrap(const WorkflowContext& ctx);

// Trimmed, ASCII lower case raised; anything else as typed.
std::string normalize_join_code(std::string_view code);
Result<records::ClassroomMembership> join_classroom_by_code(const WorkflowContext& ctx, std::string_view code,
                                                            std::string_view student_name);
Status sync_memberships(const WorkflowContext& ctx, const std::vector<records::ClassroomMembership>& memberships);

// Maximal runs of characters that are not Unicode white space.
size_t count_words(std::string_view text);
// The service's canonical name, trimmed, when it has one; else the fallback unchanged.
std::string effective_student_name(const std::optional<std::string>& canonical, std::string_view fallback);

}  // namespace pw::workflow
