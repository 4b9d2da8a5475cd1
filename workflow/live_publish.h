// Live-session publishing: the snapshot of what the student is doing now, kept in the local store
// and posted to the teacher service, with the replay record when the page asks for it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/replies.h"
#include "commands/requests.h"
#include "documents/activity.h"
#include "documents/edu_document.h"
#include "documents/live_session.h"
#include "records/assignment.h"
#include "service/teacher_client.h"
#include "workflow/context.h"
#include "workflow/workspace.h"

namespace pw::workflow {

// The records of publish_live_session live with the command surface.
using commands::PublishLiveSessionRequest;
using commands::PublishLiveSessionResponse;

inline constexpr std::string_view kPresenceUpdated = "Presence updated.";

// The keyboard-hook-active flag, read while the snapshot is built.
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

// Builds the snapshot, keeps it in the store and publishes it (and the replay when asked).
Result<PublishLiveSessionResponse> publish_live_session_blocking(Workspace& workspace,
                                                                 PublishLiveSessionRequest request,
                                                                 const HookActiveSource& hid_active,
                                                                 const service::ServiceTarget& target);

// The body of publish_live_session: the flag from the lockdown gate, to the context's service.
Result<PublishLiveSessionResponse> publish_live_session_body(const WorkflowContext& ctx,
                                                             PublishLiveSessionRequest request);

}  // namespace pw::workflow
