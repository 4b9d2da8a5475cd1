/*
 * Serves the two student server-sent-event endpoints on an httplib server and lets tests feed
 * them. Every stream request is recorded as a Connection in connections_, which never shrinks, and
 * its chunked provider calls serve_stream over and over. Each call waits on changed_ for queued
 * frames or an end signal, then writes what it found. push and push_and_keep queue frames,
 * close_all and stop mark streams to end, and refuse makes later requests fail. All shared state
 * sits under mutex_, and changed_ is notified after every change, which also wakes
 * wait_for_connections. install must run before the server starts, and it clears an earlier stop.
 */
#include "tests/service/realtime_streams.h"

#include <httplib.h>

#include <algorithm>

#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace pw::testing {

namespace {

using namespace std::chrono_literals;

// Streams hold a worker each for as long as they are open; the page holds a few at a time, and
// the API's requests must still find a free worker.
constexpr size_t kWorkers = 48;
// How long an idle stream waits for news before it looks at its socket again.
constexpr auto kIdleWait = 100ms;
// Reconnection delay the streams ask of clients, so an ended stream comes back quickly.
constexpr std::string_view kGreeting = "retry: 500\n\n";
// A comment line written to an idle stream: a client that left is only noticed on a write.
constexpr std::string_view kKeepAlive = ":\n\n";
// With a 100ms idle wait, an idle stream gets a keep-alive roughly every 500 to 600ms.
constexpr auto kKeepAliveEvery = 500ms;

// Sends the value as compact JSON with the given status.
void answer_json(httplib::Response& res, int status, const json::Value& body) {
  res.status = status;
  res.set_content(json::to_compact(body), "application/json");
}

// Errors are always 400, with the reason under "error".
void answer_error(httplib::Response& res, const std::string& why) {
  json::Object o;
  o["error"] = why;
  answer_json(res, 400, json::Value(std::move(o)));
}

// Cross-origin reads are granted to the page's own origin only, never to any origin.
void admit_page_origin(const httplib::Request& req, httplib::Response& res) {
  // Requires an exact string match; a request without an Origin header gets no CORS headers at
  // all.
  if (req.has_header("Origin") && req.get_header_value("Origin") == kPageOrigin) {
    res.set_header("Access-Control-Allow-Origin", std::string(kPageOrigin));
    res.set_header("Vary", "Origin");
  }
}

}  // namespace

// Any kind other than Bootstrap maps to the assignment path.
std::string_view stream_path(StreamKind kind) {
  return kind == StreamKind::Bootstrap ? "/api/edu/student/bootstrap/realtime" : "/api/edu/student/realtime";
}

std::string_view stream_kind_name(StreamKind kind) { return kind == StreamKind::Bootstrap ? "bootstrap" : "assignment"; }

// Inverse of stream_kind_name, found by trying both kinds; any other name gives nullopt.
std::optional<StreamKind> stream_kind_from_name(std::string_view name) {
  for (StreamKind k : {StreamKind::Bootstrap, StreamKind::Assignment}) {
    if (stream_kind_name(k) == name) return k;
  }
  return std::nullopt;
}

// Splits the data on '\n' and writes each piece as its own "data: " line. "one\ntwo" becomes two
// data lines. Empty data still gives one empty "data: " line. A trailing newline, as in "a\n",
// adds a final empty data line.
std::string event_frame(std::string_view event, std::string_view data) {
  std::string out = "event: " + std::string(event) + "\n";
  size_t start = 0;
  while (true) {
    size_t nl = data.find('\n', start);
    out += "data: " + std::string(data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start)) +
           "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out + "\n";
}

// Wakes every waiting stream so that no worker stays blocked on this object after it is gone.
RealtimeStreams::~RealtimeStreams() { stop(); }

