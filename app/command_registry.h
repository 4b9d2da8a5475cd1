// The program's 27 commands, each registered with its request and reply records and wired to the
// body its owning library supplies; a slot still empty keeps its command decoding and rejecting.
#pragma once

#include "app/live_publish_command.h"
#include "commands/bodies.h"
#include "commands/dispatcher.h"

namespace pw::app {

struct ProgramBodies {
  commands::WorkflowBodies workflow;
  commands::BrowserBodies browser;
  commands::LockdownHooks lockdown;
  LivePublishCommand publish;
};

// The bodies this build has: the core's own, live publishing and the lockdown's hooks.
// The lockdown is the one the shell manages (the inert one in tests).
ProgramBodies default_program_bodies(workflow::Workspace& workspace, std::shared_ptr<lockdown::Lockdown> machine_lock);

// Registers every command of the table and the block reason of the lockdown hooks.
void add_program_commands(commands::Dispatcher& d, ProgramBodies bodies);

}  // namespace pw::app
