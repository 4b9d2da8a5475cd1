/*
 * Opens, refreshes and closes a student's assignment session. load_assignment checks the lockdown
 * block, reads the stored assignment, asks the teacher service for a fresh copy when the policy or
 * schedule calls for it, points the study browser at it, applies the lockdown, and then loads or
 * creates the document that fills the reply. A mutex-guarded slot holds the one active assignment,
 * which the load sets and the close clears. session_generation is bumped by every start and close,
 * so a start's delayed lockdown thread gives up if another start or close came after it.
 */
#include "workflow/session_commands.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "base/debug_log.h"
#include "base/time.h"
#include "base/unicode.h"
#include "documents/document_payload.h"
#include "documents/edu_document.h"
#include "records/schedule.h"
#include "workflow/classroom_commands.h"
#include "workflow/document_service.h"
#include "workflow/lookups.h"
#include "workflow/store.h"

namespace pw::workflow {

// Each start and close takes a new value. A start's thread compares its own value after the delay:
// if start takes 5 and a close then makes it 6, the thread sees 6 and does not apply the lockdown.
std::atomic<uint64_t> session_generation{0};

namespace {

// Function-local statics are built on first use. Every accessor below locks this mutex before it
// touches the slot.
std::mutex& active_mutex() {
  static std::mutex m;
  return m;
}
std::optional<ActiveAssignment>& active_slot() {
  static std::optional<ActiveAssignment> a;
  return a;
}

const char* flag(bool b) { return b ? "true" : "false"; }

// The session end comes from the stored schedule at the current local time, with this student's
// name, written as RFC 3339. It is nullopt when the schedule gives no end.
std::optional<std::string> local_session_end(const records::Assignment& a, std::string_view student_name) {
  auto end = records::session_end_at(a, now_local(), std::optional<std::string>(std::string(student_name)));
  if (!end) return std::nullopt;
  return format_rfc3339(*end);
}

bool open_now(const records::Assignment& a, std::string_view student_name) {
  return records::is_assignment_open(a, now_local(), std::optional<std::string>(std::string(student_name)));
}

// Returns nullopt only when the linked assignment is not stored here. If its document is missing,
// will not open, belongs to another student or is blank, the reference is still returned, without
// text and with available left false.
std::optional<records::LinkedAssignmentReference> linked_assignment_summary(const WorkflowContext& ctx,
                                                                            const std::string& key,
                                                                            std::string_view linked_id) {
  auto linked = find_local_assignment(ctx.workspace.store, linked_id);
  if (!linked) return std::nullopt;
  records::LinkedAssignmentReference ref;
  ref.assignment_id = linked->id;
  ref.title = linked->title;
  ref.course = linked->course;
  ref.classroom_name = linked->classroom_name;
  auto path = document_path(ctx.workspace.store, *linked);
  if (!path) return ref;
  auto doc = documents::load_edu_document(*path, ctx.workspace.keys);
  if (!doc || !*doc) return ref;
  const documents::EduDocumentPayload& p = (*doc)->payload;
  // The key compares student keys, not raw names, so a document saved under another student's name
  // gives no text.
  if (records::student_key(p.student_name) != key) return ref;
  ref.modified_at = p.document.modified_at;
  // Text counts as present only after trimming Unicode white space; the word count is taken on the
  // trimmed text.
  std::string_view text = trim_unicode_white_space(p.document.markdown);
  if (text.empty()) return ref;
  ref.available = true;
  ref.markdown = std::string(text);
  ref.word_count = count_words(text);
  return ref;
}

// Runs on a detached thread and takes its arguments by value, so they outlive the caller. A
// failure is only logged.
void record_assignment_open(service::ServiceTarget target, std::string assignment_id, std::string join_code,
                            std::string student_name) {
  if (auto st = service::log_assignment_open(target, assignment_id, join_code, student_name); !st) {
    student_debug_log("load_assignment.record_open_failed", "assignment_id=" + debug_quoted(assignment_id) + " error=" + debug_quoted(st.error()));
  }
}

}  // namespace

void set_active_assignment(ActiveAssignment active) {
  std::lock_guard g(active_mutex());
  active_slot() = std::move(active);
}
void clear_active_assignment() {
  std::lock_guard g(active_mutex());
  active_slot().reset();
}
// Reads and empties the slot under a single lock, so two callers cannot both get the same
// assignment.
std::optional<ActiveAssignment> take_active_assignment() {
  std::lock_guard g(active_mutex());
  return std::exchange(active_slot(), std::nullopt);
}
std::optional<ActiveAssignment> active_assignment() {
  std::lock_guard g(active_mutex());
  return active_slot();
}

std::vector<records::LinkedAssignmentReference> linked_references_for(const WorkflowContext& ctx,
                                                                      const records::Assignment& assignment,
                                                                      std::string_view student_name) {
  const std::string key = records::student_key(student_name);
  std::vector<records::LinkedAssignmentReference> out;
  // Keeps the order of linked_assignment_ids. It skips a link to the assignment itself and drops
  // ids that are not stored here.
  for (const auto& id : assignment.linked_assignment_ids) {
    if (id == assignment.id) continue;
    if (auto ref = linked_assignment_summary(ctx, key, id)) out.push_back(std::move(*ref));
  }
  return out;
}

// This needs the stored assignment, its classroom and a membership for the join code. Any of these
// failing, or the fetch failing, returns that error with nothing saved. The service's assignment
// replaces the stored one when it sends one; otherwise the stored copy is saved again.
Result<commands::ActiveAssignmentPayload> refresh_assignment_from_service(const WorkflowContext& ctx,
                                                                          std::string_view assignment_id,
                                                                          std::string_view student_name) {
  const Store& store = ctx.workspace.store;
  auto local = find_local_assignment(store, assignment_id);
  if (!local) return std::move(local).take_error();
  if (!local->classroom_id) return error("Assignment is missing a classroom.");
  auto membership = find_membership(store, *local->classroom_id);
  if (!membership) return std::move(membership).take_error();
  auto answer = service::fetch_student_assignment(ctx.target, assignment_id, membership->join_code, student_name);
  if (!answer) return std::move(answer).take_error();
  const std::string name = effective_student_name(answer->canonical_student_name, student_name);
  records::Assignment assignment = answer->assignment ? *answer->assignment : *local;
  {
    // The store lock is held across both writes. The membership is rewritten only when the
    // service's canonical name differs from the one on record.
    auto lock = lock_store();
    if (name != membership->student_name) {
      records::ClassroomMembership renamed = *membership;
      renamed.student_name = name;
      if (auto st = store.save_membership(renamed); !st) return std::move(st).take_error();
    }
    if (auto st = store.save_assignment(assignment); !st) return std::move(st).take_error();
  }
  commands::ActiveAssignmentPayload p;
  // The service's linked references are used unless the list is empty; in that case they are built
  // from local documents under the chosen name.
  p.linked_references =
      answer->linked_references.empty() ? linked_references_for(ctx, assignment, name) : answer->linked_references;
  const ScheduleState local_state = schedule_state_now(assignment, name);
  // Open if either the service or the local schedule says so, but revocation wins. Revoked with
  // both sources open still gives false.
  p.schedule_open = !assignment.access_revoked && (answer->schedule_open || local_state.open);
  p.session_end_at = answer->session_end_at ? answer->session_end_at : local_state.session_end_at;
  p.input_monitoring = ctx.lockdown->input_monitoring_status();
  p.hid_active = ctx.lockdown->keyboard_hook_active();
  p.assignment = std::move(assignment);
  return p;
}

// The view is put away only when following the assignment changed the browser. Otherwise
// view_put_away stays at its default.
StudyBrowserFollowed study_browser_follows(const WorkflowContext& ctx, shell::AppHandle& app,
                                           const records::Assignment& assignment) {
  StudyBrowserFollowed out;
  out.changed = ctx.browser->follow_assignment(app, assignment);
  if (out.changed) out.view_put_away = ctx.browser->put_view_away(app);
  return out;
}

Result<commands::ActiveAssignmentPayload> refresh_active_assignment(const WorkflowContext& ctx,
                                                                    const commands::LoadAssignmentRequest& r,
                                                                    shell::AppHandle& app) {
  // The browser follows only after a successful refresh. The result, error or not, is passed back
  // unchanged.
  auto refreshed = refresh_assignment_from_service(ctx, r.assignment_id, r.student_name);
  if (refreshed) (void)study_browser_follows(ctx, app, refreshed->assignment);
  return refreshed;
}

Result<commands::AssignmentSessionPayload> load_assignment(const WorkflowContext& ctx,
                                                          const commands::LoadAssignmentRequest& r,
                                                          shell::AppHandle& app) {
  // The security block comes before any lookup, so a blocked machine reads nothing and logs
  // nothing.
  if (auto reason = ctx.lockdown->security_block_reason()) return error(std::move(*reason));
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };
  student_debug_log("load_assignment.start", "assignment_id=" + debug_quoted(r.assignment_id));
  auto local = find_local_assignment(ctx.workspace.store, r.assignment_id);
  if (!local) return std::move(local).take_error();

