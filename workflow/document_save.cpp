/*
 * Saves a student's document for an assignment. The blocking save looks up the assignment, loads
 * or creates the document, and refuses changed text when editing is not allowed. It then updates
 * history and writes the document with the workspace keys. save_document_body reads the lockdown
 * status when the job is made and leaves the rest to the blocking job.
 */
#include "workflow/document_save.h"

#include <utility>

#include "base/time.h"
#include "documents/document_payload.h"
#include "documents/edu_document.h"
#include "documents/text_diff.h"
#include "records/schedule.h"
#include "workflow/document_service.h"
#include "workflow/lookups.h"
#include "workflow/store.h"

namespace pw::workflow {

namespace {

// The one entry the save makes itself; its "t" is wall-clock time like "absolute_wall_ms".
json::Value computed_history_entry(const documents::TextChange& change) {
  // Nanoseconds divided by 1'000'000 give milliseconds, and the same value fills both time fields.
  const uint64_t wall_ms = documents::now_unix_ns() / 1'000'000;
  return json::Value(json::Object{{"absolute_wall_ms", wall_ms},
                                  {"del", change.del},
                                  {"ins", change.ins},
                                  {"pos", change.pos},
                                  {"t", wall_ms}});
}

// Editing needs the assignment open now for this student, and a focused request when its policy
// requires lockdown.
bool editing_allowed(const records::Assignment& a, const commands::SaveDocumentRequest& r) {
  const std::optional<std::string> name{r.student_name};
  return records::is_assignment_open(a, now_local(), name) && (r.focused || !a.policy.require_lockdown);
}

}  // namespace

Result<commands::SaveDocumentResponse> save_document_blocking(Workspace& workspace,
                                                              const commands::SaveDocumentRequest& request,
                                                              bool hid_active, std::string input_monitoring) {
  // Held from the lookup on, so a sync that drops the assignment cannot slip in before the write.
  auto lock = lock_store();
  auto assignment = find_local_assignment(workspace.store, request.assignment_id);
  if (!assignment) return std::move(assignment).take_error();
  auto document = load_or_create_document(workspace, *assignment, request.student_name);
  if (!document) return std::move(document).take_error();
  const std::string previous = document->document.markdown;

  const bool allowed = editing_allowed(*assignment, request);
  const ScheduleState schedule = schedule_state_now(*assignment, request.student_name);
  commands::SaveDocumentResponse reply;
  reply.schedule_open = schedule.open;
  reply.session_end_at = schedule.session_end_at;
  reply.hid_active = hid_active;
  reply.input_monitoring = std::move(input_monitoring);
  // Unchanged text passes even when editing is locked, so history, URLs and violations from the
  // request are still written.
  if (request.markdown != previous && !allowed) {
    reply.status = std::string(kEditingLocked);
    reply.persisted = false;
    return reply;
  }

  documents::EduDocumentPayload& d = *document;
  d.student_name = request.student_name;
  d.document.markdown = request.markdown;
  // Session keystrokes are cleared on every accepted save.
  d.document.session_keystrokes.clear();
  // A computed diff entry is added only when none of the request's entries was appended and the
  // text changed.
  if (documents::append_normalized_history(d.document.doc_history, request.doc_history_entries) == 0) {
    if (auto change = documents::diff_text(previous, request.markdown)) {
      d.document.doc_history.push_back(computed_history_entry(*change));
    }
  }
  // URL history and violations are replaced by the request's, not merged.
  d.url_history = request.url_history;
  d.violations = request.violations;
  documents::touch_modified_at(d);

  auto path = document_path(workspace.store, *assignment);
  if (!path) return std::move(path).take_error();
  if (auto st = documents::write_edu_document(*path, std::move(d), workspace.keys); !st) return std::move(st).take_error();
  reply.status = std::string(kAutosaveComplete);
  reply.persisted = true;
  return reply;
}

commands::AsyncBody<commands::SaveDocument> save_document_body(WorkflowContext ctx) {
  using Job = commands::BlockingJob<commands::SaveDocument>;
  // Hook and monitoring state are read when the job is made. The job holds the workspace by
  // reference, which the context requires to outlive the bodies, and owns its request and status.
  return {[ctx](commands::SaveDocumentRequest request, shell::AppHandle&) -> Job {
    bool hid_active = ctx.lockdown->keyboard_hook_active();
    std::string monitoring = ctx.lockdown->input_monitoring_status();
    return [&workspace = ctx.workspace, request = std::move(request), hid_active,
            monitoring = std::move(monitoring)]() mutable {
      return save_document_blocking(workspace, request, hid_active, std::move(monitoring));
    };
  }};
}

}  // namespace pw::workflow