// Clearing stopping_ lets a stopped object serve again after a new install.
void RealtimeStreams::install(httplib::Server& server) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  // Replaces the server's default pool, because each open stream keeps one worker for as long as
  // it lasts.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  for (StreamKind kind : {StreamKind::Bootstrap, StreamKind::Assignment}) {
    server.Get(std::string(stream_path(kind)), [this, kind](const httplib::Request& req, httplib::Response& res) {
      admit_page_origin(req, res);
      // Shared because the connection list and both provider callbacks keep it alive after this
      // handler returns.
      auto c = std::make_shared<Connection>();
      c->seen.kind = kind;
      size_t q = req.target.find('?');
      // Everything after the first '?', kept raw.
      if (q != std::string::npos) c->seen.query = req.target.substr(q + 1);
      if (req.has_header("Origin")) c->seen.origin = req.get_header_value("Origin");
      int refused = 0;
      {
        std::lock_guard lock(mutex_);
        // The connection is recorded even when it is refused, with open false, so tests can still
        // see the attempt.
        refused = refuse_status_;
        c->seen.open = refused == 0;
        connections_.push_back(c);
        if (c->seen.open) {
          // Kept frames are moved to the first stream of the kind that opens and then erased.
          // Later streams never see them.
          auto kept = kept_.find(kind);
          if (kept != kept_.end()) {
            for (std::string& frame : kept->second) c->pending.push_back(std::move(frame));
            kept_.erase(kept);
          }
        }
      }
      // Wakes wait_for_connections, which counts every recorded connection.
      changed_.notify_all();
      if (refused != 0) {
        res.status = refused;
        res.set_content("stream refused\n", "text/plain");
        return;
      }
      res.set_header("Cache-Control", "no-store");
      // Held on the heap so the greeting flag persists across the provider's repeated calls.
      auto greeted = std::make_shared<bool>(false);
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, c, greeted](size_t, httplib::DataSink& sink) { return serve_stream(c, *greeted, &sink); },
          [this, c](bool) {
            {
              std::lock_guard lock(mutex_);
              c->seen.open = false;
            }
            changed_.notify_all();
          });
    });
  }
  install_controls(server);
}

// Each call does one step of the stream. The first call writes only the retry greeting. Later
// calls wait up to kIdleWait, write every queued frame, fall back to a keep-alive after enough
// silence, and finish the response once the stream is told to end.
bool RealtimeStreams::serve_stream(const std::shared_ptr<Connection>& c, bool& greeted, void* sink_ptr) {
  auto& sink = *static_cast<httplib::DataSink*>(sink_ptr);
  const auto now = std::chrono::steady_clock::now();
  if (!greeted) {
    greeted = true;
    c->last_write = now;
    return sink.write(kGreeting.data(), kGreeting.size());
  }
  std::string out;
  bool end = false;
  {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups and against notifications that arrived before
    // the wait began.
    changed_.wait_for(lock, kIdleWait, [&] { return stopping_ || c->ending || !c->pending.empty(); });
    for (const std::string& frame : c->pending) out += frame;
    c->pending.clear();
    // Frames queued before the end signal are drained above, so they are still written before
    // done().
    end = stopping_ || c->ending;
  }
  // Keep-alives are the only way to notice a client that left, because a write to it fails.
  if (out.empty() && !end && std::chrono::steady_clock::now() - c->last_write >= kKeepAliveEvery) out = kKeepAlive;
  if (!out.empty()) {
    // Returning false tells the server the client is gone, and the stream is released.
    if (!sink.write(out.data(), out.size())) return false;
    c->last_write = std::chrono::steady_clock::now();
  }
  // A connection opened after stop() ends on its second call, right after its greeting.
  if (end) sink.done();
  return true;
}

// Does not remove connections; every stream notices the flag on its next wake.
void RealtimeStreams::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

// The frame is built once, outside the lock, and copied to each matching stream. Streams that are
// closed or already ending are skipped and not counted.
size_t RealtimeStreams::push(StreamKind kind, std::string_view event, std::string_view data) {
  const std::string frame = event_frame(event, data);
  size_t n = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& c : connections_) {
      if (c->seen.kind != kind || !c->seen.open || c->ending) continue;
      c->pending.push_back(frame);
      ++n;
    }
  }
  changed_.notify_all();
  return n;
}

// The kept frames for a kind pile up across calls until a stream of that kind opens. The return
// value counts only the streams open now.
size_t RealtimeStreams::push_and_keep(StreamKind kind, std::string_view event, std::string_view data) {
  {
    std::lock_guard lock(mutex_);
    kept_[kind].push_back(event_frame(event, data));
  }
  return push(kind, event, data);
}

