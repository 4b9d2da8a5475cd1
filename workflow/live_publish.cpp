/*
 * Turns a publish request into a live-session snapshot and sends it. publish_live_session_blocking
 * finds the local assignment and picks the working document. It builds the session and its replay
 * record, saves the session in the store and posts it to the service. It posts the replay only
 * when asked. The keyboard-hook flag is read once through a callback while the snapshot is built,
 * and the reply carries the service's history acknowledgement.
 */
#include "workflow/live_publish.h"

#include <utility>

#include "base/time.h"
#include "base/unicode.h"
#include "records/schedule.h"
#include "workflow/document_service.h"
#include "workflow/lookups.h"
#include "workflow/store.h"

namespace pw::workflow {

namespace {

bool carries_text(const PublishLiveSessionRequest& r) {
  // Text counts as present when any of the three fields is set, even to an empty string.
  return r.markdown || r.current_text || r.current_text_checkpoint;
}

// Whether the service gets only the entries after its acknowledged base instead of the whole history.
bool is_incremental(const PublishLiveSessionRequest& r) {
  // Any base marker, checkpoint or new entry makes the request incremental; a request with none
  // gets the whole history.
  return r.history_base_count || r.history_base_t || r.current_text_checkpoint || !r.doc_history_entries.empty();
}

// A text of only white space has no visible character.
bool has_visible_character(std::string_view text) { return !pw::trim_unicode_white_space(text).empty(); }

}  // namespace

Result<documents::EduDocumentPayload> working_document(Workspace& workspace, const PublishLiveSessionRequest& request,
                                                       const records::Assignment& assignment) {
  // Example: a request carrying only focus events, or any request asking for a replay, uses the
  // stored document.
  const bool from_store =
      request.include_replay || (!carries_text(request) && request.doc_history_entries.empty());
  if (from_store) {
    auto stored = load_or_create_document(workspace, assignment, request.student_name);
    if (!stored) return stored;
    // Only the text comes from the request: a replay must carry the history of the document file.
    if (request.markdown) stored->document.markdown = *request.markdown;
    return stored;
  }
  // The markdown wins over current_text, and with neither the base is "".
  const std::string base = request.markdown ? *request.markdown : request.current_text.value_or("");
  // Only the assignment fields and the student name are kept from this; its text and history are
  // replaced below.
  documents::EduDocumentPayload working = new_edu_document_payload(assignment, request.student_name, base);
  // The new document describes exactly what the page sent, so an empty base stays empty.
  working.document.markdown = base;
  // The history is only the page's new entries, not the stored history.
  working.document.doc_history = request.doc_history_entries;
  return working;
}

LivePublication build_live_publication(const PublishLiveSessionRequest& request,
                                       const records::Assignment& assignment,
                                       const documents::EduDocumentPayload& working, bool hid_active) {
  using documents::LiveStudentSession;
  const std::string& markdown = working.document.markdown;
  LiveStudentSession s;
  s.id = documents::live_session_id(request.student_name, assignment.id);
  s.assignment_id = assignment.id;
  s.assignment_title = assignment.title;
  s.course = assignment.course;
  s.classroom = assignment.classroom_name;
  s.student_name = request.student_name;
  // Example: markdown "  " and current_text "Hi" give "Hi". Visible markdown always wins, and
  // without current_text the markdown is used as it is.
  s.current_text = has_visible_character(markdown) ? markdown : request.current_text.value_or(markdown);
  // An incremental request leaves the full history unset; the tail always carries the request's
  // entries.
  if (!is_incremental(request)) s.document_history = json::Value(working.document.doc_history);
  s.document_history_tail = request.doc_history_entries;
  s.history_base_count = request.history_base_count;
  s.history_base_t = request.history_base_t;
  s.current_text_checkpoint = request.current_text_checkpoint;
  s.keystroke_log = "";
  s.focus_events = request.focus_events;
  s.current_url = request.current_url;
  s.current_url_title = request.current_url_title;
  s.url_history = request.url_history;
  // The count is the number of violations in this request.
  s.violation_count = request.violations.size();
  s.violations = request.violations;
  // Without a time from the page, the document's last modification time is used.
  s.last_activity_at = request.last_activity_at.value_or(working.document.modified_at);
  s.updated_at = format_rfc3339(now_local());
  // Asks whether the assignment is open now for this student.
  s.schedule_open =
      records::is_assignment_open(assignment, now_local(), std::optional<std::string>(request.student_name));
  s.focused = request.focused;
  s.hid_active = hid_active;
  s.capture_replay = request.include_replay;
  s.replay_session_id = documents::replay_session_id(s.id);
  s.client_platform = std::string(documents::kClientPlatform);
  s.app_version = std::string(documents::app_version());

  // The replay record is always built from the working history, but it is posted only when the
  // request asks for a replay.
  documents::ReplayRecord replay = documents::replay_record_for(s, working.document.doc_history);
  return LivePublication{std::move(s), std::move(replay)};
}

Result<PublishLiveSessionResponse> publish_live_session_blocking(Workspace& workspace,
                                                                 PublishLiveSessionRequest request,
                                                                 const HookActiveSource& hid_active,
                                                                 const service::ServiceTarget& target) {
  auto assignment = find_local_assignment(workspace.store, request.assignment_id);
  if (!assignment) return std::move(assignment).take_error();
  auto working = working_document(workspace, request, *assignment);
  if (!working) return std::move(working).take_error();
  // An empty callback counts as an inactive hook.
  const LivePublication pub = build_live_publication(request, *assignment, *working, hid_active && hid_active());

  // The local copy is a convenience: a failed write must not hold up the teacher's view.
  (void)workspace.store.save_live_session_file(pub.session);
  auto ack = service::publish_live_session(target, pub.session);
  // A service failure is the command's error, even though the local copy may already be saved.
  if (!ack) return std::move(ack).take_error();
  // The replay is best effort; the next publish with a replay sends the whole history again.
  if (request.include_replay) (void)service::publish_replay(target, pub.replay);

  // The reply relays the service's acknowledgement fields unchanged.
  return PublishLiveSessionResponse{std::string(kPresenceUpdated), ack->accepted_history_count,
                                    ack->latest_history_t, ack->needs_checkpoint, ack->used_checkpoint};
}

Result<PublishLiveSessionResponse> publish_live_session_body(const WorkflowContext& ctx,
                                                             PublishLiveSessionRequest request) {
  // The lambda captures this reference and is called only during the call below, while ctx is
  // alive.
  const std::shared_ptr<LockdownGate>& lockdown = ctx.lockdown;
  return publish_live_session_blocking(
      ctx.workspace, std::move(request), [&lockdown] { return lockdown->keyboard_hook_active(); }, ctx.target);
}

}  // namespace pw::workflow