  std::optional<commands::ActiveAssignmentPayload> refreshed;
  // The service is asked only for a lockdown policy, a rejoin-permission policy, or a closed local
  // schedule. A failed ask is logged and the stored record is used instead.
  if (local->policy.require_lockdown || local->policy.require_permission_to_rejoin || !open_now(*local, r.student_name)) {
    auto fresh = refresh_assignment_from_service(ctx, r.assignment_id, r.student_name);
    if (fresh) refreshed = std::move(fresh).value();
    else student_debug_log("load_assignment.refresh_failed", "assignment_id=" + debug_quoted(r.assignment_id) + " error=" + debug_quoted(fresh.error()));
  } else {
    student_debug_log("load_assignment.refresh_deferred", "assignment_id=" + debug_quoted(r.assignment_id));
  }
  const records::Assignment assignment = refreshed ? refreshed->assignment : *local;
  const std::string& id = assignment.id;
  student_debug_log("load_assignment.assignment_found",
                    "assignment_id=" + debug_quoted(id) + " browser_enabled=" + flag(assignment.browser_policy.browser_enabled) +
                        " lockdown=" + flag(assignment.policy.require_lockdown) +
                        " fullscreen=" + flag(assignment.policy.require_fullscreen) +
                        " starter_len=" + std::to_string(assignment.starter_document.size()) + " elapsed_ms=" + elapsed());

