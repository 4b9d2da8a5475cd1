/*
 * Tests the teacher-service client against a local TeacherService that each fixture test starts in
 * SetUp. A test scripts an answer for an Endpoint, calls one client function and then reads the
 * service's request log to check the method, target, headers and body that went out, or the error
 * text that came back. The fixture's only_request and expect_post hold the checks shared by every
 * request. The operations() table runs the status-failure checks over eight calls. The
 * TeacherClientNetwork tests use no service at all, only a closed port or a malformed origin.
 */
#include "service/teacher_client.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/service/teacher_service.h"

namespace pw::service {
namespace {

using testing::Endpoint;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TeacherService;

// Compared as whole vectors, so an extra header, a missing one or a different order fails the
// test.
const std::vector<std::string> kGetHeaders = {"accept", "host"};
const std::vector<std::string> kPostHeaders = {"accept", "content-length", "content-type", "host"};

class TeacherClient : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test when the service cannot start, so no test body runs against a
  // dead port.
  void SetUp() override { ASSERT_TRUE(service.start().ok()); }
  // Only the origin is set, so every fixture call uses the default kServiceTimeout.
  ServiceTarget target() const { return ServiceTarget{service.origin()}; }
  // Also fails the test when more than one request was logged, for example when a call retried or
  // sent two requests.
  RecordedRequest only_request() {
    auto log = service.requests();
    EXPECT_EQ(log.size(), 1u);
    // An empty log yields a blank RecordedRequest, so the checks that follow fail with readable
    // values instead of reading front() of an empty vector.
    return log.empty() ? RecordedRequest{} : log.front();
  }
  void expect_post(const RecordedRequest& r, const std::string& path, const std::string& body) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, path);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header_names(), kPostHeaders);
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The length is the body's byte count: {"join_code":"AB12","student_name":"Ana"} is 41 bytes,
    // so the header must read "41".
    EXPECT_EQ(r.header("content-length"), std::to_string(body.size()));
    // The host header must carry the loopback address and the port the service listens on.
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(service.port()));
  }
  TeacherService service;
};

TEST_F(TeacherClient, StudentConfigSendsTheQueryAndReadsTheAnswer) {
  service.script(Endpoint::StudentConfig,
                 {200, R"({"classroom":null,"assignments":[],"canonical_student_name":"Ana María"})"});
  // The name's leading blanks and trailing tab are trimmed before encoding; the blank becomes "+"
  // and the UTF-8 bytes of "í" become %C3%AD.
  auto answer = fetch_student_config(target(), "AB12-CD", std::string_view("  Ana María \t"), false);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->canonical_student_name, "Ana María");
  auto r = only_request();
  EXPECT_EQ(r.method, "GET");
  // join_code always comes before student_name in the query.
  EXPECT_EQ(r.target, "/api/edu/student/config?join_code=AB12-CD&student_name=Ana+Mar%C3%ADa");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header_names(), kGetHeaders);
  EXPECT_EQ(r.header("accept"), "*/*");
}

TEST_F(TeacherClient, JoiningAddsTheFlagAndBlankNamesAreLeftOut) {
  // "X Y&Z" encodes as X+Y%26Z so the "&" cannot split the query, and U+3000 counts as a blank, so
  // the name is dropped and joining=1 comes last.
  ASSERT_TRUE(fetch_student_config(target(), "X Y&Z", std::string_view(" \u3000 "), true).ok());
  // A missing name adds no parameter, and joining=false adds nothing at all.
  ASSERT_TRUE(fetch_student_config(target(), "Q", std::nullopt, false).ok());
  auto log = service.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/api/edu/student/config?join_code=X+Y%26Z&joining=1");
  EXPECT_EQ(log[1].target, "/api/edu/student/config?join_code=Q");
}

