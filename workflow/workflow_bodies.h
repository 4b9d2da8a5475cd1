// The assignment workflow's command bodies, filled into the command surface's slots. The lockdown
// and the study browser are reached through the hooks, so this library links neither of them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/bodies.h"
#include "commands/managed_state.h"
#include "platform/shell/app_handle.h"
#include "records/assignment.h"
#include "workflow/teacher_client.h"
#include "workflow/workspace.h"

namespace pw::workflow {

// What the bodies need of the lockdown and the study browser. An empty hook acts as "nothing to
// do": no block reason, no keyboard guard, the environment applied without effect.
struct WorkflowHooks {
  std::function<std::optional<std::string>()> security_block_reason;
  std::function<bool()> keyboard_hook_active;
  std::function<std::string()> input_monitoring_status;
  // No assignment: the environment is released.
  std::function<Status(shell::AppHandle&, const records::Assignment*)> apply_assignment_lockdown;
  // Held while the export dialog is open, so the watchdog leaves the dialog alone.
  std::function<void(bool)> set_lockdown_suspended;
  // Stores the assignment's id and browser policy; answers whether either changed.
  std::function<bool(commands::BrowserRuntime&, const records::Assignment&)> configure_browser_for_assignment;
  // Hides the study-browser view, when there is one, and blanks it; failures are ignored.
  std::function<void(shell::AppHandle&)> reset_browser_view;
  // "https://" added when there is no scheme, then the parser's normal form, or its error.
  std::function<Result<std::string>(std::string_view)> normalize_browser_url;
  // Waits out the delay before a queued session start applies the environment; empty: sleeps for
  // it. Tests hold the start here so that what comes within the delay does not depend on timing.
  std::function<void(std::chrono::milliseconds)> wait_before_apply;

  std::optional<std::string> block_reason() const {
    return security_block_reason ? security_block_reason() : std::nullopt;
  }
  bool hid_active() const { return keyboard_hook_active && keyboard_hook_active(); }
  std::string input_monitoring() const {
    return input_monitoring_status ? input_monitoring_status() : std::string("Software input blocking unavailable");
  }
  Status apply_lockdown(shell::AppHandle& app, const records::Assignment* a) const {
    return apply_assignment_lockdown ? apply_assignment_lockdown(app, a) : ok();
  }
  void wait_out_apply_delay(std::chrono::milliseconds delay) const;
};

// Everything a body works with; the workspace must outlive the bodies.
struct WorkflowContext {
  Workspace& workspace;
  WorkflowHooks hooks;
  ServiceTarget target;
};

// The study browser's state follows the assignment: its id and browser policy are stored, and the
// address, title and pending navigation source cleared when either changed. Answers whether it did.
bool store_browser_assignment(commands::BrowserRuntime& browser, const records::Assignment& assignment);

// Every workflow slot filled with its body on the given workspace, hooks and service.
commands::WorkflowBodies workflow_bodies(Workspace& workspace, WorkflowHooks hooks,
                                         ServiceTarget target = default_service_target());

}  // namespace pw::workflow
