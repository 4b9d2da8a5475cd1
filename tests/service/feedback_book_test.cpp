/*
 * Tests the feedback book: how an annotation's key is derived from its fields, how loaded feedback
 * shows up in the demo classroom's student answers, which files are refused, and how resolutions
 * and feedback requests made over HTTP reach later answers. Each book must be loaded with
 * load_json or load_file before it is used. The HTTP test hands the same shared book to the
 * service, so what the endpoints record is what the next GET serves. The last test rewrites the
 * file on disk between answers, so the book is read again when the file changes, and resolutions
 * made earlier survive that reread.
 */
#include "tests/service/feedback_book.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "base/fs.h"
#include "base/test_support.h"
#include "json/record.h"
#include "records/service_answers.h"
#include "tests/service/demo_classroom.h"

namespace pw::testing {
namespace {

// Parses a JSON literal for a test. A parse error is recorded as a non-fatal failure, and a
// default value comes back so that the remaining cases still run.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : json::Value();
}

// An id that is not blank after trimming gives "id:" plus the trimmed id. Otherwise the key is
// inline:TYPE:START:END:QUOTE:NOTE:REPLACEMENT. The quote is trimmed, a type other than suggestion
// becomes comment, and original_start and original_end take precedence over start and end. For
// example, the third case uses 2:7 rather than 40:45.
TEST(FeedbackBook, AnnotationKeysAreThePagesKeys) {
  struct Case {
    const char* annotation;
    const char* key;
  } cases[] = {
      {R"({"id":" n1 ","type":"comment","start":3})", "id:n1"},
      {R"({"id":"  ","type":"suggestion","start":4,"end":9,"quote":" rain ","note":"n","replacement":"storm"})",
       "inline:suggestion:4:9:rain:n:storm"},
      {R"({"type":"other","original_start":2,"original_end":7,"start":40,"end":45,"quote":"q"})",
       "inline:comment:2:7:q::"},
      // No end: the start stands in; negative and non-numeric offsets fall back to 0 or the next field.
      {R"({"start":5,"note":"x"})", "inline:comment:5:5::x:"},
      {R"({"original_start":-3,"start":"9","end":2,"note":"x"})", "inline:comment:0:2::x:"},
  };
  // Streaming the annotation text names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(annotation_key(parsed(c.annotation)), c.key) << c.annotation;
}

// One assignment with a rubric and feedback. Its first annotation has an id, so its key is
// "id:n1". The second has no id, so its key from its own fields is
// "inline:suggestion:8:12:roof::tin roof".
constexpr std::string_view kFeedback = R"({"assignments": {"demo-essay-rain": {
  "starter_document": "Rain on the roof.",
  "rubric": [{"id": "rubric:voice", "title": "Voice", "description": "Your own", "points": 4}],
  "student_feedback": {"grade_label": "B+", "teacher_comment": "Lovely.", "rubric_scores": {"rubric:voice": 3},
    "inline_annotations": [
      {"id": "n1", "type": "comment", "start": 0, "end": 4, "quote": "Rain", "note": "Which rain?"},
      {"type": "suggestion", "start": 8, "end": 12, "quote": "roof", "note": "", "replacement": "tin roof"}]}}}})";

