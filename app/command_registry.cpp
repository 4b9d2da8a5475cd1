/*
 * Builds the dispatcher that serves every program command. command_dispatcher puts the workspace,
 * the lockdown, a new study browser and the service target into one WorkflowContext.
 * add_program_commands then registers each command type with its body, using bind_front to fix the
 * context, or an assignment finder, as the leading argument, so the dispatcher supplies only the
 * request. The lockdown is registered first as the block reason the dispatcher consults.
 */
#include "app/command_registry.h"

#include <functional>

#include "app/core_commands.h"
#include "app/support_email.h"
#include "browser/commands.h"
#include "browser/study_browser.h"
#include "commands/command_table.h"
#include "workflow/classroom_commands.h"
#include "workflow/document_save.h"
#include "workflow/export_commands.h"
#include "workflow/live_publish.h"
#include "workflow/lookups.h"
#include "workflow/request_commands.h"
#include "workflow/session_commands.h"

namespace pw::app {

using namespace commands;
using std::bind_front;

void add_program_commands(Dispatcher& d, const workflow::WorkflowContext& w) {
  // The lockdown answers security_block_reason. Commands whose table row says OnBlocked::Rejected
  // get that reason instead of running their body.
  d.set_block_reason(w.lockdown);

  // bind_front stores its own copy of w in each body, so the dispatcher does not rely on the
  // caller's context object staying alive.
  d.add<LoadBootstrap>(bind_front(workflow::load_bootstrap, w));
  d.add<SyncBootstrap>(bind_front(workflow::sync_bootstrap, w));
  d.add<JoinClassroom>(bind_front(workflow::join_classroom, w));
  d.add<LeaveClassroom>(bind_front(workflow::leave_classroom, w));
  d.add<LoadAssignment>(bind_front(workflow::load_assignment, w));
  d.add<StartAssignmentSession>(bind_front(workflow::start_assignment_session, w));
  d.add<CloseAssignmentSession>(bind_front(workflow::close_assignment_session, w));
  d.add<CheckInputAllowed>(bind_front(workflow::check_input_allowed, w));
  d.add<RefreshActiveAssignment>(bind_front(workflow::refresh_active_assignment, w));
  // The save body comes from a factory given w, not from bind_front like its neighbours.
  d.add<SaveDocument>(workflow::save_document_body(w));
  d.add<PublishLiveSession>(bind_front(workflow::publish_live_session_body, w));
  d.add<ExportDocument>(bind_front(workflow::export_document_blocking, w));
  d.add<MaterializeReferencePdf>(bind_front(workflow::materialize_reference_pdf_blocking, w));
  d.add<RequestAssignmentAccess>(bind_front(workflow::request_assignment_access, w));
  d.add<RequestAssignmentFeedback>(bind_front(workflow::request_assignment_feedback, w));
  d.add<ResolveFeedbackAnnotation>(bind_front(workflow::resolve_feedback_annotation, w));

  // The study browser's commands find assignments through this lookup in the workspace's store
  // rather than through the whole workflow context.
  const browser::FindAssignment find = [&store = w.workspace.store](std::string_view id) {
    return workflow::find_local_assignment(store, id);
  };
  d.add<SyncBrowserView>(bind_front(browser::sync_browser_view, find));
  // These browser bodies take no bound argument.
  d.add<HideBrowserView>(browser::hide_browser_view);
  d.add<NavigateBrowser>(bind_front(browser::navigate_browser, find));
  d.add<BrowserReload>(browser::browser_reload);
  d.add<BrowserHistoryBack>(browser::browser_history_back);
  d.add<BrowserHistoryForward>(browser::browser_history_forward);
  d.add<BrowserFind>(browser::browser_find);
  d.add<BrowserEdgeScroll>(browser::browser_edge_scroll);

  // The core commands use neither the context nor the store.
  d.add<CheckSpelling>(check_spelling);
  d.add<OpenSupportEmail>([](const MailtoUrl& link) { return open_support_email(link.url); });
  d.add<StudentFrontendDebugLog>(student_frontend_debug_log);
}

// Each call makes a new StudyBrowser, so two dispatchers never share browser state.
Dispatcher command_dispatcher(workflow::Workspace& workspace, std::shared_ptr<lockdown::Lockdown> machine_lock,
                              service::ServiceTarget target) {
  Dispatcher out;
  add_program_commands(out, workflow::WorkflowContext{workspace, std::move(machine_lock),
                                                      std::make_shared<browser::StudyBrowser>(), std::move(target)});
  return out;
}

}  // namespace pw::app
