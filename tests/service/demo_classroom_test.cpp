#include "tests/service/demo_classroom.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "json/record.h"
#include "records/service_answers.h"

namespace pw::testing {
namespace {

TEST(DemoClassroom, TheJoinCodeAsTheProgramSendsItFindsTheClassroomAndItsAssignments) {
  // The code is sent padded and lower-cased; it is found only because the comparison trims and
  // upper-cases it, and the answer still carries the canonical kDemoJoinCode.
  auto answer = json::read_bytes<records::StudentConfigResponse>(demo_student_config(" demo-2026 "));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->classroom);
  EXPECT_EQ(answer->classroom->join_code, kDemoJoinCode);
  ASSERT_EQ(answer->assignments.size(), 3u);
  for (const auto& a : answer->assignments) {
    EXPECT_EQ(a.classroom_id, answer->classroom->id) << a.id;
    // Every assignment must belong to the classroom returned alongside it and carry exactly two
    // windows.
    EXPECT_EQ(a.windows.size(), 2u) << a.id;
  }
}

// Every feature has a place in the sample, so a newcomer sees each one without writing a file.
TEST(DemoClassroom, TogetherTheAssignmentsShowEveryFeature) {
  // The sample's own feedback book is passed so that the essay carries the returned draft and its
  // annotations.
  auto answer = json::read_bytes<records::StudentConfigResponse>(demo_student_config(kDemoJoinCode, demo_feedback_book().get()));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->assignments.size(), 3u);
  // These checks rely on the answer's order: essay, reading, exam.
  const records::Assignment& essay = answer->assignments[0];
  const records::Assignment& reading = answer->assignments[1];
  const records::Assignment& exam = answer->assignments[2];

  EXPECT_EQ(essay.id, kDemoOpenAssignmentId);
  EXPECT_EQ(essay.title, "Essay: the sound of rain");
  EXPECT_TRUE(essay.policy.export_allowed);
  EXPECT_TRUE(essay.policy.show_rubric_to_student);
  EXPECT_FALSE(essay.policy.require_lockdown);
  EXPECT_FALSE(essay.browser_policy.browser_enabled);
  EXPECT_EQ(essay.rubric.size(), 2u);
  ASSERT_TRUE(essay.student_feedback);
  EXPECT_TRUE(essay.student_feedback->returned_for_revision);
  ASSERT_EQ(essay.student_feedback->inline_annotations.size(), 2u);
  // Each annotation quotes the draft it was written on, once.
  for (const auto& note : essay.student_feedback->inline_annotations) {
    // A second search starting one past the first hit must fail, so each quote occurs exactly once
    // in the starter text.
    const size_t at = essay.starter_document.find(note.quote);
    ASSERT_NE(at, std::string::npos) << note.quote;
    EXPECT_EQ(essay.starter_document.find(note.quote, at + 1), std::string::npos) << note.quote;
  }

  EXPECT_EQ(reading.id, kDemoReadingAssignmentId);
  EXPECT_EQ(reading.title, "Reading response");
  ASSERT_EQ(reading.reference_documents.size(), 1u);
  EXPECT_EQ(reading.reference_documents[0].mime_type, "application/pdf");
  // Exactly one link, and it is the essay's id.
  EXPECT_EQ(reading.linked_assignment_ids, std::vector<std::string>{std::string(kDemoOpenAssignmentId)});
  EXPECT_TRUE(reading.browser_policy.browser_enabled);
  // "whitelist" is the mode text as sent; it comes with a non-empty domain list and home URL.
  EXPECT_EQ(reading.browser_policy.mode, "whitelist");
  EXPECT_FALSE(reading.browser_policy.allowed_domains.empty());
  EXPECT_FALSE(reading.browser_policy.home_url.empty());
  EXPECT_FALSE(reading.student_feedback);

  EXPECT_EQ(exam.id, kDemoLockedAssignmentId);
  EXPECT_EQ(exam.title, "Locked exam (takes over the screen)");
  EXPECT_TRUE(exam.policy.require_lockdown);
  // Only the exam requires lockdown.
  EXPECT_FALSE(essay.policy.require_lockdown || reading.policy.require_lockdown);
}

TEST(DemoClassroom, AnyOtherCodeFindsNoClassroom) {
  // An unknown code still yields a well-formed answer; only its classroom is absent, not an error.
  auto answer = json::read_bytes<records::StudentConfigResponse>(demo_student_config("NOPE-1"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->classroom);
}

TEST(DemoClassroom, AssignmentAnswers) {
  for (std::string_view id : {kDemoOpenAssignmentId, kDemoReadingAssignmentId, kDemoLockedAssignmentId}) {
    auto got = demo_student_assignment(id);
    ASSERT_EQ(got.status, 200) << id;
    auto answer = json::read_bytes<records::StudentAssignmentResponse>(got.body);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->assignment) << id;
    EXPECT_EQ(answer->assignment->id, id);
    EXPECT_TRUE(answer->schedule_open) << id;
  }
  // Any id outside the three answers 404.
  EXPECT_EQ(demo_student_assignment("unknown").status, 404);
}

