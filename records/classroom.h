// A teacher's classroom as the teacher service describes it, and the student's own record of having
// joined one.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace pw::records {

struct Classroom {
  std::string id;
  std::string name;
  std::string join_code;
  std::string teacher_name;
  std::vector<std::string> students;
  std::vector<std::string> removed_students;
  // Ordered by key, byte for byte; a key given twice keeps the later value.
  std::map<std::string, std::string> student_aliases;
  std::string created_at;  // as the service gives it; never interpreted
  std::string updated_at;

  bool operator==(const Classroom&) const = default;

  static constexpr std::string_view json_name = "Classroom";
  static constexpr auto json_fields() {
    using C = Classroom;
    return std::tuple{json::required("id", &C::id),
                      json::required("name", &C::name),
                      json::required("join_code", &C::join_code),
                      json::required("teacher_name", &C::teacher_name),
                      json::defaulted("students", &C::students),
                      json::defaulted("removed_students", &C::removed_students),
                      json::defaulted("student_aliases", &C::student_aliases),
                      json::required("created_at", &C::created_at),
                      json::required("updated_at", &C::updated_at)};
  }
};

struct ClassroomMembership {
  std::string classroom_id;
  std::string classroom_name;
  std::string join_code;
  std::string student_name;
  std::string joined_at;  // local RFC 3339 stamp made when joining; held as text

  bool operator==(const ClassroomMembership&) const = default;

  static constexpr std::string_view json_name = "ClassroomMembership";
  static constexpr auto json_fields() {
    using M = ClassroomMembership;
    return std::tuple{json::required("classroom_id", &M::classroom_id),
                      json::required("classroom_name", &M::classroom_name),
                      json::required("join_code", &M::join_code),
                      json::required("student_name", &M::student_name),
                      json::required("joined_at", &M::joined_at)};
  }
};

// ".pwc" file content (indented).
std::string serialize_classroom_file(const Classroom& c);
// Membership file content (indented); the web-application form is json::to_compact.
std::string serialize_classroom_membership_file(const ClassroomMembership& m);

// Stored files' text. Classrooms in service answers are read as bytes (json::read_bytes);
// memberships exist only as local files.
Result<Classroom> read_classroom_text(std::string_view text);
Result<ClassroomMembership> read_classroom_membership_text(std::string_view text);

}  // namespace pw::records
