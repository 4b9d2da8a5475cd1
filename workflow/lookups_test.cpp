/*
 * Tests the store lookups and the schedule snapshot. Assignments and memberships are saved into a
 * temporary folder, and each lookup is checked for exact id matching, first-match order and its
 * not-found text. The schedule state is checked under a fixed UTC zone.
 */
#include "workflow/lookups.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/app_dirs.h"
#include "workflow/store.h"
#include "workflow/test_support.h"

namespace pw::workflow {
namespace {

class Lookups : public support::TempAppDir {};

TEST_F(Lookups, AssignmentIdsMatchExactly) {
  // With no assignments folder at all, the lookup reports not found rather than a listing error.
  EXPECT_EQ(find_local_assignment(workspace.store, "a1").error(), "Assignment not found: a1");  // no folder at all
  ASSERT_TRUE(workspace.store.save_assignment(support::assignment("a1", "Essay", "English")).ok());
  EXPECT_EQ(find_local_assignment(workspace.store, "a1")->title, "Essay");
  EXPECT_EQ(find_local_assignment(workspace.store, "A1").error(), "Assignment not found: A1");
  // Ids are not trimmed: a leading or trailing space is part of the text searched for.
  EXPECT_EQ(find_local_assignment(workspace.store, " a1").error(), "Assignment not found:  a1");
  EXPECT_EQ(find_local_assignment(workspace.store, "a1 ").error(), "Assignment not found: a1 ");
}

TEST_F(Lookups, OfTwoFilesWithOneIdTheFirstTitleWins) {
  const auto dir = *workspace.store.assignments_dir();
  ASSERT_TRUE(create_dirs(dir).ok());
  // Two files of one id, as an older version could leave them: written past the store.
  ASSERT_TRUE(write_file_atomic(dir / "one.pwa", records::serialize_assignment(support::assignment("dup", "Zeta", "x"))).ok());
  ASSERT_TRUE(write_file_atomic(dir / "two.pwa", records::serialize_assignment(support::assignment("dup", "Alpha", "x"))).ok());
  // The list comes back in title order, so "Alpha" is found before "Zeta" whatever the file names.
  EXPECT_EQ(find_local_assignment(workspace.store, "dup")->title, "Alpha");
}

TEST_F(Lookups, MembershipsByClassroomId) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  EXPECT_EQ(find_membership(workspace.store, "c1").error(), "Classroom membership not found: c1");
  ASSERT_TRUE(workspace.store.save_membership(support::membership("c1", "Period 2", "Ana")).ok());
  ASSERT_TRUE(workspace.store.save_membership(support::membership("c1", "Period 1", "Ana Maria")).ok());
  ASSERT_TRUE(workspace.store.save_membership(support::membership("c2", "Art", "Ana")).ok());
  // Both c1 memberships match, and "Period 1" sorts before "Period 2", so its student is returned.
  EXPECT_EQ(find_membership(workspace.store, "c1")->student_name, "Ana Maria");
  EXPECT_EQ(find_membership(workspace.store, "c2")->classroom_name, "Art");
  EXPECT_EQ(find_membership(workspace.store, "C1").error(), "Classroom membership not found: C1");
}

class ScheduleNow : public ::testing::Test {
 protected:
  // Pins the zone so that session_end_at prints with a +00:00 offset.
  test::ScopedTimeZone tz_{"UTC"};
};

TEST_F(ScheduleNow, TemporaryAccessOpensAndEnds) {
  auto a = support::assignment("a1", "Essay", "English");
  EXPECT_EQ(schedule_state_now(a, "Ana"), (ScheduleState{false, std::nullopt}));
  a.temporary_access_until = "2999-01-01T00:00:00Z";
  EXPECT_EQ(schedule_state_now(a, "Ana"), (ScheduleState{true, "2999-01-01T00:00:00+00:00"}));
  a.student_temporary_access_until["ana"] = "2999-06-01T12:30:00+02:00";
  // The per-student entry keyed "ana" matches "  Ana " and overrides the assignment-wide time,
  // printed converted to UTC.
  EXPECT_EQ(schedule_state_now(a, "  Ana "), (ScheduleState{true, "2999-06-01T10:30:00+00:00"}));
  a.access_revoked = true;
  // Revoked access closes the assignment and drops the end time, despite both temporary accesses.
  EXPECT_EQ(schedule_state_now(a, "Ana"), (ScheduleState{false, std::nullopt}));
}

}  // namespace
}  // namespace pw::workflow
