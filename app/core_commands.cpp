#include "app/core_commands.h"

#include "app/command_registry.h"
#include "app/support_email.h"
#include "base/debug_log.h"

namespace pw::app {

using commands::MailtoUrl;
using commands::Null;

void student_frontend_debug_log(const DebugLogRequest& req) {
  student_debug_log("frontend." + req.event, req.details.value_or(""));
}

std::vector<SpellingRange> check_spelling(CheckSpellingRequest) { return {}; }

void add_core_commands(commands::Dispatcher& d) {
  d.add_sync<DebugLogRequest, Null>("student_frontend_debug_log", [](DebugLogRequest req, shell::AppHandle&) {
    student_frontend_debug_log(req);
    return Result<Null>(Null{});
  });
  d.add_sync<MailtoUrl, Null>("open_support_email", [](MailtoUrl url, shell::AppHandle&) -> Result<Null> {
    if (Status st = open_support_email(url.url); !st) return std::move(st).take_error();
    return Null{};
  });
  d.add_sync<CheckSpellingRequest, std::vector<SpellingRange>>(
      "check_spelling", [](CheckSpellingRequest req, shell::AppHandle&) {
        return Result<std::vector<SpellingRange>>(check_spelling(std::move(req)));
      });
}

commands::Dispatcher command_dispatcher(workflow::Workspace& workspace,
                                        std::shared_ptr<lockdown::Lockdown> machine_lock) {
  commands::Dispatcher out;
  add_program_commands(out, default_program_bodies(workspace, std::move(machine_lock)));
  return out;
}

}  // namespace pw::app
