/*
 * Turns the publish request into a JSON value and reads it back from text or from a value. Reading
 * goes through the json library's templates, which follow the request's json_fields table; writing
 * builds the two-key object by hand.
 */
#include "publisher/ipc_request.h"

namespace pw::publisher {

json::Value ipc_request_to_value(const PublishLiveSessionIpcRequest& request) {
  // Copying keeps the caller's request untouched while one move-based writer serves both
  // overloads.
  PublishLiveSessionIpcRequest copy = request;
  return ipc_request_to_value(std::move(copy));
}

json::Value ipc_request_to_value(PublishLiveSessionIpcRequest&& request) {
  json::Object object;
  object.emplace("api_origin", json::Value(std::move(request.api_origin)));
  // give_value takes the session by move, so its texts and history are handed over rather than
  // duplicated.
  object.emplace("session", json::give_value(std::move(request.session)));
  return json::Value(std::move(object));
}

Result<PublishLiveSessionIpcRequest> read_ipc_request_text(std::string_view text) {
  return json::read_text<PublishLiveSessionIpcRequest>(text);
}

Result<PublishLiveSessionIpcRequest> read_ipc_request_holding(json::SharedText text) {
  return json::read_json_holding<PublishLiveSessionIpcRequest>(std::move(text), json::Input::Text);
}

Result<PublishLiveSessionIpcRequest> read_ipc_request_value(const json::Value& value) {
  return json::from_value<PublishLiveSessionIpcRequest>(value);
}

Result<PublishLiveSessionIpcRequest> take_ipc_request_value(json::Value&& value) {
  return json::take_value<PublishLiveSessionIpcRequest>(std::move(value));
}

}  // namespace pw::publisher
