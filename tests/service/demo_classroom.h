// A sample classroom for trying the student road by hand against the stand-in teacher service: one
// join code, two assignments with schedules (one open at any hour, one on school-day mornings), one
// of them with a reference document.
#pragma once

#include <string>
#include <string_view>

#include "tests/service/teacher_service.h"

namespace pw::testing {

inline constexpr std::string_view kDemoJoinCode = "DEMO-2026";
inline constexpr std::string_view kDemoOpenAssignmentId = "demo-essay-rain";
inline constexpr std::string_view kDemoMorningAssignmentId = "demo-reading-response";

// The student-config answer for a join code: the classroom and its assignments for the demo code
// (compared as the program sends it: trimmed and upper-cased), no classroom for any other.
std::string demo_student_config(std::string_view join_code);
// The single-assignment answer; an unknown id answers 404.
ScriptedAnswer demo_student_assignment(std::string_view assignment_id);

// Answers the student-config and assignment requests from the sample classroom; every other
// endpoint keeps its default answer.
void install_demo_classroom(TeacherService& service);

}  // namespace pw::testing
