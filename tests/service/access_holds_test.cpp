/*
 * Tests the holds in two ways. The first is a table of snapshot bodies run through
 * reported_violation. The second walks the demo classroom over HTTP with an httplib client: a
 * violation on the locked exam revokes access for that student only, the student's access request
 * is attached while the hold lasts, a malformed request gets 400, and the approval control lifts
 * both the hold and the request.
 */
#include "tests/service/access_holds.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "json/record.h"
#include "records/service_answers.h"
#include "tests/service/demo_classroom.h"

namespace pw::testing {
namespace {

// The expected reason is already trimmed, matching what reported_violation returns.
TEST(AccessHolds, ALiveSessionReportsAViolationByAFocusEventWithAReason) {
  struct Case {
    const char* what;
    const char* body;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"a violation's focus event",
       R"({"assignment_id":"x","student_name":"Ada","focus_events":[{"t":1,"state":"focused"},)"
       R"({"t":2,"state":"blurred","reason":" Attempted to leave fullscreen. "}]})",
       "Attempted to leave fullscreen."},
      {"the window losing focus",
       R"({"assignment_id":"x","student_name":"Ada","focus_events":[{"t":1,"state":"blurred"}]})", std::nullopt},
      {"a blank reason",
       R"({"assignment_id":"x","student_name":"Ada","focus_events":[{"t":1,"state":"blurred","reason":" "}]})",
       std::nullopt},
      {"no focus events", R"({"assignment_id":"x","student_name":"Ada"})", std::nullopt},
      {"no student", R"({"assignment_id":"x","focus_events":[{"t":1,"state":"blurred","reason":"r"}]})", std::nullopt},
      {"not JSON", "focus_events reason", std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = reported_violation(c.body);
    // ASSERT stops at the first case whose presence differs, so the field checks below only run
    // when a violation was expected and found.
    ASSERT_EQ(v.has_value(), c.reason.has_value()) << c.what;
    if (!v) continue;
    EXPECT_EQ(v->assignment_id, "x") << c.what;
    EXPECT_EQ(v->student_name, "Ada") << c.what;
    EXPECT_EQ(v->reason, *c.reason) << c.what;
  }
}

// A linear search by id that returns null when the config does not list the assignment.
const records::Assignment* find_assignment(const records::StudentConfigResponse& config, std::string_view id) {
  for (const auto& a : config.assignments) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// The demo road as the program walks it: a lockdown violation keeps the student out of the exam,
// the student asks for access, and the teacher's approval lets them back in.
TEST(AccessHolds, TheDemoKeepsTheStudentOutOfTheExamAfterAViolationUntilTheTeacherApproves) {
  TeacherService service;
  install_demo_classroom(service);
  ASSERT_TRUE(service.start());
  httplib::Client client("127.0.0.1", service.port());
  client.set_url_encode(false);  // the queries below are written as the program sends them
  // A failed request or a failed decode returns an empty record, so the checks that follow fail
  // instead of crashing.
  auto config = [&](std::string_view student) {
    auto res = client.Get("/api/edu/student/config?join_code=DEMO-2026&student_name=" + std::string(student));
    EXPECT_TRUE(res && res->status == 200);
    auto answer = json::read_bytes<records::StudentConfigResponse>(res ? res->body : "");
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : records::StudentConfigResponse{};
  };
  auto exam = [&](std::string_view student) {
    auto answer = config(student);
    const records::Assignment* a = find_assignment(answer, kDemoLockedAssignmentId);
    EXPECT_TRUE(a);
    return a ? *a : records::Assignment{};
  };
  auto publish = [&](std::string_view assignment, std::string_view reason) {
    // Built by joining strings, so the assignment id and the reason must not contain quotes or
    // backslashes.
    std::string body =
        R"({"assignment_id":")" + std::string(assignment) +
        R"(","student_name":"Ada Lovelace","focused":false,"focus_events":[{"t":1,"state":"blurred","reason":")" +
        std::string(reason) + R"("}]})";
    auto res = client.Post("/api/edu/live-sessions", body, "application/json");
    ASSERT_TRUE(res);
    // The snapshot's own answer is the service's as ever.
    EXPECT_EQ(res->status, 200);
    // Watching for violations must not change the answer to the snapshot, which stays the
    // endpoint's default.
    EXPECT_EQ(res->body, default_answer(Endpoint::LiveSessions).body);
  };

  // Before any violation, the locked exam is open to the student.
  EXPECT_FALSE(exam("Ada%20Lovelace").access_revoked);
  // A focus event with a reason on an assignment without lockdown is not a lockdown violation.
  publish(kDemoOpenAssignmentId, "Attempted to leave the secure writing window.");
  for (const auto& a : config("Ada%20Lovelace").assignments) EXPECT_FALSE(a.access_revoked) << a.id;

  // The same reason on the lockdown assignment is what creates the hold.
  publish(kDemoLockedAssignmentId, "Attempted to leave the secure writing window.");
  EXPECT_TRUE(exam("Ada%20Lovelace").access_revoked);
  EXPECT_TRUE(exam("%20ada+LOVELACE").access_revoked);  // the same student key
  // Another student is not affected by the hold.
  EXPECT_FALSE(exam("Grace%20Hopper").access_revoked);
  // The hold covers only the locked exam; the student's other assignments stay open.
  EXPECT_FALSE(find_assignment(config("Ada%20Lovelace"), kDemoOpenAssignmentId)->access_revoked);
  auto single =
      client.Get("/api/edu/student/assignments/demo-locked-exam?join_code=DEMO-2026&student_name=Ada%20Lovelace");
  ASSERT_TRUE(single);
  auto one = json::read_bytes<records::StudentAssignmentResponse>(single->body);
  ASSERT_TRUE(one && one->assignment);
  EXPECT_TRUE(one->assignment->access_revoked);

  auto asked = client.Post("/api/edu/assignments/demo-locked-exam/access-requests",
                           R"({"note":"","student_name":" Ada Lovelace "})", "application/json");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 200);
  records::Assignment waiting = exam("Ada%20Lovelace");
  // Asking for access does not lift the hold; it only attaches the request.
  EXPECT_TRUE(waiting.access_revoked);
  ASSERT_TRUE(waiting.student_access_request);
  EXPECT_EQ(waiting.student_access_request->student_name, "Ada Lovelace");
  EXPECT_TRUE(waiting.student_access_request->requested_at);
  EXPECT_FALSE(exam("Grace%20Hopper").student_access_request);
  // A body without student_name gets 400 and is not recorded.
  auto bad = client.Post("/api/edu/assignments/demo-locked-exam/access-requests", R"({"note":""})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);

  auto approved = client.Post("/test/access/approve", "", "application/json");
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 200);
  // One hold existed, so the approval reports 1.
  EXPECT_EQ(approved->body, R"({"approved":1})");
  records::Assignment back = exam("Ada%20Lovelace");
  EXPECT_FALSE(back.access_revoked);
  // Approving also clears the access request the student sent.
  EXPECT_FALSE(back.student_access_request);
  service.stop();
}

}  // namespace
}  // namespace pw::testing
