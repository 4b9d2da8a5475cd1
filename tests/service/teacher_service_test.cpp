#include "tests/service/teacher_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/debug_log.h"
#include "json/record.h"

namespace pw::testing {
namespace {

// The id is decoded only after the path is split into segments. So "a%2Fb" is one id, "a/b", while
// an unencoded "a/b" has one segment too many and matches nothing. An empty id, a POST to a GET
// route and a foreign prefix also give no route.
TEST(StandInRoute, MapsEveryEndpointAndDecodesTheIdSegment) {
  // An empty endpoint means route() must return nothing; an empty id marks endpoints whose path
  // carries no id segment.
  struct Case {
    const char* method;
    const char* path;
    std::optional<Endpoint> endpoint;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"GET", "/api/edu/student/config", Endpoint::StudentConfig, std::nullopt},
      {"GET", "/api/edu/student/assignments/a1", Endpoint::StudentAssignment, "a1"},
      {"POST", "/api/edu/student/assignments/a%2Fb/open", Endpoint::AssignmentOpen, "a/b"},
      {"POST", "/api/edu/student/assignments/a1/close", Endpoint::AssignmentClose, "a1"},
      {"POST", "/api/edu/student/assignments/a1/feedback-resolutions", Endpoint::FeedbackResolutions, "a1"},
      {"POST", "/api/edu/assignments/x%3Fy/access-requests", Endpoint::AccessRequests, "x?y"},
      {"POST", "/api/edu/assignments/a1/feedback-requests", Endpoint::FeedbackRequests, "a1"},
      {"POST", "/api/edu/live-sessions", Endpoint::LiveSessions, std::nullopt},
      {"POST", "/api/edu/replays", Endpoint::Replays, std::nullopt},
      {"POST", "/api/edu/student/config", std::nullopt, std::nullopt},
      {"GET", "/api/edu/student/assignments/a/b", std::nullopt, std::nullopt},
      {"GET", "/api/edu/student/assignments/", std::nullopt, std::nullopt},
      {"GET", "/elsewhere", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = route(c.method, c.path);
    // Asserting first keeps the dereference of c.endpoint below from running when the case expects
    // no route.
    ASSERT_EQ(r.has_value(), c.endpoint.has_value());
    if (!r) continue;
    EXPECT_EQ(r->first, *c.endpoint);
    EXPECT_EQ(r->second, c.id);
  }
}

TEST(StandInRoute, EndpointNamesRoundTrip) {
  // Every endpoint's name maps back to it, and a name that belongs to none maps to an empty
  // result.
  for (Endpoint e : kAllEndpoints) EXPECT_EQ(endpoint_from_name(endpoint_name(e)), e);
  EXPECT_FALSE(endpoint_from_name("nope"));
}

// SetUp aborts the test if the service fails to start; client() is built afresh on each call,
// aimed at the port the running service reports.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.start().ok()); }
  httplib::Client client() { return httplib::Client("127.0.0.1", service.port()); }
  TeacherService service;
};

// The path is logged exactly as sent, with the id decoded only in assignment_id. A lowercase
// header lookup finds "X-Probe", and the server library's own REMOTE_ADDR entry is not recorded as
// a request header.
TEST_F(StandIn, LogsRawRequestsAndAnswersDefaults) {
  auto c = client();
  auto res = c.Post("/api/edu/assignments/a%2F1/access-requests", httplib::Headers{{"X-Probe", "yes"}},
                    R"({"note":"","student_name":"Ana"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api/edu/assignments/a%2F1/access-requests");
  EXPECT_EQ(log[0].assignment_id, "a/1");
  EXPECT_EQ(log[0].endpoint, Endpoint::AccessRequests);
  EXPECT_EQ(log[0].body, R"({"note":"","student_name":"Ana"})");
  EXPECT_EQ(log[0].header("x-probe"), "yes");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_FALSE(log[0].header("REMOTE_ADDR"));
}

// What the program sends is the sender's text: its log line hides nothing, stays one line and
// reads back as what arrived.
TEST_F(StandIn, LogLinesShowEverythingSentOnOneLine) {
  auto c = client();
  // The body and the percent-encoded id carry line breaks and other control and format bytes, so
  // escaping in the log line has something to do.
  const std::string body = "{\"note\":\"a\nb \xe2\x80\xa8 \xe2\x80\xae \x1b[31m \xc2\x9b \x7f\"}";
  auto res = c.Post("/api/edu/assignments/x%E2%80%A8y%1B/access-requests", body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  auto log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log[0].assignment_id, "x\xe2\x80\xa8y\x1b");
  // The line must contain no newline and pass debug_printable, yet parse back as JSON to the exact
  // original bytes, so every escape it uses has to be reversible.
  const std::string line = request_log_line(log[0]);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_TRUE(debug_printable(line)) << line;
  auto back = json::parse(line, json::Input::Bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->find("body")->as_string(), body);
  EXPECT_EQ(back->find("assignment_id")->as_string(), *log[0].assignment_id);
  EXPECT_EQ(back->find("endpoint")->as_string(), "access_requests");
  EXPECT_EQ(back->find("path")->as_string(), "/api/edu/assignments/x%E2%80%A8y%1B/access-requests");
}

// Traced: the once-script wins the first a2 request and is used up (404). The id script then
// answers the second (201). a3 has no id script, so the standing 503 answers it. Its query string
// is stored apart and does not disturb routing.
TEST_F(StandIn, AnswersInOrderOfPrecedence) {
  service.script(Endpoint::StudentAssignment, {503, "standing"});
  service.script(Endpoint::StudentAssignment, {201, "for a2"}, "a2");
  service.script_once(Endpoint::StudentAssignment, {404, "once"});
  auto c = client();
  auto first = c.Get("/api/edu/student/assignments/a2");
  auto second = c.Get("/api/edu/student/assignments/a2");
  auto third = c.Get("/api/edu/student/assignments/a3?join_code=X");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->status, 404);
  EXPECT_EQ(first->body, "once");
  EXPECT_EQ(second->status, 201);
  EXPECT_EQ(second->body, "for a2");
  EXPECT_EQ(third->status, 503);
  EXPECT_EQ(service.requests().back().query, "join_code=X");

