// Shared by this folder's tests: a private application folder, small record builders and file
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "base/fs.h"
#include "base/test_support.h"
#include "json/value.h"
#include "records/assignment.h"
#include "records/classroom.h"
#include "workflow/workspace.h"

namespace pw::workflow::support {

// Every folder of the program inside a fresh private folder for the test, and the workspace on
// them; all of it is removed after.
class TempAppDir : public ::testing::Test {
 protected:
  pw::test::TempHome home;
  const std::filesystem::path root = home.app_dir();
  Workspace workspace{home.paths()};
};

inline records::Classroom classroom(std::string id = "c1", std::string name = "Period 1", std::string join_code = "AB12-CD") {
  records::Classroom c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.join_code = std::move(join_code);
  c.teacher_name = "Ms. Rivera";
  c.created_at = "2024-05-01T08:00:00+02:00";
  c.updated_at = "2024-05-01T08:00:00+02:00";
  return c;
}

inline records::ClassroomMembership membership(std::string classroom_id, std::string classroom_name,
                                               std::string student_name) {
  return records::ClassroomMembership{std::move(classroom_id), std::move(classroom_name), "AB12-CD",
                                      std::move(student_name), "2024-05-01T08:00:00+02:00"};
}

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

// An edit-history entry as the page sends it.
inline json::Value entry(uint64_t t, uint64_t pos, std::string del, std::string ins) {
  return json::Value(json::Object{{"del", std::move(del)}, {"ins", std::move(ins)}, {"pos", pos}, {"t", t}});
}

using pw::test::slurp;

// The names in a folder; none when it is missing.
inline std::set<std::string> file_names(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace pw::workflow::support
