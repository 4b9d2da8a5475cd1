/*
 * Keeps the local classrooms, memberships and assignments in step with the teacher service and
 * builds the bootstrap payload the launcher shows. A join fetches the student config for a
 * normalised code, saves what comes back, then reloads the bootstrap. Leave and sync drop
 * classrooms the service no longer returns. Each public entry point first asks the lockdown gate
 * for a block reason: the bootstrap builders answer with a blocked payload, while join and leave
 * fail with the reason. Leave and sync make their store changes under lock_store.
 */
#include "workflow/classroom_commands.h"

#include <utility>

#include "base/app_dirs.h"
#include "base/time.h"
#include "base/unicode.h"
#include "base/version.h"
#include "documents/live_session.h"
#include "workflow/scalars.h"
#include "workflow/session_commands.h"

namespace pw::workflow {

namespace {

// A kReleaseId that is empty or only white space falls back to the app version.
std::string release_id() {
  bool blank = trim_unicode_white_space(kReleaseId).empty();
  return std::string(blank ? documents::app_version() : kReleaseId);
}

// Holds the fields shared by the normal and blocked payloads; load_bootstrap adds assignments and
// memberships.
commands::BootstrapPayload base_payload(const WorkflowContext& ctx) {
  commands::BootstrapPayload p;
  p.app_version = std::string(documents::app_version());
  p.app_release_id = release_id();
  p.input_monitoring = ctx.lockdown->input_monitoring_status();
  p.hid_active = ctx.lockdown->keyboard_hook_active();
  if (auto open = active_assignment()) p.active_assignment_id = std::move(open->assignment_id);
  return p;
}

records::ClassroomMembership membership_of(const records::Classroom& c, std::string student_name,
                                           std::string joined_at) {
  return records::ClassroomMembership{c.id, c.name, c.join_code, std::move(student_name), std::move(joined_at)};
}

// A classroom the service no longer knows: its membership, record and assignments go; the
// documents are kept aside in the "removed" folder.
Status forget_classroom(const Store& store, std::string_view classroom_id) {
  // Runs in order and stops at the first failure, so the parts after it stay on disk.
  if (auto st = store.remove_membership_files(classroom_id); !st) return st;
  if (auto st = store.remove_classroom_files(classroom_id); !st) return st;
  return store.remove_classroom_assignments(classroom_id);
}

}  // namespace

// Counts each step from white space (or the start) into a non-space character: "  Ada  Lovelace "
// gives 2.
size_t count_words(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for_each_scalar(text, [&](char32_t c, std::string_view) {
    bool space = is_unicode_white_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  });
  return words;
}

std::string effective_student_name(const std::optional<std::string>& canonical, std::string_view fallback) {
  if (canonical) {
    std::string_view trimmed = trim_unicode_white_space(*canonical);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback);
}

// Only ASCII a to z are raised, one byte at a time, so multi-byte UTF-8 passes unchanged: " ab1c "
// becomes "AB1C".
std::string normalize_join_code(std::string_view code) {
  std::string out(trim_unicode_white_space(code));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

commands::BootstrapPayload blocked_bootstrap_payload(const WorkflowContext& ctx, std::string reason) {
  commands::BootstrapPayload p = base_payload(ctx);
  p.vm_blocked = true;
  p.security_block_reason = std::move(reason);
  return p;
}

Result<commands::BootstrapPayload> load_bootstrap(const WorkflowContext& ctx) {
  // A blocked computer never reads the store; the payload has only the shared fields and the
  // reason.
  if (auto reason = ctx.lockdown->security_block_reason()) return blocked_bootstrap_payload(ctx, std::move(*reason));
  const Store& store = ctx.workspace.store;
  // The app directories are made before the store is listed.
  if (auto st = ensure_app_dirs(ctx.workspace.paths.app_data); !st) return std::move(st).take_error();
  auto assignments = store.list_assignments();
  if (!assignments) return std::move(assignments).take_error();
  auto memberships = store.list_memberships();
  if (!memberships) return std::move(memberships).take_error();
  commands::BootstrapPayload p = base_payload(ctx);
  p.assignments = std::move(assignments).value();
  p.memberships = std::move(memberships).value();
  return p;
}

Result<records::ClassroomMembership> join_classroom_by_code(const WorkflowContext& ctx, std::string_view code,
                                                            std::string_view student_name) {
  auto answer = service::fetch_student_config(ctx.target, normalize_join_code(code), student_name, true);
  if (!answer) return std::move(answer).take_error();
  // A successful answer without a classroom means the code matched nothing.
  if (!answer->classroom) return error("No classroom found for that code.");
  const Store& store = ctx.workspace.store;
  // Saves go classroom, then assignments, then membership; a failure partway leaves the earlier
  // saves in place and no membership.
  if (auto st = store.save_classroom(*answer->classroom); !st) return std::move(st).take_error();
  if (auto st = store.save_assignments(answer->assignments); !st) return std::move(st).take_error();
  // joined_at is local time now in RFC 3339; the name is the service's canonical one when it is
  // not blank.
  auto m = membership_of(*answer->classroom, effective_student_name(answer->canonical_student_name, student_name),
                         format_rfc3339(now_local()));
  if (auto st = store.save_membership(m); !st) return std::move(st).take_error();
  return m;
}

Result<commands::BootstrapPayload> join_classroom(const WorkflowContext& ctx, const commands::JoinClassroomRequest& r) {
  if (auto reason = ctx.lockdown->security_block_reason()) return error(std::move(*reason));
  auto memberships = ctx.workspace.store.list_memberships();
  if (!memberships) return std::move(memberships).take_error();
  // The two-word rule holds only for a first join; once any membership is stored, one word is
  // accepted.
  if (memberships->empty() && count_words(r.student_name) < 2) return error("Please enter your first and last name.");
  if (auto m = join_classroom_by_code(ctx, r.code, r.student_name); !m) return std::move(m).take_error();
  return load_bootstrap(ctx);
}

Result<commands::BootstrapPayload> leave_classroom(const WorkflowContext& ctx, const commands::LeaveClassroomRequest& r) {
  if (auto reason = ctx.lockdown->security_block_reason()) return error(std::move(*reason));
  {
    auto lock = lock_store();
    if (auto st = forget_classroom(ctx.workspace.store, r.classroom_id); !st) return std::move(st).take_error();
  }
  return load_bootstrap(ctx);
}

Status sync_memberships(const WorkflowContext& ctx, const std::vector<records::ClassroomMembership>& memberships) {
  const Store& store = ctx.workspace.store;
  // The first store error returns at once, leaving later memberships unsynced.
  for (const auto& stored : memberships) {
    auto answer = service::fetch_student_config(ctx.target, stored.join_code, stored.student_name, false);
    if (!answer) continue;  // an unreachable or failing service changes nothing here
    // What the answer says is applied as one step, so a save or a join in between cannot be lost.
    auto lock = lock_store();
    // The service no longer knows this classroom, so its local copy is forgotten.
    if (!answer->classroom) {
      if (auto st = forget_classroom(store, stored.classroom_id); !st) return st;
      continue;
    }
    const records::Classroom& c = *answer->classroom;
    if (auto st = store.save_classroom(c); !st) return st;
    std::string name = effective_student_name(answer->canonical_student_name, stored.student_name);
    // The membership is rewritten only when name, classroom name or join code changed, and it
    // keeps the stored joined_at.
    if (name != stored.student_name || c.name != stored.classroom_name || c.join_code != stored.join_code) {
      if (auto st = store.save_membership(membership_of(c, name, stored.joined_at)); !st) return st;
    }
    // This classroom's assignments missing from the answer are pruned before the answer's own are
    // saved.
    std::vector<std::string> keep;
    for (const auto& a : answer->assignments) keep.push_back(a.id);
    if (auto st = store.prune_classroom_assignments(c.id, keep); !st) return st;
    if (auto st = store.save_assignments(answer->assignments); !st) return st;
  }
  return ok();
}

Result<commands::BootstrapPayload> sync_bootstrap(const WorkflowContext& ctx) {
  if (auto reason = ctx.lockdown->security_block_reason()) return blocked_bootstrap_payload(ctx, std::move(*reason));
  if (auto st = ensure_app_dirs(ctx.workspace.paths.app_data); !st) return std::move(st).take_error();
  auto memberships = ctx.workspace.store.list_memberships();
  if (!memberships) return std::move(memberships).take_error();
  // A failed fetch is skipped inside, so only store errors end the sync here.
  if (auto st = sync_memberships(ctx, *memberships); !st) return std::move(st).take_error();
  return load_bootstrap(ctx);
}

}  // namespace pw::workflow
