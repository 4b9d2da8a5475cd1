// The teacher service's answers to the student-config and single-assignment requests. Both tolerate
// a service that sends less than everything: in the object form no key is required.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "records/assignment.h"
#include "records/classroom.h"

namespace pw::records {

struct StudentConfigResponse {
  std::optional<Classroom> classroom;
  std::vector<Assignment> assignments;
  std::optional<std::string> canonical_student_name;

  bool operator==(const StudentConfigResponse&) const = default;

  static constexpr std::string_view json_name = "StudentConfigResponse";
  static constexpr auto json_fields() {
    using R = StudentConfigResponse;
    // classroom: absent key is none, but the array form must still carry its element.
    return std::tuple{json::optional("classroom", &R::classroom),
                      json::defaulted("assignments", &R::assignments),
                      json::defaulted("canonical_student_name", &R::canonical_student_name)};
  }
};

struct StudentAssignmentResponse {
  std::optional<Classroom> classroom;
  std::optional<Assignment> assignment;
  std::vector<LinkedAssignmentReference> linked_references;
  bool schedule_open = false;
  std::optional<std::string> session_end_at;  // kept as the text received
  std::optional<std::string> canonical_student_name;

  bool operator==(const StudentAssignmentResponse&) const = default;

  static constexpr std::string_view json_name = "StudentAssignmentResponse";
  static constexpr auto json_fields() {
    using R = StudentAssignmentResponse;
    return std::tuple{json::optional("classroom", &R::classroom),
                      json::optional("assignment", &R::assignment),
                      json::defaulted("linked_references", &R::linked_references),
                      json::defaulted("schedule_open", &R::schedule_open),
                      json::defaulted("session_end_at", &R::session_end_at),
                      json::defaulted("canonical_student_name", &R::canonical_student_name)};
  }
};

// Answers are read from whole bodies as bytes input (json::read_bytes) and never stored.

}  // namespace pw::records
