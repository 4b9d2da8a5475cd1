#include "publisher/publish_command.h"

#include "json/record.h"
#include "publisher/ipc_request.h"
#include "workflow/teacher_client.h"

namespace pw::publisher {

namespace {

std::string invalid_args(std::string_view reason) {
  return "invalid args `request` for command `publish_live_session`: " + std::string(reason);
}

// The call owns its arguments and is answered once: the snapshot is moved out of them.
Result<PublishLiveSessionIpcRequest> decode_argument(shell::Invoke& call) {
  json::Value* args = std::get_if<json::Value>(&call.payload.data);
  if (!args) {
    return error(invalid_args("command publish_live_session expected a value for key request but the IPC call used a bytes payload"));
  }
  if (!args->is_object() || !args->as_object().contains("request")) {
    return error(invalid_args("command publish_live_session missing required key request"));
  }
  auto decoded = take_ipc_request_value(std::move(args->as_object().find("request")->second));
  if (!decoded) return error(invalid_args(decoded.error()));
  return decoded;
}

}  // namespace

bool handle_publish_live_session_with(shell::Invoke& call, const PublishFn& publish) {
  if (call.command != kPublishCommand) return false;
  auto request = decode_argument(call);
  if (!request) {
    call.responder.reject(request.error());
    return true;
  }
  auto ack = publish(request->session, request->api_origin);
  if (!ack) {
    call.responder.reject(ack.error());
    return true;
  }
  call.responder.resolve(json::to_compact(*ack));
  return true;
}

bool handle_publish_live_session(shell::Invoke& call, shell::AppHandle&) {
  return handle_publish_live_session_with(call, [](const documents::LiveStudentSession& session, std::string_view origin) {
    return workflow::publish_live_session(workflow::ServiceTarget{std::string(origin)}, session);
  });
}

}  // namespace pw::publisher
