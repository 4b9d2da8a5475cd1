#include "app/command_registry.h"

#include <utility>

#include "app/core_commands.h"
#include "browser/policy.h"
#include "workflow/workflow_bodies.h"

namespace pw::app {

namespace {

using namespace commands;
using shell::AppHandle;

Result<Null> as_null(Status st) {
  if (!st) return std::move(st).take_error();
  return Null{};
}

// A slot's body adapted to the dispatcher's shape, or an empty body while the slot is empty.
template <class Req, class Rep, class F, class Adapt>
SyncBody<Req, Rep> sync_slot(const F& slot, Adapt adapt) {
  if (!slot) return {};
  return [slot, adapt](Req req, AppHandle& app) -> Result<Rep> { return adapt(slot, std::move(req), app); };
}

BrowserRuntime& browser_of(AppHandle& app) { return *app.state<BrowserRuntime>(); }

void add_workflow_sync(Dispatcher& d, const WorkflowBodies& w) {
  d.add_sync<NoRequest, BootstrapPayload>(
      "load_bootstrap", sync_slot<NoRequest, BootstrapPayload>(w.load_bootstrap, [](auto& f, NoRequest, AppHandle&) {
        return f();
      }));
  d.add_sync<JoinClassroomRequest, BootstrapPayload>(
      "join_classroom", sync_slot<JoinClassroomRequest, BootstrapPayload>(
                            w.join_classroom, [](auto& f, JoinClassroomRequest r, AppHandle&) { return f(std::move(r)); }));
  d.add_sync<LeaveClassroomRequest, BootstrapPayload>(
      "leave_classroom",
      sync_slot<LeaveClassroomRequest, BootstrapPayload>(
          w.leave_classroom, [](auto& f, LeaveClassroomRequest r, AppHandle&) { return f(std::move(r)); }));
  d.add_sync<LoadAssignmentRequest, AssignmentSessionPayload>(
      "load_assignment", sync_slot<LoadAssignmentRequest, AssignmentSessionPayload>(
                             w.load_assignment, [](auto& f, LoadAssignmentRequest r, AppHandle& app) {
                               return f(std::move(r), browser_of(app), app);
                             }));
  d.add_sync<LoadAssignmentRequest, Null>(
      "start_assignment_session",
      sync_slot<LoadAssignmentRequest, Null>(w.start_assignment_session, [](auto& f, LoadAssignmentRequest r, AppHandle& app) {
        return as_null(f(std::move(r), app));
      }));
  d.add_sync<std::optional<CloseAssignmentSessionRequest>, Null>(
      "close_assignment_session",
      sync_slot<std::optional<CloseAssignmentSessionRequest>, Null>(
          w.close_assignment_session, [](auto& f, std::optional<CloseAssignmentSessionRequest> r, AppHandle& app) {
            return as_null(f(std::move(r), browser_of(app), app));
          }));
  d.add_sync<CheckInputAllowedRequest, bool>(
      "check_input_allowed",
      sync_slot<CheckInputAllowedRequest, bool>(w.check_input_allowed, [](auto& f, CheckInputAllowedRequest r, AppHandle&) {
        return Result<bool>(f(std::move(r)));
      }));
}

void add_workflow_async(Dispatcher& d, const WorkflowBodies& w, const BrowserBodies& b, const LockdownHooks& lockdown) {
  d.add_async<NoRequest, BootstrapPayload>(
      "sync_bootstrap",
      on_blocking_pool<NoRequest, BootstrapPayload>(
          w.sync_bootstrap ? std::function<Result<BootstrapPayload>(NoRequest)>([f = w.sync_bootstrap](NoRequest) { return f(); })
                           : nullptr));
  d.add_async<ResolveFeedbackAnnotationRequest, Null>(
      "resolve_feedback_annotation",
      on_blocking_pool<ResolveFeedbackAnnotationRequest, Null>(
          w.resolve_feedback_annotation
              ? std::function<Result<Null>(ResolveFeedbackAnnotationRequest)>(
                    [f = w.resolve_feedback_annotation](ResolveFeedbackAnnotationRequest r) { return as_null(f(std::move(r))); })
              : nullptr));
  d.add_async<ReferencePdfMaterializeRequest, ReferencePdfMaterializeResponse>(
      "materialize_reference_pdf",
      on_blocking_pool<ReferencePdfMaterializeRequest, ReferencePdfMaterializeResponse>(w.materialize_reference_pdf));
  d.add_async<AssignmentAccessRequestInput, BootstrapPayload>(
      "request_assignment_access",
      on_blocking_pool<AssignmentAccessRequestInput, BootstrapPayload>(w.request_assignment_access));
  d.add_async<AssignmentFeedbackRequestInput, BootstrapPayload>(
      "request_assignment_feedback",
      on_blocking_pool<AssignmentFeedbackRequestInput, BootstrapPayload>(w.request_assignment_feedback));

  // The study browser follows the refreshed assignment before the reply is written.
  AsyncBody<LoadAssignmentRequest, ActiveAssignmentPayload> refresh =
      on_blocking_pool<LoadAssignmentRequest, ActiveAssignmentPayload>(w.refresh_active_assignment);
  if (refresh.prepare && b.configure_browser_for_assignment) {
    refresh.after = [configure = b.configure_browser_for_assignment, reset = b.reset_browser_view](
                        const ActiveAssignmentPayload& payload, AppHandle& app) {
      BrowserRuntime* browser = app.state<BrowserRuntime>();
      if (!browser || !configure(*browser, payload.assignment)) return;
      if (reset) reset(app);
    };
  }
  d.add_async<LoadAssignmentRequest, ActiveAssignmentPayload>("refresh_active_assignment", std::move(refresh));

  AsyncBody<ExportDocumentRequest, ExportDocumentResponse> export_body;
  if (w.export_document) {
    export_body.prepare = [f = w.export_document](ExportDocumentRequest&& r,
                                                  AppHandle& app) -> BlockingJob<ExportDocumentResponse> {
      return [f, r = std::move(r), &app]() mutable { return f(app, std::move(r)); };
    };
  }
  d.add_async<ExportDocumentRequest, ExportDocumentResponse>("export_document", std::move(export_body));

  AsyncBody<SaveDocumentRequest, SaveDocumentResponse> save;
  if (w.save_document) {
    save.prepare = [f = w.save_document, lockdown](SaveDocumentRequest&& r,
                                                   AppHandle&) -> BlockingJob<SaveDocumentResponse> {
      // The keyboard guard as it stands now, not when the body gets its turn.
      bool hid_active = lockdown.keyboard_hook_active && lockdown.keyboard_hook_active();
      std::string monitoring = lockdown.input_monitoring_status ? lockdown.input_monitoring_status() : std::string();
      return [f, r = std::move(r), hid_active, monitoring = std::move(monitoring)]() mutable {
        return f(std::move(r), hid_active, std::move(monitoring));
      };
    };
  }
  d.add_async<SaveDocumentRequest, SaveDocumentResponse>("save_document", std::move(save));
}

void add_browser_commands(Dispatcher& d, const BrowserBodies& b) {
  using Response = BrowserCommandResponse;
  d.add_sync<BrowserViewportRequest, Response>(
      "sync_browser_view", sync_slot<BrowserViewportRequest, Response>(
                               b.sync_browser_view, [](auto& f, BrowserViewportRequest r, AppHandle& app) {
                                 return f(std::move(r), browser_of(app), app);
                               }));
  d.add_sync<NoRequest, Null>("hide_browser_view",
                              sync_slot<NoRequest, Null>(b.hide_browser_view, [](auto& f, NoRequest, AppHandle& app) {
                                return as_null(f(app));
                              }));
  d.add_sync<NavigateBrowserRequest, Response>(
      "navigate_browser", sync_slot<NavigateBrowserRequest, Response>(
                              b.navigate_browser, [](auto& f, NavigateBrowserRequest r, AppHandle& app) {
                                return f(std::move(r), browser_of(app), app);
                              }));
  auto state_only = [](auto& f, NoRequest, AppHandle& app) { return f(browser_of(app), app); };
  d.add_sync<NoRequest, Response>("browser_reload", sync_slot<NoRequest, Response>(b.browser_reload, state_only));
  d.add_sync<NoRequest, Response>("browser_history_back",
                                  sync_slot<NoRequest, Response>(b.browser_history_back, state_only));
  d.add_sync<NoRequest, Response>("browser_history_forward",
                                  sync_slot<NoRequest, Response>(b.browser_history_forward, state_only));
  d.add_sync<BrowserFindRequest, Response>(
      "browser_find", sync_slot<BrowserFindRequest, Response>(
                          b.browser_find, [](auto& f, BrowserFindRequest r, AppHandle& app) { return f(std::move(r), app); }));
  d.add_sync<BrowserEdgeScrollRequest, Null>(
      "browser_edge_scroll",
      sync_slot<BrowserEdgeScrollRequest, Null>(b.browser_edge_scroll, [](auto& f, BrowserEdgeScrollRequest r, AppHandle& app) {
        return as_null(f(r.delta_y, app));
      }));
}

// What the workflow bodies call of the lockdown and the study browser, from the bodies set so far.
workflow::WorkflowHooks workflow_hooks(const ProgramBodies& b, const std::shared_ptr<lockdown::Lockdown>& machine_lock) {
  workflow::WorkflowHooks h;
  h.security_block_reason = b.lockdown.security_block_reason;
  h.keyboard_hook_active = b.lockdown.keyboard_hook_active;
  h.input_monitoring_status = b.lockdown.input_monitoring_status;
  h.apply_assignment_lockdown = [machine_lock](AppHandle& app, const records::Assignment* a) {
    return machine_lock->apply_assignment_lockdown(app, a);
  };
  h.set_lockdown_suspended = [machine_lock](bool on) { machine_lock->set_lockdown_suspended(on); };
  h.configure_browser_for_assignment = b.browser.configure_browser_for_assignment
                                           ? b.browser.configure_browser_for_assignment
                                           : std::function(workflow::store_browser_assignment);
  h.reset_browser_view = b.browser.reset_browser_view ? b.browser.reset_browser_view : [](AppHandle& app) {
    if (auto view = app.window("student-browser")) (void)view->hide();
  };
  h.normalize_browser_url = [](std::string_view text) { return browser::normalize_browser_url(text); };
  return h;
}

}  // namespace

ProgramBodies default_program_bodies(workflow::Workspace& workspace,
                                     std::shared_ptr<lockdown::Lockdown> machine_lock) {
  ProgramBodies b;
  b.lockdown.security_block_reason = [machine_lock] { return machine_lock->security_block_reason(); };
  b.lockdown.keyboard_hook_active = [machine_lock] { return machine_lock->flags.keyboard_hook_active.load(); };
  b.lockdown.input_monitoring_status = [machine_lock] { return machine_lock->input_monitoring_status(); };
  b.publish = default_live_publish_command(workspace, machine_lock);
  // Until the study browser supplies its own, a refreshed assignment still becomes its configuration.
  if (!b.browser.configure_browser_for_assignment) b.browser.configure_browser_for_assignment = workflow::store_browser_assignment;
  b.workflow = workflow::workflow_bodies(workspace, workflow_hooks(b, machine_lock));
  return b;
}

void add_program_commands(Dispatcher& d, ProgramBodies bodies) {
  d.set_block_reason(bodies.lockdown.security_block_reason);
  add_workflow_sync(d, bodies.workflow);
  add_workflow_async(d, bodies.workflow, bodies.browser, bodies.lockdown);
  add_browser_commands(d, bodies.browser);
  add_core_commands(d);
  add_publish_live_session(d, std::move(bodies.publish));
}

}  // namespace pw::app
