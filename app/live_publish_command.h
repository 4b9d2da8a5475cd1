// The publish_live_session command: decodes its request, refuses to run on a blocked computer and
// hands the request to the publishing body.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "workflow/live_publish.h"
#include "workflow/workspace.h"

namespace pw::app {

struct LivePublishCommand {
  // The virtual-machine block reason; the lockdown's by default.
  std::function<std::optional<std::string>(shell::AppHandle&)> block_reason;
  // The body; the built-in service origin by default.
  std::function<Result<workflow::PublishLiveSessionResponse>(workflow::PublishLiveSessionRequest, shell::AppHandle&)>
      body;
};

// The lockdown's block reason and keyboard-hook flag, the built-in service origin, the workspace
// (which must outlive the command).
LivePublishCommand default_live_publish_command(workflow::Workspace& workspace);

void add_publish_live_session(Dispatcher& d, LivePublishCommand command);

}  // namespace pw::app