// Streams that are already closed or already ending are not counted again.
size_t RealtimeStreams::close_all() {
  size_t n = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& c : connections_) {
      if (!c->seen.open || c->ending) continue;
      c->ending = true;
      ++n;
    }
  }
  changed_.notify_all();
  return n;
}

// No notify is needed, because the status is read only when the next request arrives.
void RealtimeStreams::refuse(int status) {
  std::lock_guard lock(mutex_);
  refuse_status_ = status;
}

// Returns copies, taken in the order the requests arrived.
std::vector<StreamConnection> RealtimeStreams::connections() const {
  std::lock_guard lock(mutex_);
  std::vector<StreamConnection> out;
  for (const auto& c : connections_) out.push_back(c->seen);
  return out;
}

// Counts every connection of the kind ever made, including closed and refused ones.
size_t RealtimeStreams::connection_count(StreamKind kind) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(connections_.begin(), connections_.end(), [&](const auto& c) { return c->seen.kind == kind; }));
}

// Same count as connection_count, waited on the condition variable, so each new request re-checks
// it.
bool RealtimeStreams::wait_for_connections(StreamKind kind, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                             [&](const auto& c) { return c->seen.kind == kind; })) >= n;
  });
}

void RealtimeStreams::install_controls(httplib::Server& server) {
  server.Post("/test/realtime/push", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    if (!body) return answer_error(res, body.error());
    const json::Value* stream = body->find("stream");
    const json::Value* event = body->find("event");
    const json::Value* data = body->find("data");
    // A missing or non-string "stream" gives the same error as an unknown name.
    auto kind = stream && stream->is_string() ? stream_kind_from_name(stream->as_string()) : std::nullopt;
    if (!kind) return answer_error(res, "\"stream\" must be \"bootstrap\" or \"assignment\"");
    if (!event || !event->is_string() || event->as_string().empty()) return answer_error(res, "\"event\" must name the event");
    // No data is sent as an empty string, and string data is sent as it is. Any other JSON is
    // written compact, so {"x": [1]} is sent as {"x":[1]}.
    std::string text = !data ? "" : data->is_string() ? data->as_string() : json::to_compact(*data);
    json::Object o;
    o["delivered"] = static_cast<uint64_t>(push(*kind, event->as_string(), text));
    answer_json(res, 200, json::Value(std::move(o)));
  });
  server.Post("/test/realtime/close", [this](const httplib::Request&, httplib::Response& res) {
    json::Object o;
    o["closed"] = static_cast<uint64_t>(close_all());
    answer_json(res, 200, json::Value(std::move(o)));
  });
  server.Post("/test/realtime/refuse", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    // A body that fails to parse leaves status null, and the request falls to the error below.
    const json::Value* status = body ? body->find("status") : nullptr;
    // Accepts 0 or 300 to 599. A success status such as 200 would not read as a refusal, so it is
    // rejected.
    if (!status || !status->is_unsigned() || (status->as_unsigned() != 0 && status->as_unsigned() < 300) ||
        status->as_unsigned() > 599) {
      return answer_error(res, "\"status\" must be 0 or a status from 300 to 599");
    }
    refuse(static_cast<int>(status->as_unsigned()));
    json::Object o;
    o["ok"] = true;
    answer_json(res, 200, json::Value(std::move(o)));
  });
  server.Get("/test/realtime/connections", [this](const httplib::Request&, httplib::Response& res) {
    json::Array list;
    for (const StreamConnection& c : connections()) {
      json::Object o;
      o["stream"] = std::string(stream_kind_name(c.kind));
      o["query"] = c.query;
      // A request without an Origin header is listed with origin null.
      o["origin"] = c.origin ? json::Value(*c.origin) : json::Value();
      o["open"] = c.open;
      list.push_back(json::Value(std::move(o)));
    }
    json::Object o;
    o["connections"] = std::move(list);
    answer_json(res, 200, json::Value(std::move(o)));
  });
}

}  // namespace pw::testing
