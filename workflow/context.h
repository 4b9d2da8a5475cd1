// What the workflow's command bodies work with: the workspace, the lockdown gate, the study browser
// and the teacher service. app/command_registry.cpp registers the bodies with their context.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "service/teacher_client.h"
#include "workflow/ports.h"
#include "workflow/workspace.h"

namespace pw::workflow {

// Everything a body works with; the workspace must outlive the bodies.
struct WorkflowContext {
  Workspace& workspace;
  std::shared_ptr<LockdownGate> lockdown;
  std::shared_ptr<StudyBrowserPort> browser;
  service::ServiceTarget target;
  // Waits out the delay before a queued session start applies the environment; empty: sleeps for
  // it. Tests hold the start here so that what comes within the delay does not depend on timing.
  std::function<void(std::chrono::milliseconds)> wait_before_apply = {};

  void wait_out_apply_delay(std::chrono::milliseconds delay) const;
};

}  // namespace pw::workflow
