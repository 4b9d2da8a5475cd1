// Live-session publishing: the snapshot of what the student is doing now, kept in the local store
// and posted to the teacher service, with the replay record when the page asks for it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "documents/activity.h"
#include "documents/edu_document.h"
#include "documents/live_session.h"
#include "json/record.h"
#include "json/value.h"
#include "records/assignment.h"
#include "workflow/teacher_client.h"
#include "workflow/workspace.h"

namespace pw::workflow {

// The "request" argument of publish_live_session. Read only, never written back.
struct PublishLiveSessionRequest {
  std::string assignment_id;
  std::string student_name;
  std::optional<std::string> markdown;
  std::vector<json::Value> doc_history_entries;  // entries newer than the acknowledged base, as sent
  std::optional<uint64_t> history_base_count;
  std::optional<uint64_t> history_base_t;
  std::optional<std::string> current_text_checkpoint;
  std::optional<std::string> current_text;
  std::optional<std::string> last_activity_at;
  std::vector<documents::UrlVisit> url_history;
  std::vector<documents::PolicyViolationRecord> violations;
  std::optional<std::string> current_url;
  std::optional<std::string> current_url_title;
  std::vector<documents::FocusEvent> focus_events;
  bool focused = false;
  bool include_replay = false;

  static constexpr std::string_view json_name = "PublishLiveSessionRequest";
  static constexpr auto json_fields() {
    using R = PublishLiveSessionRequest;
    using OptionalUsize = json::OptionalCodec<uint64_t, json::UsizeCodec>;
    return std::tuple{json::required("assignment_id", &R::assignment_id),
                      json::required("student_name", &R::student_name),
                      json::optional("markdown", &R::markdown),
                      json::defaulted("doc_history_entries", &R::doc_history_entries),
                      json::defaulted<OptionalUsize>("history_base_count", &R::history_base_count),
                      json::defaulted("history_base_t", &R::history_base_t),
                      json::optional("current_text_checkpoint", &R::current_text_checkpoint),
                      json::optional("current_text", &R::current_text),
                      json::optional("last_activity_at", &R::last_activity_at),
                      json::required("url_history", &R::url_history),
                      json::required("violations", &R::violations),
                      json::optional("current_url", &R::current_url),
                      json::optional("current_url_title", &R::current_url_title),
                      json::defaulted("focus_events", &R::focus_events),
                      json::required("focused", &R::focused),
                      json::defaulted("include_replay", &R::include_replay)};
  }
};

// The reply of publish_live_session: the service's acknowledgement passed on.
struct PublishLiveSessionResponse {
  std::string status;
  uint64_t accepted_history_count = 0;
  uint64_t latest_history_t = 0;
  bool needs_checkpoint = false;
  bool used_checkpoint = false;

  bool operator==(const PublishLiveSessionResponse&) const = default;

  static constexpr std::string_view json_name = "PublishLiveSessionResponse";
  static constexpr auto json_fields() {
    using R = PublishLiveSessionResponse;
    return std::tuple{json::required("status", &R::status),
                      json::required<json::UsizeCodec>("accepted_history_count", &R::accepted_history_count),
                      json::required("latest_history_t", &R::latest_history_t),
                      json::required("needs_checkpoint", &R::needs_checkpoint),
                      json::required("used_checkpoint", &R::used_checkpoint)};
  }
};

inline constexpr std::string_view kPresenceUpdated = "Presence updated.";

// The keyboard-hook-active flag, read while the snapshot is built. The flag belongs to the
// lockdown, which this library does not link, so the command hands over how to read it.
using HookActiveSource = std::function<bool()>;

// The document the snapshot describes: the stored one, or a new one built from the request's text
// when the request carries the text or new history entries and no replay is asked for. The
// request's markdown and (without replay) entries are applied to it.
Result<documents::EduDocumentPayload> working_document(Workspace& workspace, const PublishLiveSessionRequest& request,
                                                       const records::Assignment& assignment);

// The snapshot and the replay record that goes with it. The local clock is read twice: for
// updated_at and for schedule_open.
struct LivePublication {
  documents::LiveStudentSession session;
  documents::ReplayRecord replay;
};
LivePublication build_live_publication(const PublishLiveSessionRequest& request,
                                       const records::Assignment& assignment,
                                       const documents::EduDocumentPayload& working, bool hid_active);

// The body of publish_live_session; the desktop program publishes to the built-in service.
Result<PublishLiveSessionResponse> publish_live_session_blocking(
    Workspace& workspace, PublishLiveSessionRequest request, const HookActiveSource& hid_active,
    const ServiceTarget& target = default_service_target());

}  // namespace pw::workflow