TEST_F(TeacherClient, StudentAssignmentEncodesTheIdAsOneSegment) {
  service.script(Endpoint::StudentAssignment, {200, R"({"schedule_open":true,"session_end_at":"2024-05-01T10:00:00+02:00"})"});
  // Each reserved character of the id is escaped: "/" as %2F, "?" as %3F, "#" as %23 and "%" as
  // %25, and the service decodes the same id back.
  auto answer = fetch_student_assignment(target(), "unit/1?#%", "AB12", std::string_view("Ana"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer->schedule_open);
  EXPECT_EQ(answer->session_end_at, "2024-05-01T10:00:00+02:00");
  auto r = only_request();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/edu/student/assignments/unit%2F1%3F%23%25?join_code=AB12&student_name=Ana");
  EXPECT_EQ(r.endpoint, Endpoint::StudentAssignment);
  EXPECT_EQ(r.assignment_id, "unit/1?#%");
  EXPECT_EQ(r.header_names(), kGetHeaders);
}

TEST_F(TeacherClient, DotSegmentsStayOneSegment) {
  ASSERT_TRUE(log_assignment_open(target(), "..", "J", "Ana").ok());
  auto r = only_request();
  // Escaping the dots keeps ".." as a literal segment, so URL dot-segment removal cannot turn it
  // into a step to the parent path.
  EXPECT_EQ(r.target, "/api/edu/student/assignments/%2E%2E/open");
  EXPECT_EQ(r.assignment_id, "..");
}

// The open and close logs trim the name and the access request does not, a missing note is sent as
// "", and each body's keys come out in sorted order.
TEST_F(TeacherClient, EveryPostSendsItsPathAndCompactBody) {
  struct Case {
    std::string name;
    std::function<Status(const ServiceTarget&)> call;
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"open log", [](const ServiceTarget& t) { return log_assignment_open(t, "a1", "AB12", "  Ana  "); },
       "/api/edu/student/assignments/a1/open", R"({"join_code":"AB12","student_name":"Ana"})"},
      {"close log", [](const ServiceTarget& t) { return log_assignment_close(t, "a 1", "AB12", "Ana"); },
       "/api/edu/student/assignments/a%201/close", R"({"join_code":"AB12","student_name":"Ana"})"},
      {"access request",
       [](const ServiceTarget& t) { return send_access_request(t, "a1", " Ana ", std::nullopt); },
       "/api/edu/assignments/a1/access-requests", R"({"note":"","student_name":" Ana "})"},
      {"feedback request",
       [](const ServiceTarget& t) {
         return send_feedback_request(t, "a1", "Ana", std::string_view("Please \"look\"\n"));
       },
       "/api/edu/assignments/a1/feedback-requests", R"({"note":"Please \"look\"\n","student_name":"Ana"})"},
      {"feedback resolution",
       [](const ServiceTarget& t) { return send_feedback_resolution(t, "a1", "AB12", "Ana", "id:n-1"); },
       "/api/edu/student/assignments/a1/feedback-resolutions",
       R"({"annotation_key":"id:n-1","join_code":"AB12","student_name":"Ana"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log between cases lets only_request see just this case's request.
    service.clear_requests();
    auto st = c.call(target());
    ASSERT_TRUE(st.ok()) << st.error();
    expect_post(only_request(), c.path, c.body);
  }
}

TEST_F(TeacherClient, BlankNamesMakeOpenAndCloseLogsSucceedWithoutARequest) {
  // Tab and U+00A0 both count as blanks, so the name trims to empty and nothing is sent.
  EXPECT_TRUE(log_assignment_open(target(), "a1", "AB12", " \t\u00a0").ok());
  EXPECT_TRUE(log_assignment_close(target(), "a1", "AB12", "").ok());
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(TeacherClient, SuccessfulPostsIgnoreTheirAnswerBody) {
  // A 2xx answer counts as success without decoding its body, so the non-JSON body does not
  // matter.
  service.script(Endpoint::AccessRequests, {204, "not json at all"});
  EXPECT_TRUE(send_access_request(target(), "a1", "Ana", std::nullopt).ok());
}

// Each operation under a name, called against a target.
struct Operation {
  std::string name;
  Endpoint endpoint;
  std::function<std::optional<std::string>(const ServiceTarget&)> call;  // error text, none on success
  // The text expected before the status in the error, such as "access request failed: ".
  std::string prefix;
};

// Turns a Result or a Status into the same optional error text, so calls with different return
// types fit one table.
template <class R>
std::optional<std::string> error_of(const R& r) {
  return r.ok() ? std::nullopt : std::optional<std::string>(r.error());
}

// One entry per student-facing call except the two publish calls; config appears twice so that
// both values of the joining flag are covered.
std::vector<Operation> operations() {
  return {
      {"config", Endpoint::StudentConfig,
       [](const ServiceTarget& t) { return error_of(fetch_student_config(t, "AB12", std::nullopt, false)); },
       "student config request failed: "},
      {"config joining", Endpoint::StudentConfig,
       [](const ServiceTarget& t) { return error_of(fetch_student_config(t, "AB12", std::nullopt, true)); },
       "student config request failed: "},
      {"assignment", Endpoint::StudentAssignment,
       [](const ServiceTarget& t) {
         return error_of(fetch_student_assignment(t, "a1", "AB12", std::nullopt));
       },
       "student assignment request failed: "},
      {"open", Endpoint::AssignmentOpen,
       [](const ServiceTarget& t) { return error_of(log_assignment_open(t, "a1", "AB12", "Ana")); },
       "student assignment open log failed: "},
      {"close", Endpoint::AssignmentClose,
       [](const ServiceTarget& t) { return error_of(log_assignment_close(t, "a1", "AB12", "Ana")); },
       "student assignment close log failed: "},
      {"access", Endpoint::AccessRequests,
       [](const ServiceTarget& t) { return error_of(send_access_request(t, "a1", "Ana", std::nullopt)); },
       "access request failed: "},
      {"feedback", Endpoint::FeedbackRequests,
       [](const ServiceTarget& t) { return error_of(send_feedback_request(t, "a1", "Ana", std::nullopt)); },
       "feedback request failed: "},
      {"resolution", Endpoint::FeedbackResolutions,
       [](const ServiceTarget& t) {
         return error_of(send_feedback_resolution(t, "a1", "AB12", "Ana", "id:1"));
       },
       "feedback resolution failed: "},
  };
}

TEST_F(TeacherClient, StatusFailuresCarryTheEndpointPrefixAndTheStandardReason) {
  // 409 fails here like any other code, and a 3xx is reported rather than taken as success; 599
  // has no standard reason, so its text reads "<unknown status code>".
  const std::pair<int, std::string> statuses[] = {
      {503, "503 Service Unavailable"}, {404, "404 Not Found"}, {403, "403 Forbidden"},
      {409, "409 Conflict"},            {500, "500 Internal Server Error"}, {301, "301 Moved Permanently"},
      {418, "418 I'm a teapot"},         {599, "599 <unknown status code>"},
  };
  for (const auto& op : operations()) {
    for (const auto& [status, text] : statuses) {
      SCOPED_TRACE(op.name + " " + text);
      // The server's own reason phrase and body must not leak into the text.
      service.script(op.endpoint, {status, R"({"error":"custom server text"})"});
      // Each pass scripts the endpoint again, so the status from the previous pass cannot leak
      // into this one.
      auto err = op.call(target());
      ASSERT_TRUE(err.has_value());
      // The expected text is the prefix, the number and the standard reason, for example "access
      // request failed: 503 Service Unavailable".
      EXPECT_EQ(*err, op.prefix + text);
    }
  }
}

TEST_F(TeacherClient, AnswersThatAreNotTheRecordFailToDecode) {
  // The bodies are empty, not JSON, an array, an object with a field of the wrong type, and a
  // classroom object without its fields.
  const std::string bodies[] = {"", "not json", "[1,2]", R"({"assignments":5})", R"({"classroom":{}})"};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    service.script(Endpoint::StudentConfig, {200, body});
    // The assignment endpoint gets a wrong-typed schedule_open in place of {"assignments":5}, so
    // both records see a field they do have with the wrong type.
    service.script(Endpoint::StudentAssignment, {200, body == R"({"assignments":5})" ? R"({"schedule_open":"yes"})" : body});
    auto config = fetch_student_config(target(), "AB12", std::nullopt, false);
    ASSERT_FALSE(config.ok());
    // Every decoding failure gives the same text, with no endpoint prefix and no parser detail.
    EXPECT_EQ(config.error(), "error decoding response body");
    auto assignment = fetch_student_assignment(target(), "a1", "AB12", std::nullopt);
    ASSERT_FALSE(assignment.ok());
    EXPECT_EQ(assignment.error(), "error decoding response body");
  }
}

