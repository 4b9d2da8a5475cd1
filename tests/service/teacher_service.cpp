#include "tests/service/teacher_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include <httplib.h>

#include "base/hex.h"
#include "json/value.h"
#include "json/writer.h"

namespace pw::testing {

namespace {

// Both prefixes end in "/", so the id starts right after them; "/api/edu/student/assignments" with
// no id matches neither and routes nowhere.
constexpr std::string_view kStudentAssignments = "/api/edu/student/assignments/";
constexpr std::string_view kAssignments = "/api/edu/assignments/";

// ASCII case-insensitive comparison; the sizes are compared first because std::equal with three
// iterators reads as many characters of b as a has.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Turns "%" plus two hex digits into one byte and keeps anything else as it is: "a%2Fb" gives
// "a/b", while "%zz" or a trailing "%4" stays literal.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Headers the server library adds on its own; they never came over the wire.
// Marks a request whose empty body the stand-in made explicit (see take_missing_length_as_empty).
constexpr const char* kLengthAddedHeader = "PW-STANDIN-LENGTH-ADDED";

bool is_synthetic_header(std::string_view name) {
  return same_name(name, "REMOTE_ADDR") || same_name(name, "REMOTE_PORT") || same_name(name, "LOCAL_ADDR") ||
         same_name(name, "LOCAL_PORT") || same_name(name, kLengthAddedHeader);
}

// GET and OPTIONS without a length are left alone; only these methods are taken to carry a body.
bool sends_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// A request with neither Content-Length nor Transfer-Encoding has no body (HTTP/1.1), which is what
// `curl -X POST URL` sends. The server library would instead read until the client closes, and the
// client waits for the answer: both wait until the read times out and the request fails with 400.
// Saying the length is zero before the library reads lets every route take the empty body.
httplib::Server::HandlerResponse take_missing_length_as_empty(const httplib::Request& req, httplib::Response&) {
  // A request that states a length or uses chunked encoding is read normally by the library.
  if (sends_body(req.method) && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
    // The library hands the request it owns (not a const one) to this handler, before it reads the body.
    auto& owned = const_cast<httplib::Request&>(req);
    // The marker tells the handler to leave this added Content-Length out of the recorded headers.
    owned.headers.emplace("Content-Length", "0");
    owned.headers.emplace(kLengthAddedHeader, "1");
  }
  // Unhandled lets the request continue to the normal routes.
  return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace

std::string_view endpoint_name(Endpoint e) {
  switch (e) {
    case Endpoint::StudentConfig: return "student_config";
    case Endpoint::StudentAssignment: return "student_assignment";
    case Endpoint::AssignmentOpen: return "assignment_open";
    case Endpoint::AssignmentClose: return "assignment_close";
    case Endpoint::FeedbackResolutions: return "feedback_resolutions";
    case Endpoint::AccessRequests: return "access_requests";
    case Endpoint::FeedbackRequests: return "feedback_requests";
    case Endpoint::LiveSessions: return "live_sessions";
    case Endpoint::Replays: return "replays";
  }
  // Reached only for a value outside the enum.
  return "";
}

// The inverse of endpoint_name, by linear search; an unknown name gives nullopt.
std::optional<Endpoint> endpoint_from_name(std::string_view name) {
  for (Endpoint e : kAllEndpoints) {
    if (endpoint_name(e) == name) return e;
  }
  return std::nullopt;
}

// Returns the first match only; later fields with the same name are not seen.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& [k, v] : headers) {
    std::string lower = k;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(std::move(lower));
  }
  return names;
}

// Headers are written as [name, value] pairs, which keeps duplicates and their order; an unrouted
// request gets null for endpoint and assignment_id.
std::string request_log_line(const RecordedRequest& r) {
  json::Array headers;
  for (const auto& [k, v] : r.headers) headers.push_back(json::Array{k, v});
  json::Object o;
  o["method"] = r.method;
  o["target"] = r.target;
  o["path"] = r.path;
  o["query"] = r.query;
  o["headers"] = std::move(headers);
  o["body"] = r.body;
  o["endpoint"] = r.endpoint ? json::Value(endpoint_name(*r.endpoint)) : json::Value();
  o["assignment_id"] = r.assignment_id ? json::Value(*r.assignment_id) : json::Value();
  return json::printable_json(json::to_compact(json::Value(std::move(o))));
}

// Each default keeps status 200, the JSON content type and no delay; the record-shaped bodies hold
// only empty values.
ScriptedAnswer default_answer(Endpoint e) {
  ScriptedAnswer a;
  switch (e) {
    case Endpoint::StudentConfig:
      a.body = R"({"classroom":null,"assignments":[],"canonical_student_name":null})";
      break;
    case Endpoint::StudentAssignment:
      a.body =
          R"({"classroom":null,"assignment":null,"linked_references":[],"schedule_open":false,)"
          R"("session_end_at":null,"canonical_student_name":null})";
      break;
    case Endpoint::LiveSessions:
      a.body = R"({"accepted_history_count":0,"latest_history_t":0,"needs_checkpoint":false,"used_checkpoint":false})";
      break;
    default:
      a.body = R"({"ok":true})";
      break;
  }
  return a;
}

// Exact paths are tried first, then the two id prefixes; a known path with the wrong method gives
// nullopt, which answer_for turns into 404. For example, POST ".../student/assignments/a%2F1/open"
// splits into id "a%2F1" and tail "/open", giving AssignmentOpen with id "a/1".
std::optional<std::pair<Endpoint, std::optional<std::string>>> route(std::string_view method, std::string_view path) {
  const bool get = method == "GET", post = method == "POST";
  if (path == "/api/edu/student/config") {
    if (get) return std::pair{Endpoint::StudentConfig, std::optional<std::string>{}};
    return std::nullopt;
  }
  if (path == "/api/edu/live-sessions") {
    if (post) return std::pair{Endpoint::LiveSessions, std::optional<std::string>{}};
    return std::nullopt;
  }
  if (path == "/api/edu/replays") {
    if (post) return std::pair{Endpoint::Replays, std::optional<std::string>{}};
    return std::nullopt;
  }
  // The id is one raw segment; an encoded "/" inside it does not split it.
  auto split = [](std::string_view rest) {
    size_t slash = rest.find('/');
    std::string_view id = rest.substr(0, slash);
    // The tail keeps its leading "/", so a trailing slash such as "a1/" yields tail "/", which
    // matches no route.
    std::string_view tail = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    return std::pair{id, tail};
  };
  if (path.starts_with(kStudentAssignments)) {
    auto [id, tail] = split(path.substr(kStudentAssignments.size()));
    // An empty segment, as in "assignments//open", never routes.
    if (id.empty()) return std::nullopt;
    std::optional<std::string> decoded = percent_decode(id);
    if (tail.empty() && get) return std::pair{Endpoint::StudentAssignment, decoded};
    if (tail == "/open" && post) return std::pair{Endpoint::AssignmentOpen, decoded};
    if (tail == "/close" && post) return std::pair{Endpoint::AssignmentClose, decoded};
    if (tail == "/feedback-resolutions" && post) return std::pair{Endpoint::FeedbackResolutions, decoded};
    return std::nullopt;
  }
  if (path.starts_with(kAssignments)) {
    auto [id, tail] = split(path.substr(kAssignments.size()));
    if (id.empty()) return std::nullopt;
    std::optional<std::string> decoded = percent_decode(id);
    if (tail == "/access-requests" && post) return std::pair{Endpoint::AccessRequests, decoded};
    if (tail == "/feedback-requests" && post) return std::pair{Endpoint::FeedbackRequests, decoded};
    return std::nullopt;
  }
  return std::nullopt;
}

TeacherService::TeacherService() = default;

TeacherService::~TeacherService() { stop(); }

// Reads "…:0" before start or after a failed bind.
std::string TeacherService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

Status TeacherService::start(int port) {
  // A second start while the server exists is refused; stop() clears server_, so the service can
  // be started again.
  if (server_) return error("teacher service stand-in already started");
  {
    std::lock_guard lock(mutex_);
    // Cleared so that a restart after stop() does not cut new delays short.
    stopping_ = false;
  }
  server_ = std::make_unique<httplib::Server>();
  // One request per connection, so no worker lingers on an idle keep-alive connection at stop.
  server_->set_keep_alive_max_count(1);
  server_->set_pre_routing_handler(take_missing_length_as_empty);
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    // Split at the first "?"; the query stays percent-encoded.
    size_t q = req.target.find('?');
    r.path = req.target.substr(0, q);
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    const bool length_added = req.has_header(kLengthAddedHeader);
    for (const auto& [k, v] : req.headers) {
      if (is_synthetic_header(k) || (length_added && same_name(k, "Content-Length"))) continue;
      r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    if (auto routed = route(r.method, r.path)) {
      r.endpoint = routed->first;
      r.assignment_id = routed->second;
    }
    // Recorded before the delay, so wait_for_requests and observers see a request while its answer
    // is still held back.
    record(r);
    ScriptedAnswer a = answer_for(r);
    wait_delay(a.delay);
    res.status = a.status;
    res.set_content(a.body, a.content_type.c_str());
  };
  streams_.install(*server_);  // before the catch-all routes below
  // controls_ is copied into routes here, so a control added after start() is never served.
  for (const auto& [path, control] : controls_) {
    server_->Post(path, [control](const httplib::Request& req, httplib::Response& res) {
      ScriptedAnswer a = control(req.body);
      res.status = a.status;
      res.set_content(a.body, a.content_type.c_str());
    });
  }
  // Registered after the streams and controls, so those routes take precedence. OPTIONS is
  // included, so preflights are logged; they route nowhere and get 404.
  const std::string any = ".*";
  server_->Get(any, handle);
  server_->Post(any, handle);
  server_->Put(any, handle);
  server_->Patch(any, handle);
  server_->Delete(any, handle);
  server_->Options(any, handle);

  // bind_to_any_port returns the chosen port, and any value above 0 counts as bound; a fixed port
  // is stored in port_ before binding.
  bool bound = port == 0 ? (port_ = server_->bind_to_any_port("127.0.0.1")) > 0
                         : server_->bind_to_port("127.0.0.1", port_ = port);
  if (!bound) {
    server_.reset();
    port_ = 0;
    return error("teacher service stand-in could not listen on 127.0.0.1:" + std::to_string(port));
  }
  // Set by the listener thread if listen_after_bind returns, so the wait below cannot spin forever
  // on a server that never runs.
  auto listening_ended = std::make_shared<std::atomic<bool>>(false);
  listener_ = std::thread([this, listening_ended] {
    server_->listen_after_bind();
    *listening_ended = true;
  });
  // A stop before the server runs would be lost and leave the listener waiting forever.
  while (!server_->is_running() && !*listening_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The listener gave up before running: it is joined and the server dropped, leaving start()
  // callable again.
  if (*listening_ended) {
    listener_.join();
    server_.reset();
    return error("teacher service stand-in stopped listening at once");
  }
  return ok();
}

void TeacherService::stop() {
  // A no-op when the service was never started or is already stopped.
  if (!server_) return;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock before the notify, so every wait_delay in progress sees it and returns at
    // once.
    stopping_ = true;
  }
  changed_.notify_all();
  streams_.stop();  // open streams hold workers the server waits for
  server_->stop();
  if (listener_.joinable()) listener_.join();
  // Dropped only after the join, because the listener thread still uses server_ until
  // listen_after_bind returns.
  server_.reset();
}

void TeacherService::script(Endpoint e, ScriptedAnswer answer, std::optional<std::string> assignment_id) {
  std::lock_guard lock(mutex_);
  // A second call with the same id replaces the earlier answer.
  if (assignment_id) answers_[e].by_id[*assignment_id] = std::move(answer);
  else answers_[e].standing = std::move(answer);
}

void TeacherService::script_once(Endpoint e, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[e].queued.push_back(std::move(answer));
}

void TeacherService::set_handler(Endpoint e, Handler handler) {
  std::lock_guard lock(mutex_);
  answers_[e].handler = std::move(handler);
}

// Also removes handlers and queued answers, leaving every endpoint on default_answer.
void TeacherService::reset_answers() {
  std::lock_guard lock(mutex_);
  answers_.clear();
}

ScriptedAnswer TeacherService::answer_for(const RecordedRequest& r) {
  // An unrouted request gets 404 with the JSON content type and no delay.
  if (!r.endpoint) return ScriptedAnswer{404, R"({"error":"not found"})"};
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // operator[] creates an empty entry for an endpoint that has never been scripted; the empty
    // entry falls through to the default.
    Answers& a = answers_[*r.endpoint];
    if (!a.queued.empty()) {
      ScriptedAnswer next = std::move(a.queued.front());
      a.queued.pop_front();
      return next;
    }
    handler = a.handler;
    if (!handler) {
      if (r.assignment_id) {
        auto it = a.by_id.find(*r.assignment_id);
        // Returned by copy, so per-id and standing answers serve every later request.
        if (it != a.by_id.end()) return it->second;
      }
      if (a.standing) return *a.standing;
      return default_answer(*r.endpoint);
    }
  }
  return handler(r);  // outside the lock: a handler may script further answers
}

