/*
 * Tests the event framing and the realtime streams against a running teacher service. StreamReader
 * reads one stream on its own thread and records its status, headers and text. The test thread
 * polls these values while it pushes, closes and refuses through RealtimeStreams, either in
 * process or over the HTTP test controls. A reader's destructor waits for its stream to end, so
 * each test ends its streams, with stop(), close_all() or a refusal, before its readers go out of
 * scope.
 */
#include "tests/service/realtime_streams.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "tests/service/teacher_service.h"

namespace pw::testing {
namespace {

using namespace std::chrono_literals;

// Reads one stream in the background until the server ends it.
class StreamReader {
 public:
  // The request starts at once on the reader's thread. The response handler records the status and
  // headers, and the content receiver appends each chunk to text_.
  StreamReader(const std::string& origin, const std::string& target, httplib::Headers headers = {}) {
    thread_ = std::thread([this, origin, target, headers] {
      httplib::Client client(origin);
      // Longer than the 20s polling limits below, so a slow stream fails a wait before the client
      // gives up.
      client.set_read_timeout(30, 0);
      auto res = client.Get(
          target, headers,
          [this](const httplib::Response& r) {
            std::lock_guard lock(mutex_);
            status_ = r.status;
            content_type_ = r.get_header_value("Content-Type");
            allow_origin_ = r.has_header("Access-Control-Allow-Origin")
                                ? std::optional(r.get_header_value("Access-Control-Allow-Origin"))
                                : std::nullopt;
            return true;
          },
          [this](const char* data, size_t n) {
            std::lock_guard lock(mutex_);
            text_.append(data, n);
            return true;
          });
      std::lock_guard lock(mutex_);
      ended_ = true;
      // Falls back to the final status if the header callback never recorded one.
      if (res && status_ == 0) status_ = res->status;
    });
  }
  // Blocks until the server ends the stream or the read times out.
  ~StreamReader() { thread_.join(); }

