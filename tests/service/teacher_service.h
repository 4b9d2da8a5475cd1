// A stand-in for the teacher service: answers every endpoint of the student API on 127.0.0.1 with
// scripted answers and keeps a log of the raw requests it received, for tests to assert on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "tests/service/realtime_streams.h"

namespace httplib {
class Server;
}

namespace pw::testing {

enum class Endpoint {
  StudentConfig,         // GET  /api/edu/student/config
  StudentAssignment,     // GET  /api/edu/student/assignments/{id}
  AssignmentOpen,        // POST /api/edu/student/assignments/{id}/open
  AssignmentClose,       // POST /api/edu/student/assignments/{id}/close
  FeedbackResolutions,   // POST /api/edu/student/assignments/{id}/feedback-resolutions
  AccessRequests,        // POST /api/edu/assignments/{id}/access-requests
  FeedbackRequests,      // POST /api/edu/assignments/{id}/feedback-requests
  LiveSessions,          // POST /api/edu/live-sessions
  Replays,               // POST /api/edu/replays
};

inline constexpr Endpoint kAllEndpoints[] = {
    Endpoint::StudentConfig,  Endpoint::StudentAssignment, Endpoint::AssignmentOpen,
    Endpoint::AssignmentClose, Endpoint::FeedbackResolutions, Endpoint::AccessRequests,
    Endpoint::FeedbackRequests, Endpoint::LiveSessions,     Endpoint::Replays};

// "student_config", "student_assignment", "assignment_open", "assignment_close",
// "feedback_resolutions", "access_requests", "feedback_requests", "live_sessions", "replays".
std::string_view endpoint_name(Endpoint e);
std::optional<Endpoint> endpoint_from_name(std::string_view name);

// One request exactly as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;  // raw request target: path and query, still percent-encoded
  std::string path;    // raw path (target before "?"), still percent-encoded
  std::string query;   // raw query (after "?"), empty when none
  // Header fields as received (names keep their case), ordered by name without regard to case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // body bytes as received

  std::optional<Endpoint> endpoint;          // none for a path outside the API
  std::optional<std::string> assignment_id;  // decoded {id} segment, for the endpoints that have one

  // First value of a header, name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // Header names, lower-cased, in recorded order.
  std::vector<std::string> header_names() const;
};

// The request as one line of the stand-in's log (without its line end): a JSON object of what
// arrived, every text in it printable (json::printable_json), since the texts are the sender's.
std::string request_log_line(const RecordedRequest& r);

// What one endpoint answers.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before the answer is sent
};

// The answer a fresh stand-in gives each endpoint: 200 with a minimal body of the endpoint's record.
ScriptedAnswer default_answer(Endpoint e);

class TeacherService {
 public:
  using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;

  TeacherService();
  ~TeacherService();  // stops the service
  TeacherService(const TeacherService&) = delete;
  TeacherService& operator=(const TeacherService&) = delete;

  // Listens on 127.0.0.1; port 0 picks a free port. Answers requests on threads of its own.
  Status start(int port = 0);
  // Ends delays in progress, stops listening and waits for the server's threads.
  void stop();

  int port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:PORT"

  // Standing answer of an endpoint; with an assignment id, only for that id (wins over the
  // endpoint-wide one).
  void script(Endpoint e, ScriptedAnswer answer, std::optional<std::string> assignment_id = std::nullopt);
  // One answer used by the next request of the endpoint, before any standing answer; queued in order.
  void script_once(Endpoint e, ScriptedAnswer answer);
  // Computes the answer from the request; wins over the standing answers (not over queued ones).
  void set_handler(Endpoint e, Handler handler);
  // Back to the default answers; nothing queued.
  void reset_answers();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(Endpoint e) const;
  size_t request_count() const;
  void clear_requests();
  // Waits until at least n requests are logged; false when the wait ran out first.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;
  // Adds an observer, called with each request once it is logged (from a server thread), after the
  // observers added before it.
  void on_request(std::function<void(const RecordedRequest&)> observer);
  // A test control of the service's own, outside the API's paths: POST path is answered with what the
  // control answers for the request's body. Added before start().
  void add_control(std::string path, std::function<ScriptedAnswer(const std::string& body)> control);

  // The two server-sent-event streams: events to push, connections made.
  RealtimeStreams& streams() { return streams_; }

 private:
  struct Answers {
    std::optional<ScriptedAnswer> standing;
    std::map<std::string, ScriptedAnswer> by_id;
    std::deque<ScriptedAnswer> queued;
    Handler handler;
  };

  ScriptedAnswer answer_for(const RecordedRequest& r);
  void record(const RecordedRequest& r);
  // Sleeps for the delay unless the service stops first.
  void wait_delay(std::chrono::milliseconds delay);

  RealtimeStreams streams_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<Endpoint, Answers> answers_;
  std::vector<RecordedRequest> log_;
  std::vector<std::function<void(const RecordedRequest&)>> observers_;
  std::vector<std::pair<std::string, std::function<ScriptedAnswer(const std::string&)>>> controls_;
};

// Splits a raw request target into the endpoint and its decoded assignment id.
std::optional<std::pair<Endpoint, std::optional<std::string>>> route(std::string_view method, std::string_view path);

// A loopback port with nothing listening on it, held for the object's lifetime: connections to it
// are refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:PORT"

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace pw::testing
