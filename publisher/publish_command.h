// The "publish_live_session" command as quillpost's command host runs it.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "commands/command.h"
#include "commands/dispatcher.h"
#include "documents/live_session.h"
#include "platform/shell/app_handle.h"
#include "platform/shell/ipc.h"
#include "publisher/ipc_request.h"

namespace pw::publisher {

// quillpost's one command, declared as the program declares its own, and its table.
struct PublishSnapshot
    : commands::Command<"publish_live_session", commands::Kind::Sync, PublishLiveSessionIpcRequest,
                        documents::LiveSessionPublishAck, commands::OnBlocked::NotConsulted, commands::Arg::Request> {};
inline constexpr std::string_view kPublishCommand = PublishSnapshot::name;
inline constexpr std::array kPublisherCommands{PublishSnapshot::row};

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
