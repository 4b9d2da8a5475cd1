#include "app/live_publish_command.h"

#include <utility>

#include "lockdown/lockdown.h"

namespace pw::app {

LivePublishCommand default_live_publish_command(workflow::Workspace& workspace) {
  LivePublishCommand c;
  c.block_reason = [](shell::AppHandle& app) { return lockdown::lockdown_of(app).security_block_reason(); };
  c.body = [&workspace](workflow::PublishLiveSessionRequest request, shell::AppHandle& app) {
    lockdown::Lockdown* machine_lock = &lockdown::lockdown_of(app);
    return workflow::publish_live_session_blocking(
        workspace, std::move(request), [machine_lock] { return machine_lock->flags.keyboard_hook_active.load(); });
  };
  return c;
}

void add_publish_live_session(Dispatcher& d, LivePublishCommand command) {
  d.add_async("publish_live_session", [command = std::move(command)](const shell::Invoke& call,
                                                                       shell::AppHandle& app) -> Reply {
    auto request = request_arg<workflow::PublishLiveSessionRequest>(call);
    if (!request) return std::move(request).take_error();
    // The "runtime" argument is the empty managed state: nothing to decode or to fail.
    if (auto reason = command.block_reason(app)) return error(std::move(*reason));
    auto reply = command.body(std::move(*request), app);
    if (!reply) return std::move(reply).take_error();
    return reply_json(*reply);
  });
}

}  // namespace pw::app
