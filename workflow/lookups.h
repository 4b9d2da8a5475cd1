// The lookups every command body shares: a stored assignment by id, the student's membership of a
// classroom, and an assignment's schedule state for a student right now. They read the local store
// and keep nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/assignment.h"
#include "records/classroom.h"
#include "workflow/store.h"

namespace pw::workflow {

// The first stored assignment, in title order, whose id equals the text exactly.
// "Assignment not found: <id>" when none does.
Result<records::Assignment> find_local_assignment(const Store& store, std::string_view assignment_id);

// The first stored membership, in classroom-name order, of the classroom.
// "Classroom membership not found: <id>" when none is.
Result<records::ClassroomMembership> find_membership(const Store& store, std::string_view classroom_id);

struct ScheduleState {
  bool open = false;
  std::optional<std::string> session_end_at;  // RFC 3339, local time with its offset
  bool operator==(const ScheduleState&) const = default;
};

// Reads the local clock once. Never fails.
ScheduleState schedule_state_now(const records::Assignment& assignment, std::string_view student_name);

}  // namespace pw::workflow
