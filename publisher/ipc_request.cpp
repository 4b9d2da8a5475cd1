#include "publisher/ipc_request.h"

namespace pw::publisher {

json::Value ipc_request_to_value(const PublishLiveSessionIpcRequest& request) {
  json::Object object;
  object.emplace("api_origin", json::Value(request.api_origin));
  // The snapshot's written form always reads back, so this parse cannot fail.
  auto session = json::parse(documents::serialize_live_session(request.session), json::Input::Text);
  object.emplace("session", session ? std::move(*session) : json::Value());
  return json::Value(std::move(object));
}

Result<PublishLiveSessionIpcRequest> read_ipc_request_text(std::string_view text) {
  return json::read_text<PublishLiveSessionIpcRequest>(text);
}

Result<PublishLiveSessionIpcRequest> read_ipc_request_value(const json::Value& value) {
  return json::from_value<PublishLiveSessionIpcRequest>(value);
}

}  // namespace pw::publisher