TEST(TeacherClientNetwork, ClosedPortIsANetworkErrorNamingTheUrl) {
  testing::ClosedPort closed;
  // Nothing listens on the closed port, so every call fails at the connection step and never gets
  // a status.
  ServiceTarget t{closed.origin()};
  const std::string o = closed.origin();
  struct Case {
    std::optional<std::string> err;
    std::string url;
  };
  const Case cases[] = {
      {error_of(fetch_student_config(t, "AB 12", std::string_view("Ana"), true)),
       o + "/api/edu/student/config?join_code=AB+12&student_name=Ana&joining=1"},
      {error_of(fetch_student_assignment(t, "a/1", "AB12", std::nullopt)),
       o + "/api/edu/student/assignments/a%2F1?join_code=AB12"},
      {error_of(log_assignment_close(t, "a1", "AB12", "Ana")), o + "/api/edu/student/assignments/a1/close"},
      {error_of(send_feedback_request(t, "a1", "Ana", std::nullopt)),
       o + "/api/edu/assignments/a1/feedback-requests"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.err.has_value());
    EXPECT_EQ(*c.err, "network error: error sending request for url (" + c.url + ")");
  }
}

TEST(TeacherClientNetwork, MalformedOriginIsANetworkError) {
  // The origin is used as given: "not a url" is joined to the path unchanged and appears that way
  // in the error.
  ServiceTarget t{"not a url"};
  auto err = send_access_request(t, "a1", "Ana", std::nullopt);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), "network error: error sending request for url (not a url/api/edu/assignments/a1/access-requests)");
  ServiceTarget file{"file:///etc"};
  // A file: origin also fails as a network error with the same shape of message; nothing is read
  // from disk.
  auto refused = fetch_student_config(file, "AB12", std::nullopt, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "network error: error sending request for url (file:///etc/api/edu/student/config?join_code=AB12)");
}

TEST_F(TeacherClient, AnAnswerLaterThanTheTimeOutIsANetworkError) {
  // A short time-out stands in for the ten seconds; the answer comes far later.
  service.script(Endpoint::StudentConfig, {200, "{}", "application/json", std::chrono::seconds(30)});
  // The second field replaces the default time-out for this target only.
  ServiceTarget t{service.origin(), std::chrono::milliseconds(300)};
  auto answer = fetch_student_config(t, "AB12", std::nullopt, false);
  ASSERT_FALSE(answer.ok());
  // Running out of time gives the same text as a refused connection, so the message cannot tell
  // the two apart.
  EXPECT_EQ(answer.error(), "network error: error sending request for url (" + service.origin() +
                                "/api/edu/student/config?join_code=AB12)");
  service.stop();  // ends the scripted delay
}

}  // namespace
}  // namespace pw::service
