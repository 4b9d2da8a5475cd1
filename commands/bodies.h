// The bodies that other libraries supply to the command surface, as typed slots. The library that
// owns a body fills its slot (the workflow, the study browser, the lockdown); the program wires the
// filled sets into its dispatcher at start-up. An empty slot leaves its command registered: the
// arguments are still decoded and checked exactly, and the call is rejected with a text naming the
// command (not_available_text).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/managed_state.h"
#include "commands/replies.h"
#include "commands/requests.h"
#include "platform/shell/app_handle.h"
#include "records/assignment.h"

namespace pw::commands {

// The assignment workflow's commands. Synchronous bodies run on the UI thread; the others on the
// blocking pool. The virtual-machine check has been made before a body runs where the command table
// says "rejected"; load_bootstrap and sync_bootstrap answer the blocked payload themselves.
struct WorkflowBodies {
  std::function<Result<BootstrapPayload>()> load_bootstrap;
  std::function<Result<BootstrapPayload>()> sync_bootstrap;
  std::function<Result<BootstrapPayload>(JoinClassroomRequest)> join_classroom;
  std::function<Result<BootstrapPayload>(LeaveClassroomRequest)> leave_classroom;
  std::function<Result<AssignmentSessionPayload>(LoadAssignmentRequest, BrowserRuntime&, shell::AppHandle&)>
      load_assignment;
  std::function<Status(LoadAssignmentRequest, shell::AppHandle&)> start_assignment_session;
  std::function<Status(std::optional<CloseAssignmentSessionRequest>, BrowserRuntime&, shell::AppHandle&)>
      close_assignment_session;
  std::function<bool(CheckInputAllowedRequest)> check_input_allowed;
  std::function<Result<ActiveAssignmentPayload>(LoadAssignmentRequest)> refresh_active_assignment;
  // Given the keyboard guard's flag and monitoring text as they were when the task ran.
  std::function<Result<SaveDocumentResponse>(SaveDocumentRequest, bool hid_active, std::string input_monitoring)>
      save_document;
  std::function<Result<ExportDocumentResponse>(shell::AppHandle&, ExportDocumentRequest)> export_document;
  std::function<Result<ReferencePdfMaterializeResponse>(ReferencePdfMaterializeRequest)> materialize_reference_pdf;
  std::function<Result<BootstrapPayload>(AssignmentAccessRequestInput)> request_assignment_access;
  std::function<Result<BootstrapPayload>(AssignmentFeedbackRequestInput)> request_assignment_feedback;
  std::function<Status(ResolveFeedbackAnnotationRequest)> resolve_feedback_annotation;
};

// The study browser's commands (all synchronous, on the UI thread) and the step that follows a
// refreshed assignment.
struct BrowserBodies {
  std::function<Result<BrowserCommandResponse>(BrowserViewportRequest, BrowserRuntime&, shell::AppHandle&)>
      sync_browser_view;
  std::function<Status(shell::AppHandle&)> hide_browser_view;
  std::function<Result<BrowserCommandResponse>(NavigateBrowserRequest, BrowserRuntime&, shell::AppHandle&)>
      navigate_browser;
  std::function<Result<BrowserCommandResponse>(BrowserRuntime&, shell::AppHandle&)> browser_reload;
  std::function<Result<BrowserCommandResponse>(BrowserRuntime&, shell::AppHandle&)> browser_history_back;
  std::function<Result<BrowserCommandResponse>(BrowserRuntime&, shell::AppHandle&)> browser_history_forward;
  std::function<Result<BrowserCommandResponse>(BrowserFindRequest, shell::AppHandle&)> browser_find;
  std::function<Status(double delta_y, shell::AppHandle&)> browser_edge_scroll;
  // Stores the assignment's id and browser policy; answers whether either changed.
  std::function<bool(BrowserRuntime&, const records::Assignment&)> configure_browser_for_assignment;
  // Puts the study-browser view away after its configuration changed (hide, blank page).
  std::function<void(shell::AppHandle&)> reset_browser_view;
};

// What the command tasks read of the lockdown.
struct LockdownHooks {
  std::function<std::optional<std::string>()> security_block_reason;
  std::function<bool()> keyboard_hook_active;
  std::function<std::string()> input_monitoring_status;
};

}  // namespace pw::commands
