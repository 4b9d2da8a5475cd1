// A sample classroom for trying the student road by hand against the stand-in teacher service: one
// join code, two assignments with schedules (one open at any hour, one on school-day mornings), one
// of them with a reference document.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tests/service/feedback_book.h"
#include "tests/service/teacher_service.h"

namespace pw::testing {

inline constexpr std::string_view kDemoJoinCode = "DEMO-2026";
inline constexpr std::string_view kDemoOpenAssignmentId = "demo-essay-rain";
inline constexpr std::string_view kDemoMorningAssignmentId = "demo-reading-response";

// The student-config answer for a join code: the classroom and its assignments for the demo code
// (compared as the program sends it: trimmed and upper-cased), no classroom for any other. With a
// feedback book, every assignment carries what the teacher set on it there.
std::string demo_student_config(std::string_view join_code, FeedbackBook* feedback = nullptr);
// The single-assignment answer; an unknown id answers 404.
ScriptedAnswer demo_student_assignment(std::string_view assignment_id, FeedbackBook* feedback = nullptr);

// Answers the student-config and assignment requests from the sample classroom; every other
// endpoint keeps its default answer. With a feedback book, the assignments carry its feedback and
// the student's resolutions of annotations are recorded in it.
void install_demo_classroom(TeacherService& service, std::shared_ptr<FeedbackBook> feedback = nullptr);

}  // namespace pw::testing
