/*
 * Looks up records in the local store by scanning its lists for an exact id match and returning
 * the first hit, and builds a schedule snapshot from one local clock reading. Errors from listing
 * pass through unchanged.
 */
#include "workflow/lookups.h"

#include "base/time.h"
#include "records/schedule.h"
#include "workflow/store.h"

namespace pw::workflow {

Result<records::Assignment> find_local_assignment(const Store& store, std::string_view assignment_id) {
  auto list = store.list_assignments();
  if (!list) return std::move(list).take_error();
  for (auto& a : *list) {
    // Returns the first match in the store's list order, so a later file with the same id is never
    // seen.
    if (a.id == assignment_id) return std::move(a);
  }
  return error("Assignment not found: " + std::string(assignment_id));
}

Result<records::ClassroomMembership> find_membership(const Store& store, std::string_view classroom_id) {
  auto list = store.list_memberships();
  if (!list) return std::move(list).take_error();
  for (auto& m : *list) {
    if (m.classroom_id == classroom_id) return std::move(m);
  }
  return error("Classroom membership not found: " + std::string(classroom_id));
}

ScheduleState schedule_state_now(const records::Assignment& assignment, std::string_view student_name) {
  // One reading serves both calls, so `open` and session_end_at describe the same instant.
  const Timestamp now = now_local();
  const std::optional<std::string> name{std::string(student_name)};
  ScheduleState state;
  state.open = records::is_assignment_open(assignment, now, name);
  if (auto end = records::session_end_at(assignment, now, name)) state.session_end_at = format_rfc3339(*end);
  return state;
}

}  // namespace pw::workflow
