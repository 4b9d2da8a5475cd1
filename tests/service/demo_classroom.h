// A sample classroom for trying the student road by hand against the stand-in teacher service: one
// join code and three assignments, together showing every feature without a file of one's own: an
// essay the teacher returned with feedback on its first draft (export allowed), a reading response
// with a reference PDF, the essay as linked work and a study browser limited to an allow list, and
// an exam that locks the computer down. All three are open at any hour.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tests/service/access_holds.h"
#include "tests/service/feedback_book.h"
#include "tests/service/teacher_service.h"

namespace pw::testing {

inline constexpr std::string_view kDemoJoinCode = "DEMO-2026";
inline constexpr std::string_view kDemoOpenAssignmentId = "demo-essay-rain";
inline constexpr std::string_view kDemoReadingAssignmentId = "demo-reading-response";
inline constexpr std::string_view kDemoLockedAssignmentId = "demo-locked-exam";

// The student-config answer for a join code: the classroom and its assignments for the demo code
// (compared as the program sends it: trimmed and upper-cased), no classroom for any other. With a
// feedback book, every assignment carries what the teacher set on it there; with access holds,
// what is held for the student who asks.
std::string demo_student_config(std::string_view join_code, FeedbackBook* feedback = nullptr,
                                const AccessHolds* holds = nullptr, std::string_view student_name = {});
// The single-assignment answer; an unknown id answers 404.
ScriptedAnswer demo_student_assignment(std::string_view assignment_id, FeedbackBook* feedback = nullptr,
                                       const AccessHolds* holds = nullptr, std::string_view student_name = {});
// Whether the sample's assignment locks the computer down (its policy requires lockdown).
bool demo_requires_lockdown(std::string_view assignment_id);

// The sample's own teacher side, in the form of a --feedback file: the essay's first draft, its
// rubric and the teacher's feedback on that draft with two inline annotations.
std::string_view demo_teacher_feedback();
// A feedback book holding demo_teacher_feedback().
std::shared_ptr<FeedbackBook> demo_feedback_book();

// Answers the student-config and assignment requests from the sample classroom, the feedback
// requests and resolutions from the feedback book (the sample's own when none is given, so its
// annotations can be resolved), and the access requests from access holds of its own: a lockdown
// violation on the locked exam keeps the student out until POST /test/access/approve. Every other
// endpoint keeps its default answer.
void install_demo_classroom(TeacherService& service, std::shared_ptr<FeedbackBook> feedback = nullptr);

}  // namespace pw::testing
