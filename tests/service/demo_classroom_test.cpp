#include "tests/service/demo_classroom.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "json/record.h"
#include "records/service_answers.h"

namespace pw::testing {
namespace {

TEST(DemoClassroom, TheJoinCodeAsTheProgramSendsItFindsTheClassroomAndItsAssignments) {
  auto answer = json::read_bytes<records::StudentConfigResponse>(demo_student_config(" demo-2026 "));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->classroom);
  EXPECT_EQ(answer->classroom->join_code, kDemoJoinCode);
  ASSERT_EQ(answer->assignments.size(), 2u);
  EXPECT_EQ(answer->assignments[0].id, kDemoOpenAssignmentId);
  EXPECT_EQ(answer->assignments[0].windows.size(), 2u);
  EXPECT_EQ(answer->assignments[0].reference_documents.size(), 0u);
  ASSERT_EQ(answer->assignments[1].reference_documents.size(), 1u);
  EXPECT_EQ(answer->assignments[1].reference_documents[0].mime_type, "application/pdf");
  EXPECT_EQ(answer->assignments[1].classroom_id, answer->classroom->id);
}

TEST(DemoClassroom, AnyOtherCodeFindsNoClassroom) {
  auto answer = json::read_bytes<records::StudentConfigResponse>(demo_student_config("NOPE-1"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->classroom);
}

TEST(DemoClassroom, AssignmentAnswers) {
  auto open = demo_student_assignment(kDemoOpenAssignmentId);
  ASSERT_EQ(open.status, 200);
  auto answer = json::read_bytes<records::StudentAssignmentResponse>(open.body);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->assignment);
  EXPECT_TRUE(answer->schedule_open);
  EXPECT_EQ(demo_student_assignment("unknown").status, 404);
}

TEST(DemoClassroom, TheServiceAnswersFromIt) {
  TeacherService service;
  install_demo_classroom(service);
  ASSERT_TRUE(service.start());
  httplib::Client client("127.0.0.1", service.port());
  auto config = client.Get("/api/edu/student/config?join_code=DEMO-2026&student_name=Ada+Lovelace&joining=1");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  EXPECT_NE(config->body.find("Demo English 10"), std::string::npos);
  auto missing = client.Get("/api/edu/student/assignments/nope?join_code=DEMO-2026");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  service.stop();
}

}  // namespace
}  // namespace pw::testing
