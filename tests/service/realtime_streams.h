// The teacher service's two server-sent-event streams, as the stand-in serves them: each request
// opens a stream that stays open until the client leaves, a test ends it or the service stops.
// Tests push events into the open streams, end them, refuse new ones and read every connection
// the page made, in process or over the test controls below.
//
// Test controls (HTTP, on the stand-in's own port, outside the API's paths):
//   POST /test/realtime/push         {"stream": "bootstrap"|"assignment", "event": NAME, "data": TEXT or JSON}
//                                    -> {"delivered": N}  (JSON data is sent compact)
//   POST /test/realtime/close        -> {"closed": N}     ends every open stream
//   POST /test/realtime/refuse       {"status": S}        answers new streams with S (0: accept again)
//   GET  /test/realtime/connections  -> {"connections": [{"stream", "query", "origin", "open"}...]}
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/config.h"

namespace httplib {
class Server;
}

namespace pw::testing {

enum class StreamKind {
  Bootstrap,   // GET /api/edu/student/bootstrap/realtime
  Assignment,  // GET /api/edu/student/realtime
};

std::string_view stream_path(StreamKind kind);
// "bootstrap", "assignment".
std::string_view stream_kind_name(StreamKind kind);
std::optional<StreamKind> stream_kind_from_name(std::string_view name);

// The origin quillbox's page is served from: the one origin the streams admit across origins.
inline constexpr std::string_view kPageOrigin = shell::kAppOrigin;

// One event as it goes over the wire: "event: NAME", one "data:" line per line of the data, a
// blank line.
std::string event_frame(std::string_view event, std::string_view data);

// One stream request as it arrived, and whether its stream is still open.
struct StreamConnection {
  StreamKind kind;
  std::string query;                  // raw query, still percent-encoded
  std::optional<std::string> origin;  // the request's Origin header
  bool open = false;                  // false once it ended, and at once for a refused request
};

class RealtimeStreams {
 public:
  RealtimeStreams() = default;
  ~RealtimeStreams();
  RealtimeStreams(const RealtimeStreams&) = delete;
  RealtimeStreams& operator=(const RealtimeStreams&) = delete;

  // Registers the stream endpoints and the test controls; before any catch-all handler, since the
  // server takes the first route that matches. Gives the server enough workers for held streams.
  void install(httplib::Server& server);
  // Ends every stream so that the server's workers are free to stop; streams opened later are
  // ended at once.
  void stop();

  // Queues the event on every open stream of the kind; the number of streams it was queued on.
  size_t push(StreamKind kind, std::string_view event, std::string_view data);
  // The same, and the event is kept for the next stream of the kind that opens: a client whose
  // stream was closed when the change came (a stream it left may still count as open until a
  // write to it fails) hears of it when it comes back.
  size_t push_and_keep(StreamKind kind, std::string_view event, std::string_view data);
  // Ends every open stream: each client sees its stream end (and may reconnect). How many ended.
  size_t close_all();
  // New stream requests are answered with this status and a text body; 0 accepts them again.
  void refuse(int status);

  std::vector<StreamConnection> connections() const;
  size_t connection_count(StreamKind kind) const;
  // Waits until at least n connections of the kind were made; false when the wait ran out.
  bool wait_for_connections(StreamKind kind, size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Connection {
    StreamConnection seen;
    std::deque<std::string> pending;  // frames not yet written
    bool ending = false;
    std::chrono::steady_clock::time_point last_write;  // only the stream's own worker touches it
  };

  // The body of one open stream: writes what is queued, ends when asked; false once it cannot go on.
  bool serve_stream(const std::shared_ptr<Connection>& c, bool& greeted, void* sink);
  void install_controls(httplib::Server& server);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  int refuse_status_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::map<StreamKind, std::vector<std::string>> kept_;  // frames for the next stream of the kind
};

}  // namespace pw::testing
