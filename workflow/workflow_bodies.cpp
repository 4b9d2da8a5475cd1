/*
 * Builds the workflow command surface: one shared context holding the workspace, hooks and service
 * target is captured by every lambda placed into the bodies' slots. Each lambda forwards its
 * arguments, together with that context, to the matching command function. The file also holds the
 * hook helper that waits out the apply delay, and the update that makes the study-browser state
 * follow an assignment.
 */
#include "workflow/workflow_bodies.h"

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "workflow/classroom_commands.h"
#include "workflow/document_save.h"
#include "workflow/export_commands.h"
#include "workflow/request_commands.h"
#include "workflow/session_commands.h"

namespace pw::workflow {

// When a test sets a wait hook, the hook decides how long the start is held. Otherwise the calling
// thread sleeps for the full delay.
void WorkflowHooks::wait_out_apply_delay(std::chrono::milliseconds delay) const {
  if (wait_before_apply) wait_before_apply(delay);
  else std::this_thread::sleep_for(delay);
}

// The whole check and update runs under the browser lock, so readers never see a new id paired
// with an old address. If both the id and the policy match, it returns false and changes nothing,
// so the current page and title survive. For example, with the same id and a changed policy, the
// address, title and pending source are cleared and it returns true.
bool store_browser_assignment(commands::BrowserRuntime& browser, const records::Assignment& assignment) {
  std::lock_guard g(browser.lock);
  commands::BrowserState& s = browser.state;
  if (s.assignment_id == assignment.id && s.policy == assignment.browser_policy) return false;
  s.assignment_id = assignment.id;
  s.policy = assignment.browser_policy;
  s.current_url.reset();
  s.current_title.reset();
  s.pending_navigation_source.reset();
  return true;
}

// Each lambda copies the shared pointer, so the context stays alive after this call returns. The
// workspace is held only by reference, though.
commands::WorkflowBodies workflow_bodies(Workspace& workspace, WorkflowHooks hooks, ServiceTarget target) {
  // One context shared by every body; it lives as long as the longest-lived of them.
  auto ctx = std::make_shared<const WorkflowContext>(WorkflowContext{workspace, std::move(hooks), std::move(target)});
  using namespace commands;
  WorkflowBodies b;
  b.load_bootstrap = [ctx] { return load_bootstrap(*ctx); };
  b.sync_bootstrap = [ctx] { return sync_bootstrap(*ctx); };
  b.join_classroom = [ctx](JoinClassroomRequest r) { return join_classroom(*ctx, r); };
  b.leave_classroom = [ctx](LeaveClassroomRequest r) { return leave_classroom(*ctx, r); };
  b.load_assignment = [ctx](LoadAssignmentRequest r, BrowserRuntime& browser, shell::AppHandle& app) {
    return load_assignment(*ctx, r, browser, app);
  };
  b.start_assignment_session = [ctx](LoadAssignmentRequest r, shell::AppHandle& app) {
    return start_assignment_session(*ctx, r, app);
  };
  b.close_assignment_session = [ctx](std::optional<CloseAssignmentSessionRequest> r, BrowserRuntime& browser,
                                     shell::AppHandle& app) { return close_assignment_session(*ctx, r, browser, app); };
  b.check_input_allowed = [ctx](CheckInputAllowedRequest r) { return check_input_allowed(*ctx, r); };
  // Only the assignment id and student name are passed on from the request; any other fields it
  // carries are not used here.
  b.refresh_active_assignment = [ctx](LoadAssignmentRequest r) {
    return refresh_assignment_from_service(*ctx, r.assignment_id, r.student_name);
  };
  // Saving gets the workspace alone, not the hooks or the target. The keyboard-guard flag and the
  // monitoring text come from the caller rather than from the context's hooks.
  b.save_document = [ctx](SaveDocumentRequest r, bool hid_active, std::string monitoring) {
    return save_document_blocking(ctx->workspace, r, hid_active, std::move(monitoring));
  };
  b.export_document = [ctx](shell::AppHandle& app, ExportDocumentRequest r) {
    return export_document_blocking(*ctx, app, r);
  };
  b.materialize_reference_pdf = [ctx](ReferencePdfMaterializeRequest r) {
    return materialize_reference_pdf_blocking(*ctx, r);
  };
  b.request_assignment_access = [ctx](AssignmentAccessRequestInput r) { return request_assignment_access(*ctx, r); };
  b.request_assignment_feedback = [ctx](AssignmentFeedbackRequestInput r) {
    return request_assignment_feedback(*ctx, r);
  };
  b.resolve_feedback_annotation = [ctx](ResolveFeedbackAnnotationRequest r) {
    return resolve_feedback_annotation(*ctx, r);
  };
  return b;
}

}  // namespace pw::workflow
