// The program's commands (commands/command_table.h), each registered with the body that serves it.
#pragma once

#include <memory>

#include "commands/dispatcher.h"
#include "lockdown/lockdown.h"
#include "service/teacher_client.h"
#include "workflow/context.h"
#include "workflow/workspace.h"

namespace pw::app {

// Registers every command of the table with its body and the workflow's lockdown gate as the block
// reason. The workflow's bodies work in `workflow`, the study browser's on its workspace.
void add_program_commands(commands::Dispatcher& d, const workflow::WorkflowContext& workflow);

// Every command the program answers, on the workspace (which must outlive it), the lockdown and
// the study browser, with the teacher service at target.
commands::Dispatcher command_dispatcher(workflow::Workspace& workspace,
                                        std::shared_ptr<lockdown::Lockdown> machine_lock,
                                        service::ServiceTarget target);

}  // namespace pw::app