  const StudyBrowserFollowed followed = study_browser_follows(ctx, app, assignment);
  student_debug_log("load_assignment.browser_configured",
                    "assignment_id=" + debug_quoted(id) + " reset_browser=" + flag(followed.changed) + " elapsed_ms=" + elapsed());
  if (followed.view_put_away) {
    student_debug_log("load_assignment.browser_reset_existing", "assignment_id=" + debug_quoted(id) + " elapsed_ms=" + elapsed());
  }

  // A refresh already carries linked references and the schedule, so local work is done only
  // without one. When the service gave no session end, the local schedule supplies it.
  auto linked = refreshed ? refreshed->linked_references : linked_references_for(ctx, assignment, r.student_name);
  bool schedule_open;
  std::optional<std::string> end;
  if (refreshed) {
    schedule_open = refreshed->schedule_open;
    end = refreshed->session_end_at ? refreshed->session_end_at : local_session_end(assignment, r.student_name);
  } else {
    schedule_open = open_now(assignment, r.student_name);
    end = local_session_end(assignment, r.student_name);
  }
  // A closed assignment clears the active slot and removes any lockdown before the error, so no
  // earlier session's lockdown stays in force.
  if (!schedule_open) {
    student_debug_log("load_assignment.closed", "assignment_id=" + debug_quoted(id) + " elapsed_ms=" + elapsed());
    clear_active_assignment();
    (void)ctx.lockdown->apply_assignment_lockdown(app, nullptr);
    return error("Assignment is closed right now.");
  }
  // The lockdown is applied before the document is loaded. If it fails, no document is created or
  // loaded.
  if (auto st = ctx.lockdown->apply_assignment_lockdown(app, &assignment); !st) return std::move(st).take_error();
  auto document = load_or_create_document(ctx.workspace, assignment, r.student_name);
  if (!document) return std::move(document).take_error();
  student_debug_log("load_assignment.payload_loaded",
                    "assignment_id=" + debug_quoted(id) + " markdown_len=" + std::to_string(document->document.markdown.size()) +
                        " url_history=" + std::to_string(document->url_history.size()) +
                        " violations=" + std::to_string(document->violations.size()) + " elapsed_ms=" + elapsed());

  commands::AssignmentSessionPayload p;
  const records::BrowserPolicy& bp = assignment.browser_policy;
  const std::string_view home = trim_unicode_white_space(bp.home_url);
  // A page is set only when the browser is on and the trimmed home URL normalizes. Otherwise
  // browser_page and current_url stay at their defaults.
  if (bp.browser_enabled && !home.empty()) {
    if (auto url = ctx.browser->normalize_url(home)) {
      p.browser_page = commands::placeholder_page_summary(*url);
      p.current_url = std::move(url).value();
    }
  }

  // Opened again while it is still open here: the window's page started anew (its engine process
  // ended) and takes up the same session, which the teacher service has already been told of.
  const std::optional<ActiveAssignment> was_open = active_assignment();
  // The slot is read before it is cleared so a reload of the same assignment counts as resumed.
  const bool resumed = was_open && was_open->assignment_id == id;
  clear_active_assignment();
  // The slot is filled only when the assignment has a classroom with a membership. Otherwise it
  // stays cleared after the call above. A resumed session is not logged to the service again.
  if (assignment.classroom_id) {
    if (auto m = find_membership(ctx.workspace.store, *assignment.classroom_id)) {
      set_active_assignment({assignment.id, m->join_code, r.student_name});
      if (resumed) student_debug_log("load_assignment.resumed", "assignment_id=" + debug_quoted(id));
      else std::thread(record_assignment_open, ctx.target, assignment.id, m->join_code, r.student_name).detach();
    }
  }
  student_debug_log("load_assignment.ready", "assignment_id=" + debug_quoted(id) + " linked_refs=" + std::to_string(linked.size()) +
                                                 " schedule_open=true elapsed_ms=" + elapsed());