// Reading the answers back through the record types checks that they fit the response schema, not
// only that they contain the expected strings.
TEST(FeedbackBook, TheDemoAssignmentsCarryTheTeachersFeedbackAsRecords) {
  FeedbackBook book;
  ASSERT_TRUE(book.load_json(kFeedback));
  // The demo config lists three assignments. Only the one named in the feedback file carries
  // student_feedback; the others are served without it.
  auto config = json::read_bytes<records::StudentConfigResponse>(demo_student_config("DEMO-2026", &book));
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->assignments.size(), 3u);
  const auto& a = config->assignments[0];
  EXPECT_EQ(a.starter_document, "Rain on the roof.");
  ASSERT_EQ(a.rubric.size(), 1u);
  ASSERT_TRUE(a.student_feedback);
  EXPECT_EQ(a.student_feedback->grade_label, "B+");
  ASSERT_EQ(a.student_feedback->inline_annotations.size(), 2u);
  EXPECT_EQ(a.student_feedback->inline_annotations[1].replacement, "tin roof");
  EXPECT_FALSE(config->assignments[1].student_feedback || config->assignments[2].student_feedback);  // the others have none

  // The single-assignment answer has to carry the same feedback as the config list.
  auto single = json::read_bytes<records::StudentAssignmentResponse>(demo_student_assignment("demo-essay-rain", &book).body);
  ASSERT_TRUE(single) << single.error();
  ASSERT_TRUE(single->assignment && single->assignment->student_feedback);
  EXPECT_EQ(single->assignment->student_feedback->inline_annotations[0].note, "Which rain?");
}

// Each of these is refused: malformed JSON, "assignments" given as an array rather than an object,
// and an assignment entry that is not an object.
TEST(FeedbackBook, BadFilesAreRefused) {
  FeedbackBook book;
  EXPECT_FALSE(book.load_json("{"));
  EXPECT_FALSE(book.load_json(R"({"assignments": []})"));
  EXPECT_FALSE(book.load_json(R"({"assignments": {"a": 3}})"));
}

// Runs the service on a local port and drives it over HTTP, the way the student's page does.
TEST(FeedbackBook, AResolutionAndARequestReachEveryLaterCopy) {
  auto book = std::make_shared<FeedbackBook>();
  ASSERT_TRUE(book->load_json(kFeedback));
  TeacherService service;
  // The service shares this book, so a resolution posted below changes the annotations that the
  // later GET returns.
  install_demo_classroom(service, book);
  ASSERT_TRUE(service.start());
  httplib::Client client("127.0.0.1", service.port());
  // Returns the HTTP status, or -1 when no response arrived at all.
  auto post = [&](std::string_view id, std::string body) {
    auto r = client.Post("/api/edu/student/assignments/" + std::string(id) + "/feedback-resolutions", body,
                         "application/json");
    return r ? r->status : -1;
  };
  // The student's program stores the annotation without id with its absent original offsets as 0.
  const std::string inline_key = "inline:suggestion:0:0:roof::tin roof";
  // The padded student name is stored trimmed, as the check on resolved_by further down shows.
  EXPECT_EQ(post("demo-essay-rain", R"({"annotation_key":")" + inline_key +
                                        R"(","join_code":"DEMO-2026","student_name":" Ada Lovelace "})"),
            200);
  // The key of the teacher's own fields names the same annotation.
  EXPECT_EQ(post("demo-essay-rain",
                 R"({"annotation_key":"inline:suggestion:8:12:roof::tin roof","join_code":"DEMO-2026","student_name":" Ada Lovelace "})"),
            200);
  // The annotation exists, but the join code is not the classroom's, so the request is forbidden.
  EXPECT_EQ(post("demo-essay-rain", R"({"annotation_key":"id:n1","join_code":"OTHER-1","student_name":"Ada"})"), 403);
  // An unknown key on a known assignment gives 404. So does a known key on an assignment that has
  // no feedback, in the next check.
  EXPECT_EQ(post("demo-essay-rain", R"({"annotation_key":"id:n9","join_code":"DEMO-2026","student_name":"Ada"})"), 404);
  EXPECT_EQ(post("demo-reading-response", R"({"annotation_key":"id:n1","join_code":"DEMO-2026","student_name":"Ada"})"),
            404);
  // Without join_code and student_name the request is malformed, not forbidden.
  EXPECT_EQ(post("demo-essay-rain", R"({"annotation_key":"id:n1"})"), 400);

  auto asked = client.Post("/api/edu/assignments/demo-essay-rain/feedback-requests",
                           R"({"note":"Paragraph two?","student_name":" Ada Lovelace "})", "application/json");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 200);
  // A note that is not a string is rejected with 400.
  auto refused = client.Post("/api/edu/assignments/demo-essay-rain/feedback-requests", R"({"note":3})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  auto answer = client.Get("/api/edu/student/assignments/demo-essay-rain?join_code=DEMO-2026");
  ASSERT_TRUE(answer);
  auto single = json::read_bytes<records::StudentAssignmentResponse>(answer->body);
  ASSERT_TRUE(single) << single.error();
  const auto& notes = single->assignment->student_feedback->inline_annotations;
  // n1 stays unresolved because its only resolution attempt used the wrong join code.
  EXPECT_FALSE(notes[0].resolved_by_student);
  // Both accepted posts named the second annotation, one by its original offsets and one by its
  // current offsets, and it ends up resolved.
  EXPECT_TRUE(notes[1].resolved_by_student);
  EXPECT_EQ(notes[1].resolved_by, "Ada Lovelace");
  ASSERT_TRUE(notes[1].resolved_at);
  EXPECT_FALSE(notes[1].resolved_at->empty());
  ASSERT_TRUE(single->assignment->student_feedback_request);
  EXPECT_EQ(single->assignment->student_feedback_request->student_name, "Ada Lovelace");
  EXPECT_EQ(single->assignment->student_feedback_request->note, "Paragraph two?");
  ASSERT_TRUE(single->assignment->student_feedback_request->requested_at);
  EXPECT_FALSE(single->assignment->student_feedback_request->requested_at->empty());
  // Stopping the service explicitly keeps its worker threads from outliving the client.
  service.stop();
}

