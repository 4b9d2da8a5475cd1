#include "publisher/publish_command.h"

#include "publisher/ipc_request.h"
#include "workflow/teacher_client.h"

namespace pw::publisher {

namespace {

std::string invalid_args(std::string_view reason) {
  return "invalid args `request` for command `publish_live_session`: " + std::string(reason);
}

Result<PublishLiveSessionIpcRequest> decode_argument(const shell::Invoke& call) {
  const json::Value* args = call.payload.json();
  if (!args) {
    return error(invalid_args("command publish_live_session expected a value for key request but the IPC call used a bytes payload"));
  }
  const json::Value* request = args->find("request");
  if (!request) return error(invalid_args("command publish_live_session missing required key request"));
  auto decoded = read_ipc_request_value(*request);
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
  call.responder.resolve(documents::serialize_publish_ack(*ack));
  return true;
}

bool handle_publish_live_session(shell::Invoke& call, shell::AppHandle&) {
  return handle_publish_live_session_with(call, [](const documents::LiveStudentSession& session, std::string_view origin) {
    return workflow::publish_live_session_to(session, origin);
  });
}

}  // namespace pw::publisher