TEST(DemoClassroom, TheServiceAnswersFromIt) {
  TeacherService service;
  install_demo_classroom(service);
  ASSERT_TRUE(service.start());
  httplib::Client client("127.0.0.1", service.port());
  // The space in the student name is encoded as "+" in the query.
  auto config = client.Get("/api/edu/student/config?join_code=DEMO-2026&student_name=Ada+Lovelace&joining=1");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  // "Demo English 10" is looked for as plain text in the body.
  EXPECT_NE(config->body.find("Demo English 10"), std::string::npos);
  // Even with a valid join code, an unknown assignment id answers 404.
  auto missing = client.Get("/api/edu/student/assignments/nope?join_code=DEMO-2026");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  service.stop();
}

TEST(DemoClassroom, WithoutAFileTheSampleFeedbackIsServedAndItsAnnotationsResolve) {
  TeacherService service;
  // No book is given, so the service uses the sample's own, whose annotations can be resolved.
  install_demo_classroom(service);
  ASSERT_TRUE(service.start());
  httplib::Client client("127.0.0.1", service.port());
  const std::string path = "/api/edu/student/assignments/" + std::string(kDemoOpenAssignmentId) + "?join_code=DEMO-2026";
  auto before = client.Get(path);
  ASSERT_TRUE(before);
  EXPECT_NE(before->body.find("\"grade_label\":\"Draft 1\""), std::string::npos);
  // Before any resolution, no annotation in the served essay is marked.
  EXPECT_EQ(before->body.find("resolved_by_student\":true"), std::string::npos);

  // The key has annotation_key's form for an annotation with an id: "id:" followed by the trimmed
  // id.
  auto resolved = client.Post("/api/edu/student/assignments/" + std::string(kDemoOpenAssignmentId) + "/feedback-resolutions",
                              R"({"annotation_key":"id:demo-note-grey","join_code":"DEMO-2026","student_name":"Ada Lovelace"})",
                              "application/json");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->status, 200) << resolved->body;
  auto after = client.Get(path);
  ASSERT_TRUE(after);
  // The mark appears because every served copy is passed through the book, which marks resolved
  // annotations.
  EXPECT_NE(after->body.find("resolved_by_student\":true"), std::string::npos);
  service.stop();
}

TEST(DemoClassroom, AFeedbackFileTakesThePlaceOfTheSampleFeedback) {
  auto book = std::make_shared<FeedbackBook>();
  // This book names only the essay and sets only its grade label.
  ASSERT_TRUE(book->load_json(R"({"assignments": {"demo-essay-rain": {"student_feedback": {"grade_label": "A"}}}})"));
  auto answer = json::read_bytes<records::StudentAssignmentResponse>(demo_student_assignment(kDemoOpenAssignmentId, book.get()).body);
  ASSERT_TRUE(answer && answer->assignment);
  ASSERT_TRUE(answer->assignment->student_feedback);
  EXPECT_EQ(answer->assignment->student_feedback->grade_label, "A");
  // Fields are written over the record at the top level, so the file's student_feedback replaces
  // the sample's whole, annotations included, while fields the file leaves out, such as policy,
  // keep the sample's values.
  EXPECT_TRUE(answer->assignment->student_feedback->inline_annotations.empty());
  EXPECT_TRUE(answer->assignment->policy.export_allowed);  // the sample's own field stays
}

TEST(DemoClassroom, AFeedbackFileNamesTheClassroom) {
  auto book = std::make_shared<FeedbackBook>();
  ASSERT_TRUE(book->load_json(R"({"assignments": {}, "classroom": {"name": "Room 12"}})"));
  auto config = json::read_bytes<records::StudentConfigResponse>(demo_student_config(kDemoJoinCode, book.get()));
  ASSERT_TRUE(config && config->classroom);
  EXPECT_EQ(config->classroom->name, "Room 12");
  EXPECT_EQ(config->classroom->join_code, kDemoJoinCode);  // the sample's own field stays
  auto single = json::read_bytes<records::StudentAssignmentResponse>(demo_student_assignment(kDemoOpenAssignmentId, book.get()).body);
  ASSERT_TRUE(single && single->classroom);
  EXPECT_EQ(single->classroom->name, "Room 12");
  // "classroom" must be an object; a string makes the load fail.
  EXPECT_FALSE(book->load_json(R"({"assignments": {}, "classroom": "Room 12"})"));
}

}  // namespace
}  // namespace pw::testing
