#include "app/core_commands.h"

#include "app/live_publish_command.h"
#include "app/support_email.h"
#include "base/debug_log.h"

namespace pw::app {

void student_frontend_debug_log(const DebugLogRequest& req) {
  student_debug_log("frontend." + req.event, req.details.value_or(""));
}

std::vector<SpellingRange> check_spelling(CheckSpellingRequest) { return {}; }

void add_core_commands(Dispatcher& d) {
  d.add_sync("student_frontend_debug_log", [](const shell::Invoke& call, shell::AppHandle&) -> Reply {
    auto req = request_arg<DebugLogRequest>(call);
    if (!req) return std::move(req).take_error();
    student_frontend_debug_log(*req);
    return reply_null();
  });
  d.add_sync("open_support_email", [](const shell::Invoke& call, shell::AppHandle&) -> Reply {
    auto url = string_arg(call, "mailtoUrl");
    if (!url) return std::move(url).take_error();
    if (Status st = open_support_email(*url); !st) return std::move(st).take_error();
    return reply_null();
  });
  d.add_sync("check_spelling", [](const shell::Invoke& call, shell::AppHandle&) -> Reply {
    auto req = request_arg<CheckSpellingRequest>(call);
    if (!req) return std::move(req).take_error();
    return reply_json(check_spelling(std::move(*req)));
  });
}

Dispatcher command_dispatcher(workflow::Workspace& workspace) {
  Dispatcher out;
  add_core_commands(out);
  add_publish_live_session(out, default_live_publish_command(workspace));
  return out;
}

}  // namespace pw::app
