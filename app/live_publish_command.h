// The publish_live_session command: its request goes to the publishing body on the blocking pool.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "lockdown/lockdown.h"
#include "workflow/live_publish.h"
#include "workflow/workspace.h"

namespace pw::app {

struct LivePublishCommand {
  // The body; the built-in service origin by default.
  std::function<Result<workflow::PublishLiveSessionResponse>(workflow::PublishLiveSessionRequest)> body;
};

// The lockdown's keyboard-hook flag, the built-in service origin, the workspace (which must
// outlive the command).
LivePublishCommand default_live_publish_command(workflow::Workspace& workspace,
                                                std::shared_ptr<lockdown::Lockdown> machine_lock);

void add_publish_live_session(commands::Dispatcher& d, LivePublishCommand command);

}  // namespace pw::app
