#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "documents/live_session.h"
#include "json/record.h"
#include "tests/service/teacher_service.h"
#include "service/teacher_client.h"

namespace pw::service {
namespace {

using documents::LiveSessionPublishAck;
using documents::LiveStudentSession;
using testing::Endpoint;
using testing::TeacherService;

LiveStudentSession sample_session() {
  LiveStudentSession s;
  s.id = "Ana:a1";
  s.assignment_id = "a1";
  s.assignment_title = "Essay";
  s.course = "English";
  s.student_name = "Ana";
  s.current_text = "Hello";
  s.document_history_tail = {json::Value(json::Object{{"t", json::Value(5)}, {"pos", json::Value(0)},
                                                      {"del", json::Value("")}, {"ins", json::Value("Hello")}})};
  s.history_base_count = 3;
  s.last_activity_at = "2024-05-01T08:00:00+02:00";
  s.replay_session_id = "replay:Ana:a1";
  s.updated_at = "2024-05-01T08:00:01+02:00";
  return s;
}

class Publishing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.start().ok()); }
  TeacherService service;
};

TEST_F(Publishing, PostsTheSnapshotCompactAndReadsTheAcknowledgement) {
  service.script(Endpoint::LiveSessions,
                 {200, R"({"accepted_history_count":4,"latest_history_t":5,"needs_checkpoint":false,"used_checkpoint":true})"});
  const LiveStudentSession s = sample_session();
  auto ack = publish_live_session(ServiceTarget{"  " + service.origin() + "//\t"}, s);
  ASSERT_TRUE(ack.ok()) << ack.error();
  EXPECT_EQ(*ack, (LiveSessionPublishAck{4, 5, false, true}));
  auto log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/edu/live-sessions");
  EXPECT_EQ(log[0].body, json::to_compact(s));
  EXPECT_EQ(log[0].header_names(), (std::vector<std::string>{"accept", "content-length", "content-type", "host"}));
  EXPECT_EQ(log[0].header("content-type"), "application/json");
}

// A snapshot read with its history held as spans of the request goes out from those spans: the
// same bytes and headers as the copied body, here over many reads of curl's upload buffer.
TEST_F(Publishing, HeldHistoryGoesOutByteForByte) {
  LiveStudentSession s = sample_session();
  s.current_text = std::string(300000, 'x') + "\"quoted\"\n";
  for (uint64_t i = 0; i < 20000; ++i)
    s.document_history.as_array().push_back(json::Value(json::Object{{"t", json::Value(i)}, {"pos", json::Value(i * 3)},
                                                          {"del", json::Value("")}, {"ins", json::Value("a")}}));
  const std::string text = json::to_compact(s);
  auto held = json::read_json_holding<LiveStudentSession>(json::share_text(text), json::Input::Text);
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_TRUE(held->document_history.held_text().has_value());

  service.script(Endpoint::LiveSessions, {200, R"({"accepted_history_count":20000})"});
  ASSERT_TRUE(publish_live_session(ServiceTarget{service.origin()}, *held).ok());
  auto log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body.size(), text.size());
  EXPECT_TRUE(log[0].body == text);
  EXPECT_EQ(log[0].header_names(), (std::vector<std::string>{"accept", "content-length", "content-type", "host"}));
  EXPECT_EQ(log[0].header("content-length"), std::to_string(text.size()));
}

TEST_F(Publishing, AcknowledgementsFromEveryKindOfAnswer) {
  struct Case {
    int status;
    std::string body;
    LiveSessionPublishAck ack;
  };
  const Case cases[] = {
      {409, "", {0, 0, true, false}},
      {409, "conflict", {0, 0, true, false}},
      {409, "{}", {0, 0, false, false}},
      {409, R"({"accepted_history_count":2,"latest_history_t":9,"needs_checkpoint":true})", {2, 9, true, false}},
      {201, "not json", {0, 0, false, false}},
      {200, "", {0, 0, false, false}},
      {202, R"({"needs_checkpoint":true})", {0, 0, true, false}},
      {204, R"({"needs_checkpoint":true})", {0, 0, false, false}},  // a 204 carries no body
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    service.script(Endpoint::LiveSessions, {c.status, c.body});
    auto ack = publish_live_session(ServiceTarget{service.origin()}, sample_session());
    ASSERT_TRUE(ack.ok()) << ack.error();
    EXPECT_EQ(*ack, c.ack);
  }
}

TEST_F(Publishing, FailuresOfThePublish) {
  service.script(Endpoint::LiveSessions, {503, "{}"});
  EXPECT_EQ(publish_live_session(ServiceTarget{service.origin()}, sample_session()).error(),
            "live session publish failed: 503 Service Unavailable");
  service.script(Endpoint::LiveSessions, {400, "{}"});
  EXPECT_EQ(publish_live_session(ServiceTarget{service.origin()}, sample_session()).error(),
            "live session publish failed: 400 Bad Request");

  service.clear_requests();
  for (const char* origin : {"", "   ", "///", " \t// \u3000"}) {
    EXPECT_EQ(publish_live_session(ServiceTarget{origin}, sample_session()).error(),
              "live session publish failed: empty API origin")
        << origin;
  }
  EXPECT_EQ(service.request_count(), 0u);

  testing::ClosedPort closed;
  EXPECT_EQ(publish_live_session(ServiceTarget{closed.origin() + "/"}, sample_session()).error(),
            "network error: error sending request for url (" + closed.origin() + "/api/edu/live-sessions)");

  service.script(Endpoint::LiveSessions, {200, "{}", "application/json", std::chrono::seconds(30)});
  auto late = publish_live_session(ServiceTarget{service.origin(), std::chrono::milliseconds(300)}, sample_session());
  EXPECT_EQ(late.error(),
            "network error: error sending request for url (" + service.origin() + "/api/edu/live-sessions)");
  service.stop();
}

TEST_F(Publishing, ReplayUploads) {
  const LiveStudentSession s = sample_session();
  const documents::ReplayRecord replay = documents::replay_record_for(s, s.document_history_tail);
  service.script(Endpoint::Replays, {202, "ignored"});
  ASSERT_TRUE(publish_replay(ServiceTarget{service.origin()}, replay).ok());
  auto log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/edu/replays");
  EXPECT_EQ(log[0].body, json::to_compact(replay));
  EXPECT_EQ(log[0].header("content-type"), "application/json");

  service.script(Endpoint::Replays, {413, ""});
  EXPECT_EQ(publish_replay(ServiceTarget{service.origin()}, replay).error(),
            "replay publish failed: 413 Payload Too Large");
  service.script(Endpoint::Replays, {409, ""});
  EXPECT_EQ(publish_replay(ServiceTarget{service.origin()}, replay).error(),
            "replay publish failed: 409 Conflict");
}

}  // namespace
}  // namespace pw::service
