// Opening, refreshing, entering and leaving an assignment session, and the process-wide state of
// the session: the active assignment and the session generation.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/replies.h"
#include "commands/requests.h"
#include "platform/shell/app_handle.h"
#include "records/assignment.h"
#include "workflow/context.h"

namespace pw::workflow {

struct ActiveAssignment {
  std::string assignment_id;
  std::string join_code;
  std::string student_name;
  bool operator==(const ActiveAssignment&) const = default;
};

void set_active_assignment(ActiveAssignment active);
void clear_active_assignment();
// Takes the active assignment, leaving none (the exit handling records its close).
std::optional<ActiveAssignment> take_active_assignment();
std::optional<ActiveAssignment> active_assignment();

// Raised by every start and close of a session; a delayed apply acts only when it is unchanged.
extern std::atomic<uint64_t> session_generation;

// How long start_assignment_session waits before it applies the environment.
inline constexpr std::chrono::milliseconds kStartApplyDelay{80};

// What the study browser did when it followed an assignment.
struct StudyBrowserFollowed {
  bool changed = false;        // the assignment or its browser policy changed
  bool view_put_away = false;  // and there was a view, now hidden and blank
};
// The study browser follows the assignment: bound to its id and browser policy, and its view put
// away when either changed, so no page of the assignment before stays in sight.
StudyBrowserFollowed study_browser_follows(const WorkflowContext& ctx, shell::AppHandle& app,
                                           const records::Assignment& assignment);

Result<commands::AssignmentSessionPayload> load_assignment(const WorkflowContext& ctx,
                                                          const commands::LoadAssignmentRequest& r,
                                                          shell::AppHandle& app);
// The service's copy of the assignment, stored in place of the local one, with its schedule and
// linked references.
Result<commands::ActiveAssignmentPayload> refresh_assignment_from_service(const WorkflowContext& ctx,
                                                                          std::string_view assignment_id,
                                                                          std::string_view student_name);
// refresh_active_assignment: the refresh, and the study browser follows the refreshed assignment.
Result<commands::ActiveAssignmentPayload> refresh_active_assignment(const WorkflowContext& ctx,
                                                                    const commands::LoadAssignmentRequest& r,
                                                                    shell::AppHandle& app);
Status start_assignment_session(const WorkflowContext& ctx, const commands::LoadAssignmentRequest& r,
                                shell::AppHandle& app);
Status close_assignment_session(const WorkflowContext& ctx,
                                const std::optional<commands::CloseAssignmentSessionRequest>& r,
                                shell::AppHandle& app);
bool check_input_allowed(const WorkflowContext& ctx, const commands::CheckInputAllowedRequest& r);

std::vector<records::LinkedAssignmentReference> linked_references_for(const WorkflowContext& ctx,
                                                                      const records::Assignment& assignment,
                                                                      std::string_view student_name);

}  // namespace pw::workflow
