// The teacher's side of an assignment's feedback, as the stand-in teacher service keeps it: per
// assignment the fields the teacher set (rubric, policy, starter text, the student's feedback with
// its inline annotations), merged into every copy of the assignment the stand-in serves, and the
// student's resolutions of annotations, marked in that feedback as the service marks them, and the
// student's latest feedback request on each assignment.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tests/service/teacher_service.h"

namespace pw::json {
class Value;
}

namespace pw::testing {

class FeedbackBook {
 public:
  FeedbackBook();
  ~FeedbackBook();

  // Reads {"assignments": {"ID": {fields of the assignment record...}}, "classroom": {fields of the
  // classroom record...}} ("classroom" optional); replaces what was set.
  Status load_json(std::string_view text);
  // The same from a file, read again whenever it has changed (so a test can play the teacher while
  // the student works); a changed file that cannot be read leaves the fields as they were.
  Status load_file(std::filesystem::path path);
  // The teacher's fields of one assignment (an object of assignment-record fields).
  Status set(std::string assignment_id, const json::Value& fields);
  // Writes the teacher's fields of the assignment with the record's "id" over the record, and marks
  // the annotations the student resolved.
  void apply(json::Value& assignment);
  // Writes the teacher's fields of the classroom (its name, for instance) over the record.
  void apply_classroom(json::Value& classroom);

  // Records that the student resolved the annotation with that key: its key in the teacher's
  // fields, or in the copy the student's program stored (absent offsets there are 0). Fails with
  // "annotation not found" when the assignment's feedback has no such annotation.
  Status resolve(std::string_view assignment_id, std::string_view annotation_key, std::string_view student_name,
                 std::string_view resolved_at);
  // Keeps the student's feedback request; every later copy of the assignment carries it as its
  // "student_feedback_request" (the name trimmed), a new request replacing the last.
  void record_feedback_request(std::string_view assignment_id, std::string_view student_name, std::string_view note,
                               std::string_view requested_at);

 private:
  struct Resolution {
    std::string at;
    std::string by;
  };
  using Fields = std::map<std::string, std::unique_ptr<json::Value>, std::less<>>;

  struct Book {
    Fields assignments;
    std::unique_ptr<json::Value> classroom;
  };
  static Result<Book> parse_fields(std::string_view text);
  void reload_if_changed();  // with the lock held

  std::mutex mutex_;
  Fields fields_;
  std::unique_ptr<json::Value> classroom_;
  // Per assignment, per annotation key; kept apart from the fields so a reloaded file keeps them.
  std::map<std::string, std::map<std::string, Resolution>, std::less<>> resolutions_;
  std::map<std::string, std::unique_ptr<json::Value>, std::less<>> feedback_requests_;
  std::filesystem::path file_;
  std::filesystem::file_time_type file_time_{};
  std::uintmax_t file_size_ = 0;
};

// The key the student's page gives an annotation: "id:" and the trimmed id, or for one without id
// "inline:" followed by its type, original start and end, quote, note and replacement.
std::string annotation_key(const json::Value& annotation);

// Answers the feedback-resolution requests from the book: 200 when the annotation was marked, 400
// for a body without the three texts, 403 for another join code than the class's (when one is
// given), 404 when the assignment has no annotation with that key.
ScriptedAnswer answer_feedback_resolution(FeedbackBook& book, const RecordedRequest& request,
                                          std::optional<std::string> join_code);
// Answers the feedback requests: 200 when kept, 400 for a body without "note" and "student_name".
ScriptedAnswer answer_feedback_request(FeedbackBook& book, const RecordedRequest& request);
void install_feedback(TeacherService& service, std::shared_ptr<FeedbackBook> book,
                      std::optional<std::string> join_code = std::nullopt);

}  // namespace pw::testing
