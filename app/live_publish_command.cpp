/*
 * Builds the publish_live_session command and registers it on a dispatcher, which wraps the body
 * to run on the blocking pool.
 */
#include "app/live_publish_command.h"

#include <utility>

#include "lockdown/lockdown.h"

namespace pw::app {

LivePublishCommand default_live_publish_command(workflow::Workspace& workspace,
                                                std::shared_ptr<lockdown::Lockdown> machine_lock) {
  LivePublishCommand c;
  // The workspace is captured by reference and must outlive the body. The lockdown's shared
  // pointer is copied in, and its keyboard-hook flag is read at each publish rather than once
  // here.
  c.body = [&workspace, machine_lock](workflow::PublishLiveSessionRequest request) {
    return workflow::publish_live_session_blocking(
        workspace, std::move(request), [machine_lock] { return machine_lock->flags.keyboard_hook_active.load(); });
  };
  return c;
}

void add_publish_live_session(commands::Dispatcher& d, LivePublishCommand command) {
  // The "runtime" argument is the empty managed state; the dispatcher makes the virtual-machine check.
  d.add_async<workflow::PublishLiveSessionRequest, workflow::PublishLiveSessionResponse>(
      "publish_live_session",
      commands::on_blocking_pool<workflow::PublishLiveSessionRequest, workflow::PublishLiveSessionResponse>(
          std::move(command.body)));
}

}  // namespace pw::app