// Works with a real file so that rewriting the file is what triggers the reread.
TEST(FeedbackBook, AChangedFileIsReadAgainAndResolutionsStay) {
  test::TempDir dir;
  const auto file = dir.path() / "feedback.json";
  ASSERT_TRUE(write_file_atomic(file, kFeedback));
  FeedbackBook book;
  ASSERT_TRUE(book.load_file(file));
  // The timestamp is stored as given; the book does not generate it.
  ASSERT_TRUE(book.resolve("demo-essay-rain", "id:n1", "Ada", "2026-12-14T10:00:00+00:00"));

  // The teacher adds a third annotation; a half-written file in between changes nothing.
  ASSERT_TRUE(write_file_atomic(file, std::string(kFeedback.substr(0, 40))));
  // Each call goes through demo_student_assignment, which is where the book notices a changed
  // file.
  auto served = [&] {
    auto answer = json::read_bytes<records::StudentAssignmentResponse>(demo_student_assignment("demo-essay-rain", &book).body);
    EXPECT_TRUE(answer) << answer.error();
    return answer->assignment->student_feedback->inline_annotations;
  };
  // Still the original two annotations after the half-written file.
  EXPECT_EQ(served().size(), 2u);
  std::string more(kFeedback);
  // 11 is the length of "\"tin roof\"}", the text that closes the second annotation. Replacing it
  // appends a third annotation, with id n3, inside the same array.
  more.replace(more.find("\"tin roof\"}"), 11,
               R"("tin roof"}, {"id": "n3", "start": 5, "end": 7, "quote": "on", "note": "Under?"})");
  ASSERT_TRUE(write_file_atomic(file, more));
  auto notes = served();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[2].note, "Under?");
  // The resolution of n1 made before the reread is still attached, because it is tied to the
  // annotation's key rather than to its position.
  EXPECT_TRUE(notes[0].resolved_by_student);
  EXPECT_EQ(notes[0].resolved_by, "Ada");
  EXPECT_FALSE(notes[2].resolved_by_student);
  // An annotation that arrived with the reread can be resolved too.
  EXPECT_TRUE(book.resolve("demo-essay-rain", "id:n3", "Ada", "2026-12-14T10:05:00+00:00"));
}

}  // namespace
}  // namespace pw::testing