  // Waits until the text read so far holds the part, or the stream ended.
  bool wait_for_text(std::string_view part) const {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard lock(mutex_);
        if (text_.find(part) != std::string::npos) return true;
        if (ended_) return false;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool wait_for_end() const {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard lock(mutex_);
        if (ended_) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  int status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::string content_type() const {
    std::lock_guard lock(mutex_);
    return content_type_;
  }
  std::optional<std::string> allow_origin() const {
    std::lock_guard lock(mutex_);
    return allow_origin_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int status_ = 0;
  std::string content_type_;
  std::optional<std::string> allow_origin_;
  bool ended_ = false;
  std::thread thread_;
};

// Even empty data produces one data line, so an event with no data still carries a data field.
TEST(EventFrame, OneDataLinePerLine) {
  EXPECT_EQ(event_frame("student-assignment", R"({"a":1})"), "event: student-assignment\ndata: {\"a\":1}\n\n");
  EXPECT_EQ(event_frame("e", "one\ntwo"), "event: e\ndata: one\ndata: two\n\n");
  EXPECT_EQ(event_frame("e", ""), "event: e\ndata: \n\n");
}

// The assignment reader sends the page's origin and the bootstrap reader sends a foreign one, so
// both sides of the origin check are covered.
TEST(RealtimeStreams, EventsReachOnlyTheOpenStreamsOfTheirKind) {
  TeacherService service;
  ASSERT_TRUE(service.start());
  RealtimeStreams& streams = service.streams();
  StreamReader assignment(service.origin(), "/api/edu/student/realtime?join_code=J&assignment_id=a1&student_name=Ada",
                          {{"Origin", std::string(kPageOrigin)}});
  StreamReader bootstrap(service.origin(), "/api/edu/student/bootstrap/realtime?join_code=J&student_name=Ada",
                         {{"Origin", "http://elsewhere.test"}});
  // Pushes reach only streams that are open already, so the test waits until both requests are
  // recorded.
  ASSERT_TRUE(streams.wait_for_connections(StreamKind::Assignment, 1, 20s));
  ASSERT_TRUE(streams.wait_for_connections(StreamKind::Bootstrap, 1, 20s));
  // The greeting shows that the assignment stream is being served and not just recorded.
  ASSERT_TRUE(assignment.wait_for_text("retry: "));

  // Each push counts exactly one stream, the single one of its kind.
  EXPECT_EQ(streams.push(StreamKind::Assignment, "student-assignment-invalidated", R"({"assignment_id":"a1"})"), 1u);
  EXPECT_EQ(streams.push(StreamKind::Bootstrap, "student-bootstrap-invalidated", "{}"), 1u);
  ASSERT_TRUE(assignment.wait_for_text("event: student-assignment-invalidated\ndata: {\"assignment_id\":\"a1\"}\n\n"));
  ASSERT_TRUE(bootstrap.wait_for_text("event: student-bootstrap-invalidated\n"));
  // The bootstrap event must not leak into the assignment stream.
  EXPECT_EQ(assignment.text().find("student-bootstrap-invalidated"), std::string::npos);

  EXPECT_EQ(assignment.status(), 200);
  EXPECT_EQ(assignment.content_type(), "text/event-stream");
  // Only the page's own origin may read a stream across origins.
  EXPECT_EQ(assignment.allow_origin(), std::optional<std::string>(std::string(kPageOrigin)));
  EXPECT_EQ(bootstrap.allow_origin(), std::nullopt);

  auto seen = streams.connections();
  ASSERT_EQ(seen.size(), 2u);
  // The two readers connect in either order.
  const StreamConnection& a = seen[0].kind == StreamKind::Assignment ? seen[0] : seen[1];
  EXPECT_EQ(a.kind, StreamKind::Assignment);
  EXPECT_EQ(a.query, "join_code=J&assignment_id=a1&student_name=Ada");
  EXPECT_EQ(a.origin, std::optional<std::string>(std::string(kPageOrigin)));
  EXPECT_TRUE(a.open);
  service.stop();  // ends the open streams instead of waiting for them
  EXPECT_TRUE(assignment.wait_for_end());
  EXPECT_TRUE(bootstrap.wait_for_end());
}

// Covers two paths: a stream ended by close_all, and one refused before it opens.
TEST(RealtimeStreams, ClosedStreamsEndAndRefusedOnesNeverOpen) {
  TeacherService service;
  ASSERT_TRUE(service.start());
  RealtimeStreams& streams = service.streams();
  {
    StreamReader first(service.origin(), "/api/edu/student/realtime?n=1");
    ASSERT_TRUE(first.wait_for_text("retry: "));
    // close_all reports the single open stream it ended.
    EXPECT_EQ(streams.close_all(), 1u);
    EXPECT_TRUE(first.wait_for_end());
  }
  // The server marks the stream closed only when it releases it, which may come after the client
  // has seen the end, so the test polls.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       streams.connections().front().open && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(streams.connections().front().open);
  // A closed stream no longer receives pushes.
  EXPECT_EQ(streams.push(StreamKind::Assignment, "student-assignment", "{}"), 0u);

  streams.refuse(503);
  {
    StreamReader refused(service.origin(), "/api/edu/student/realtime?n=2");
    EXPECT_TRUE(refused.wait_for_end());
    // The refused request gets a plain 503 and never a stream.
    EXPECT_EQ(refused.status(), 503);
  }
  auto seen = streams.connections();
  ASSERT_EQ(seen.size(), 2u);
  // The refused attempt is still listed, second and not open.
  EXPECT_EQ(seen[1].query, "n=2");
  EXPECT_FALSE(seen[1].open);

  // The API itself still answers while streams are refused.
  httplib::Client client(service.origin());
  auto config = client.Get("/api/edu/student/config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
}

// A kept event is delivered once, to the first stream of its kind that opens, and not to other
// kinds.
TEST(RealtimeStreams, AKeptEventReachesTheNextStreamThatOpensOnce) {
  TeacherService service;
  ASSERT_TRUE(service.start());
  RealtimeStreams& streams = service.streams();
  // No stream is open, so nothing is delivered now and the frame is kept.
  EXPECT_EQ(streams.push_and_keep(StreamKind::Bootstrap, "student-bootstrap-invalidated", ""), 0u);
  {
    // An assignment stream opens first; it must not take the kept bootstrap frame.
    StreamReader assignment(service.origin(), "/api/edu/student/realtime?n=1");
    StreamReader first(service.origin(), "/api/edu/student/bootstrap/realtime?n=2");
    ASSERT_TRUE(first.wait_for_text("event: student-bootstrap-invalidated\n"));
    ASSERT_TRUE(streams.wait_for_connections(StreamKind::Assignment, 1, 20s));
    StreamReader second(service.origin(), "/api/edu/student/bootstrap/realtime?n=3");
    ASSERT_TRUE(streams.wait_for_connections(StreamKind::Bootstrap, 2, 20s));
    ASSERT_TRUE(second.wait_for_text("retry: "));
    // Pushed again with both open: each hears it, and the kept one went to the first alone.
    EXPECT_EQ(streams.push(StreamKind::Bootstrap, "student-bootstrap-invalidated", "again"), 2u);
    ASSERT_TRUE(second.wait_for_text("data: again\n"));
    ASSERT_TRUE(first.wait_for_text("data: again\n"));
    // The kept frame's empty data line never reached the second stream.
    EXPECT_EQ(second.text().find("event: student-bootstrap-invalidated\ndata: \n"), std::string::npos);
    EXPECT_EQ(assignment.text().find("student-bootstrap-invalidated"), std::string::npos);
    // Stopping inside the scope ends all three streams, so the readers' destructors can join.
    service.stop();
  }
}

// Drives the same controls a browser test would, in order. Pushes succeed or fail on their own.
// The refuse cases leave streams accepted, and the close case ends the reader.
TEST(RealtimeStreams, TestControlsOverHttp) {
  TeacherService service;
  ASSERT_TRUE(service.start());
  StreamReader reader(service.origin(), "/api/edu/student/bootstrap/realtime?join_code=J");
  ASSERT_TRUE(service.streams().wait_for_connections(StreamKind::Bootstrap, 1, 20s));
  ASSERT_TRUE(reader.wait_for_text("retry: "));
  httplib::Client client(service.origin());
  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* answer;
  };
  // The assignment push delivers 0 because only a bootstrap stream is open. The refuse with status
  // 200 fails the 300 to 599 range check.
  const Case cases[] = {
      {"/test/realtime/push", R"({"stream":"bootstrap","event":"student-bootstrap-invalidated","data":{"x":[1]}})", 200,
       R"({"delivered":1})"},
      {"/test/realtime/push", R"({"stream":"assignment","event":"student-assignment","data":"{}"})", 200,
       R"({"delivered":0})"},
      {"/test/realtime/push", R"({"stream":"other","event":"e"})", 400, nullptr},
      {"/test/realtime/push", R"({"stream":"bootstrap"})", 400, nullptr},
      {"/test/realtime/refuse", R"({"status":200})", 400, nullptr},
      {"/test/realtime/refuse", R"({"status":0})", 200, R"({"ok":true})"},
      {"/test/realtime/close", "", 200, R"({"closed":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    auto res = client.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.answer) {
      EXPECT_EQ(res->body, c.answer);
    }
  }
  EXPECT_TRUE(reader.wait_for_end());
  // The JSON data pushed first arrives compact as a single data line.
  EXPECT_NE(reader.text().find("event: student-bootstrap-invalidated\ndata: {\"x\":[1]}\n\n"), std::string::npos);
  // The server marks the stream ended once it let go of it, which may be just after the client saw the end.
  const std::string want = R"({"connections":[{"open":false,"origin":null,"query":"join_code=J","stream":"bootstrap"}]})";
  std::string listed;
  // Polls until the listing shows the stream as closed, for the same reason as the wait after
  // close_all above.
  for (auto until = std::chrono::steady_clock::now() + 20s; listed != want && std::chrono::steady_clock::now() < until;) {
    auto res = client.Get("/test/realtime/connections");
    ASSERT_TRUE(res);
    listed = res->body;
    if (listed != want) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(listed, want);
}

}  // namespace
}  // namespace pw::testing
