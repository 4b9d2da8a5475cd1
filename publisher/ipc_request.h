// The one request quillpost accepts: a teacher-service origin and a live-session snapshot.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "documents/live_session.h"
#include "json/record.h"
#include "json/value.h"

namespace pw::publisher {

struct PublishLiveSessionIpcRequest {
  std::string api_origin;
  documents::LiveStudentSession session;

  bool operator==(const PublishLiveSessionIpcRequest&) const = default;

  static constexpr std::string_view json_name = "PublishLiveSessionIpcRequest";
  static constexpr auto json_fields() {
    using R = PublishLiveSessionIpcRequest;
    return std::tuple{json::required("api_origin", &R::api_origin), json::required("session", &R::session)};
  }
};

// The object {"api_origin": ..., "session": <the snapshot's written form>}.
json::Value ipc_request_to_value(const PublishLiveSessionIpcRequest& request);
// The same, giving the request up: its texts and history move into the value.
json::Value ipc_request_to_value(PublishLiveSessionIpcRequest&& request);

// From standard input's text: whitespace around the request allowed, positions in errors.
Result<PublishLiveSessionIpcRequest> read_ipc_request_text(std::string_view text);
// The same, with the history entries held as spans of the text (they are only written again): the
// request keeps the text alive.
Result<PublishLiveSessionIpcRequest> read_ipc_request_holding(json::SharedText text);
// From the command argument's JSON value: no positions.
Result<PublishLiveSessionIpcRequest> read_ipc_request_value(const json::Value& value);
// The same, moving the snapshot's texts and history out of a value the caller gives up.
Result<PublishLiveSessionIpcRequest> take_ipc_request_value(json::Value&& value);

}  // namespace pw::publisher
