/*
 * Sends a student's access and feedback requests to the teacher service, then records each on the
 * stored assignment and returns a freshly loaded bootstrap. The service is called first, so a
 * failed send writes nothing locally. A local failure after a successful send is still returned as
 * an error. Resolving a feedback annotation finds the assignment's classroom membership for its
 * join code, then sends the resolution.
 */
#include "workflow/request_commands.h"

#include <utility>

#include "base/time.h"
#include "base/unicode.h"
#include "workflow/classroom_commands.h"
#include "workflow/lookups.h"
#include "workflow/store.h"

namespace pw::workflow {

namespace {

// Reads, changes and rewrites the stored assignment under the store lock, so a sync or refresh
// storing the same assignment cannot interleave with it.
template <class Field>
Status record_local_request(const Store& store, std::string_view assignment_id, std::string_view student_name,
                            const std::optional<std::string>& note, Field field) {
  // A blank name records nothing and reports success, even though the caller has already sent the
  // request.
  const std::string_view name = trim_unicode_white_space(student_name);
  if (name.empty()) return ok();
  // The lock is held until return, covering both the read and the save.
  auto lock = lock_store();
  auto assignment = find_local_assignment(store, assignment_id);
  if (!assignment) return std::move(assignment).take_error();
  // `field` is a pointer to member choosing the access or the feedback request slot.
  auto& record = (*assignment).*field;
  // emplace replaces any earlier request, so only the latest one is kept.
  record.emplace();
  record->student_name = std::string(name);
  // An absent note is stored as empty text.
  record->note = note.value_or("");
  record->requested_at = format_rfc3339(now_local());
  return store.save_assignment(*assignment);
}

}  // namespace

Status record_local_access_request(const Store& store, std::string_view assignment_id, std::string_view student_name,
                                   const std::optional<std::string>& note) {
  return record_local_request(store, assignment_id, student_name, note, &records::Assignment::student_access_request);
}

Status record_local_feedback_request(const Store& store, std::string_view assignment_id,
                                     std::string_view student_name, const std::optional<std::string>& note) {
  return record_local_request(store, assignment_id, student_name, note,
                              &records::Assignment::student_feedback_request);
}

Result<commands::BootstrapPayload> request_assignment_access(const WorkflowContext& ctx,
                                                             const commands::AssignmentAccessRequestInput& r) {
  // Sending first means a failed send leaves the stored assignment untouched.
  if (auto st = service::send_access_request(ctx.target, r.assignment_id, r.student_name, r.note); !st) {
    return std::move(st).take_error();
  }
  if (auto st = record_local_access_request(ctx.workspace.store, r.assignment_id, r.student_name, r.note); !st) {
    return std::move(st).take_error();
  }
  // Reloads the bootstrap so the caller sees the request just recorded.
  return load_bootstrap(ctx);
}

Result<commands::BootstrapPayload> request_assignment_feedback(const WorkflowContext& ctx,
                                                               const commands::AssignmentFeedbackRequestInput& r) {
  if (auto st = service::send_feedback_request(ctx.target, r.assignment_id, r.student_name, r.note); !st) {
    return std::move(st).take_error();
  }
  if (auto st = record_local_feedback_request(ctx.workspace.store, r.assignment_id, r.student_name, r.note); !st) {
    return std::move(st).take_error();
  }
  return load_bootstrap(ctx);
}

Status resolve_feedback_annotation(const WorkflowContext& ctx, const commands::ResolveFeedbackAnnotationRequest& r) {
  auto assignment = find_local_assignment(ctx.workspace.store, r.assignment_id);
  if (!assignment) return std::move(assignment).take_error();
  // Without a classroom there is no membership, and so no join code to send.
  if (!assignment->classroom_id) return error("Assignment is missing a classroom.");
  auto membership = find_membership(ctx.workspace.store, *assignment->classroom_id);
  if (!membership) return std::move(membership).take_error();
  return service::send_feedback_resolution(ctx.target, r.assignment_id, membership->join_code, r.student_name,
                                           r.annotation_key);
}

}  // namespace pw::workflow