void TeacherService::record(const RecordedRequest& r) {
  std::vector<std::function<void(const RecordedRequest&)>> observers;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(r);
    // Observers are copied and then called outside the lock, so an observer may script answers or
    // read the log without deadlocking.
    observers = observers_;
  }
  changed_.notify_all();
  for (const auto& observer : observers) observer(r);
}

void TeacherService::wait_delay(std::chrono::milliseconds delay) {
  // Zero and negative delays answer at once.
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  // Returns when the delay elapses or stop() sets stopping_, whichever comes first.
  changed_.wait_for(lock, delay, [this] { return stopping_; });
}

std::vector<RecordedRequest> TeacherService::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<RecordedRequest> TeacherService::requests_to(Endpoint e) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : log_) {
    if (r.endpoint == e) out.push_back(r);
  }
  return out;
}

size_t TeacherService::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

void TeacherService::clear_requests() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// Counts every logged request, unrouted ones included; clear_requests() starts the count again
// from zero.
bool TeacherService::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

void TeacherService::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

void TeacherService::add_control(std::string path, std::function<ScriptedAnswer(const std::string& body)> control) {
  std::lock_guard lock(mutex_);
  controls_.emplace_back(std::move(path), std::move(control));
}

ClosedPort::ClosedPort() {
  // Bound but never listening: the kernel refuses connections, and no one else can take the port
  // while this object holds it.
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // If socket creation fails, port_ stays 0.
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free loopback port.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    // If bind or getsockname fails, port_ stays 0, while the socket stays open until the
    // destructor closes it.
    port_ = ntohs(addr.sin_port);
  }
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ClosedPort::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace pw::testing