  // The handler is installed while the a2 script still stands, and it answers the next a2 request
  // anyway.
  service.set_handler(Endpoint::StudentAssignment, [](const RecordedRequest& r) {
    return ScriptedAnswer{202, "handled " + r.assignment_id.value_or("")};
  });
  auto fourth = c.Get("/api/edu/student/assignments/a2");
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->body, "handled a2");

  // Clearing the answers leaves the log intact. All five StudentAssignment requests stay recorded,
  // and the next answer is the endpoint's default with status 200.
  service.reset_answers();
  auto fifth = c.Get("/api/edu/student/assignments/a2");
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->status, 200);
  EXPECT_EQ(fifth->body, default_answer(Endpoint::StudentAssignment).body);
  EXPECT_EQ(service.requests_to(Endpoint::StudentAssignment).size(), 5u);
}

// A path with no route is still recorded, with no endpoint, and answered 404.
TEST_F(StandIn, UnknownPathsAreLoggedAndAnswered404) {
  auto c = client();
  auto res = c.Get("/api/other");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  ASSERT_EQ(service.request_count(), 1u);
  EXPECT_FALSE(service.requests()[0].endpoint);
}

// Tests stop their stand-in with answers still pending; a stop that waited for them would stall the
// suite. The bound is far below the scripted delay (and generous for a loaded machine), not a speed
// goal.
TEST_F(StandIn, StopReturnsPromptlyWithADelayedAnswerInFlight) {
  // Delay 80 s, bound 30 s and client read timeout 100 s. Only stop() can end the call before the
  // bound.
  constexpr auto kDelay = std::chrono::seconds(80);
  constexpr auto kPrompt = std::chrono::seconds(30);
  service.script(Endpoint::Replays, {200, "{}", "application/json", kDelay});
  std::thread caller([port = service.port()] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(100));  // longer than the delay: only the stop can end the wait
    c.Post("/api/edu/replays", "{}", "application/json");
  });
  // Waiting until the request is logged puts stop() after the delayed answer has begun. Without
  // it, stop could come before the request and prove nothing.
  ASSERT_TRUE(service.wait_for_requests(1, std::chrono::seconds(30)));
  const auto start = std::chrono::steady_clock::now();
  service.stop();
  const auto stopped = std::chrono::steady_clock::now() - start;
  // The caller is joined after stop() is timed, so caller_done shows the client was released
  // within the same bound.
  caller.join();
  const auto caller_done = std::chrono::steady_clock::now() - start;
  EXPECT_LT(stopped, kPrompt);
  EXPECT_LT(caller_done, kPrompt);
}

