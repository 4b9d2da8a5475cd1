// The commands that belong to no other subsystem, and the dispatcher that holds every command.
#pragma once

#include <memory>
#include <vector>

#include "app/requests.h"
#include "commands/dispatcher.h"
#include "lockdown/lockdown.h"
#include "workflow/workspace.h"

namespace pw::app {

// Writes the page's own event into the debug log as "frontend.<event>".
void student_frontend_debug_log(const DebugLogRequest& req);
// The spell check has no native dictionary: it answers no misspelt ranges.
std::vector<SpellingRange> check_spelling(CheckSpellingRequest req);

void add_core_commands(commands::Dispatcher& d);

// Every command the program answers, working on the workspace (which must outlive it).
commands::Dispatcher command_dispatcher(workflow::Workspace& workspace, std::shared_ptr<lockdown::Lockdown> machine_lock);

}  // namespace pw::app
