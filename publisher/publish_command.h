// The "publish_live_session" command as quillpost's command host runs it.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "documents/live_session.h"
#include "platform/shell/app_handle.h"
#include "platform/shell/ipc.h"

namespace pw::publisher {

inline constexpr std::string_view kPublishCommand = "publish_live_session";

// quillpost's one command, in the shape of the program's command table.
inline constexpr commands::CommandSpec kPublisherCommands[] = {
    {kPublishCommand, commands::Kind::Sync, "request", "PublishLiveSessionIpcRequest", false, "LiveSessionPublishAck",
     commands::OnBlocked::NotConsulted},
};

// The publish call the handler makes; the teacher-service client's in the program.
using PublishFn = std::function<Result<documents::LiveSessionPublishAck>(const documents::LiveStudentSession&,
                                                                         std::string_view api_origin)>;

// Registers "publish_live_session" with its request and reply records on the shared dispatcher.
void add_publish_command(commands::Dispatcher& d, PublishFn publish);

// Takes only "publish_live_session": decodes the argument "request", publishes, and answers once
// with the acknowledgement's compact JSON or rejects with the error text.
bool handle_publish_live_session(shell::Invoke& call, shell::AppHandle& app);
// The same with another publish call (tests).
bool handle_publish_live_session_with(shell::Invoke& call, shell::AppHandle& app, const PublishFn& publish);

}  // namespace pw::publisher