// Sends one request as written, keeping the connection open for writing as curl does, and reads the
// answer until the server closes; the status line and the body, or empty where nothing came.
struct RawAnswer {
  std::string status_line;
  std::string body;
};
// The answer is empty if the socket cannot be made, the connect fails or the request is not sent
// in one send. Otherwise bytes are read until the server closes, an error occurs or the receive
// timeout ends a recv.
RawAnswer raw_request(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  timeval bound{60, 0};  // only against a hang: a server that waits for a body ends its wait long before
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  RawAnswer a;
  // With no CRLF the whole reply becomes the status line; with no reply at all both fields stay
  // empty.
  a.status_line = got.substr(0, got.find("\r\n"));
  size_t head_end = got.find("\r\n\r\n");
  // Anything after the first blank line counts as body; without one the body stays empty.
  if (head_end != std::string::npos) a.body = got.substr(head_end + 4);
  return a;
}

// `curl -X POST URL` sends no Content-Length and no body: every route takes that as an empty body
// (the library would wait for a body until its read timed out, then answer 400).
TEST(StandInEmptyPost, EveryRouteTakesAPostWithoutLengthAsAnEmptyBody) {
  // The probe control answers with the length of the body it was given, so {"length":0} shows that
  // the length-less POST was read as empty.
  TeacherService service;
  service.add_control("/test/probe", [](const std::string& body) {
    return ScriptedAnswer{200, "{\"length\":" + std::to_string(body.size()) + "}"};
  });
  ASSERT_TRUE(service.start().ok());
  struct Case {
    const char* method;
    const char* path;
    const char* status_line;
    const char* body;
  };
  // A PUT to a known path is still 404 because routes are matched by method too. A null body means
  // only the status line is checked.
  const Case cases[] = {
      {"POST", "/test/probe", "HTTP/1.1 200 OK", R"({"length":0})"},
      {"POST", "/api/edu/replays", "HTTP/1.1 200 OK", R"({"ok":true})"},
      {"PUT", "/api/edu/replays", "HTTP/1.1 404 Not Found", R"({"error":"not found"})"},
      {"DELETE", "/elsewhere", "HTTP/1.1 404 Not Found", R"({"error":"not found"})"},
      {"POST", "/test/realtime/close", "HTTP/1.1 200 OK", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The request carries no Content-Length and no body, only Host and Accept.
    RawAnswer a = raw_request(service.port(), std::string(c.method) + " " + c.path +
                                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(a.status_line, c.status_line);
    if (c.body) {
      EXPECT_EQ(a.body, c.body);
    }
  }
  // The request is recorded as sent: an empty body, and no length the client did not send.
  auto replays = service.requests_to(Endpoint::Replays);
  // Only the POST reached Replays; the PUT to the same path is not counted under that endpoint.
  ASSERT_EQ(replays.size(), 1u);
  EXPECT_EQ(replays[0].body, "");
  EXPECT_FALSE(replays[0].header("Content-Length"));
  EXPECT_EQ(replays[0].header("Accept"), "*/*");
  service.stop();
}

// ClosedPort yields a positive port where no server accepts, so the client fails with a connection
// error rather than an HTTP status.
TEST(StandInClosedPort, RefusesConnections) {
  ClosedPort closed;
  ASSERT_GT(closed.port(), 0);
  httplib::Client c("127.0.0.1", closed.port());
  auto res = c.Get("/api/edu/student/config");
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Connection);
}

}  // namespace
}  // namespace pw::testing
