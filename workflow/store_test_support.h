// Shared by the store and lookup tests: a private application data folder per test and small
// record builders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "records/assignment.h"
#include "records/classroom.h"

namespace pw::workflow::support {

// Points PENWRIGHT_EDU_APP_DIR at a fresh private folder for the test, and removes it after.
class TempAppDir : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place. That is why the template is a writable char
  // array and not a string literal.
  void SetUp() override {
    char tmpl[] = "/tmp/pw-workflow-test-XXXXXX";
    // If this assertion fails, SetUp returns before root is set or the variable is exported, and
    // the test body is skipped.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    ::setenv("PENWRIGHT_EDU_APP_DIR", root.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PENWRIGHT_EDU_APP_DIR");
    // The error_code overload keeps teardown from throwing when the folder is already gone or
    // cannot be fully removed.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};

// The teacher and both timestamps are fixed, so records differ only in id, name and join code.
inline records::Classroom classroom(std::string id, std::string name, std::string join_code) {
  records::Classroom c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.join_code = std::move(join_code);
  c.teacher_name = "Ms. Rivera";
  c.created_at = "2024-05-01T08:00:00+02:00";
  c.updated_at = "2024-05-01T08:00:00+02:00";
  return c;
}

// The join code here is always "AB12-CD", whatever the classroom.
inline records::ClassroomMembership membership(std::string classroom_id, std::string classroom_name,
                                               std::string student_name) {
  return records::ClassroomMembership{std::move(classroom_id), std::move(classroom_name), "AB12-CD",
                                      std::move(student_name), "2024-05-01T08:00:00+02:00"};
}

// With no classroom id given, the assignment belongs to no classroom.
inline records::Assignment assignment(std::string id, std::string title, std::string course,
                                      std::optional<std::string> classroom_id = std::nullopt) {
  records::Assignment a;
  a.id = std::move(id);
  a.title = std::move(title);
  a.course = std::move(course);
  a.classroom_id = std::move(classroom_id);
  a.prompt = "Write.";
  a.created_at = "2024-05-01T08:00:00+02:00";
  a.updated_at = "2024-05-01T08:00:00+02:00";
  return a;
}

}  // namespace pw::workflow::support