  p.student_name = document->student_name;
  // The history count and last t go back alongside the text so the page continues the history from
  // where it ended.
  p.doc_history_count = document->document.doc_history.size();
  p.doc_history_last_t_ms = documents::last_history_t(document->document.doc_history);
  p.markdown = std::move(document->document.markdown);
  p.url_history = std::move(document->url_history);
  p.violations = std::move(document->violations);
  p.linked_references = std::move(linked);
  p.schedule_open = true;
  p.session_end_at = std::move(end);
  p.input_monitoring = ctx.lockdown->input_monitoring_status();
  p.hid_active = ctx.lockdown->keyboard_hook_active();
  p.assignment = assignment;
  return p;
}

// The generation is bumped before the open check, so even a start on a closed assignment cancels
// any pending start thread. A closed assignment removes the lockdown and still returns ok.
Status start_assignment_session(const WorkflowContext& ctx, const commands::LoadAssignmentRequest& r,
                                shell::AppHandle& app) {
  if (auto reason = ctx.lockdown->security_block_reason()) return error(std::move(*reason));
  auto assignment = find_local_assignment(ctx.workspace.store, r.assignment_id);
  if (!assignment) return std::move(assignment).take_error();
  const uint64_t generation = ++session_generation;
  const std::string& id = assignment->id;
  if (!open_now(*assignment, r.student_name)) {
    student_debug_log("start_assignment_session.closed", "assignment_id=" + debug_quoted(id));
    (void)ctx.lockdown->apply_assignment_lockdown(app, nullptr);
    return ok();
  }
  student_debug_log("start_assignment_session.queued", "assignment_id=" + debug_quoted(id) +
                                                           " lockdown=" + flag(assignment->policy.require_lockdown) +
                                                           " fullscreen=" + flag(assignment->policy.require_fullscreen));
  // The thread owns copies of what it needs; the application handle lives as long as the program.
  std::thread([ctx, generation, a = std::move(assignment).value(), &app] {
    // After the delay, a later start or close has changed the generation and the apply is skipped.
    ctx.wait_out_apply_delay(kStartApplyDelay);
    if (session_generation.load() != generation) {
      student_debug_log("start_assignment_session.stale", "assignment_id=" + debug_quoted(a.id));
      return;
    }
    student_debug_log("start_assignment_session.apply", "assignment_id=" + debug_quoted(a.id));
    (void)ctx.lockdown->apply_assignment_lockdown(app, &a);
  }).detach();
  return ok();
}

Status close_assignment_session(const WorkflowContext& ctx,
                                const std::optional<commands::CloseAssignmentSessionRequest>& r,
                                shell::AppHandle& app) {
  // Bumped first, so a start thread still waiting will not apply its lockdown after this close.
  ++session_generation;
  // The close is logged to the service only for a request whose assignment has a classroom and
  // membership. A logging failure is recorded in the debug log and the close goes on.
  if (r) {
    auto a = find_local_assignment(ctx.workspace.store, r->assignment_id);
    if (a && a->classroom_id) {
      if (auto m = find_membership(ctx.workspace.store, *a->classroom_id)) {
        if (auto st = service::log_assignment_close(ctx.target, r->assignment_id, m->join_code, r->student_name); !st) {
          student_debug_log("close_assignment_session.record_failed",
                            "assignment_id=" + debug_quoted(r->assignment_id) + " error=" + debug_quoted(st.error()));
        }
      }
    }
  }
  clear_active_assignment();
  ctx.browser->forget_assignment(app);
  (void)ctx.browser->put_view_away(app);
  // The browser is released before the lockdown is lifted, and the lockdown removal's status is
  // the result.
  return ctx.lockdown->apply_assignment_lockdown(app, nullptr);
}

// Input is refused under a security block, for an unknown assignment, or outside the schedule.
// Otherwise it is allowed when focused or when the policy needs no lockdown: unfocused under
// require_lockdown gives false.
bool check_input_allowed(const WorkflowContext& ctx, const commands::CheckInputAllowedRequest& r) {
  if (ctx.lockdown->security_block_reason()) return false;
  auto a = find_local_assignment(ctx.workspace.store, r.assignment_id);
  if (!a) return false;
  if (!open_now(*a, r.student_name)) return false;
  return r.focused || !a->policy.require_lockdown;
}

}  // namespace pw::workflow
