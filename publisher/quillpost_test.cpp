// quillpost as a process against the stand-in teacher service.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>

#include "base/test_support.h"
#include "publisher/test_support.h"
#include "tests/service/teacher_service.h"

// Read entry by entry to build the child's environment, so the child inherits this process's
// variables except, by default, the two display ones.
extern char** environ;

namespace pw::publisher {
namespace {

using test::minimal_session;
using test::request_with;
using testing::Endpoint;
using testing::ScriptedAnswer;

// status is the child's exit code, or the negated number of the signal that ended it.
struct ProcessRun {
  int status = -1;
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // the child's peak resident set
};

// Which output stream quillpost finds closed by its reader from the start.
enum class ClosedStream { None, Out, Err };

// Starts quillpost, writes input to its standard input and collects both output streams.
ProcessRun run_quillpost(const std::string& input, bool keep_display = false, ClosedStream closed = ClosedStream::None) {
  // Index 0 is each pipe's read end and 1 its write end: the child reads in[0] and writes out[1]
  // and err[1].
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order, so the dups come before the closes; closing every original end
  // leaves the child only descriptors 0 to 2 from these pipes, and a child copy of in[1] would
  // keep its standard input from reaching end of file.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  // The program must work without a display.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // rfind at position 0 is a prefix test, so "DISPLAY=" drops only that variable and not one
    // whose name merely ends in DISPLAY.
    if (!keep_display && (kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0)) continue;
    env_text.push_back(kv);
  }
  std::vector<char*> envp;
  for (auto& kv : env_text) envp.push_back(kv.data());
  envp.push_back(nullptr);
  const std::string quillpost = pw::test::built_file(QUILLPOST_IN_BUILD).string();
  char* argv[] = {const_cast<char*>(quillpost.c_str()), nullptr};
  // The program starts with the default signal actions, whatever this test process ignores
  // (the stand-in service ignores SIGPIPE, and ignored signals pass through exec).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, quillpost.c_str(), &actions, &attr, argv, envp.data()), 0);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: while it holds out[1] or err[1], those pipes never
  // report end of file and collection would wait for the poll timeout.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  ProcessRun run;
  size_t written = 0;
  // Non-blocking, so a write into a nearly full pipe returns a short count instead of stalling
  // while the child is itself blocked writing output.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  // Empty input means immediate end of file for the child; otherwise in[1] closes once every byte
  // is written or a write fails.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  bool out_open = true, err_open = true;
  // The closed reader is set up before polling starts, so the child's first write to that stream
  // already finds no reader.
  if (closed == ClosedStream::Out) {
    close(out[0]);
    out[0] = -1;
    out_open = false;
  } else if (closed == ClosedStream::Err) {
    close(err[0]);
    err[0] = -1;
    err_open = false;
  }
  // Feeding input and draining both outputs in one loop keeps either side from filling a pipe
  // while the other waits; it ends once both outputs report end of file or an error.
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    // Thirty seconds with no ready descriptor, or a poll error, ends collection with whatever
    // arrived.
    if (poll(fds.data(), fds.size(), 30000) <= 0) break;
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        // Writes what the pipe takes of the remaining input; a large input goes over several
        // rounds, with written advancing by each count.
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buf[4096];
      // A read of 0 after POLLHUP, or a read error, marks that output as finished.
      ssize_t n = read(p.fd, buf, sizeof buf);
      std::string& sink = p.fd == out[0] ? run.out : run.err;
      if (n > 0) sink.append(buf, static_cast<size_t>(n));
      else (p.fd == out[0] ? out_open : err_open) = false;
    }
  }
  if (in[1] >= 0) close(in[1]);
  if (out[0] >= 0) close(out[0]);
  if (err[0] >= 0) close(err[0]);
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and fills its resource usage; on Linux ru_maxrss is in kilobytes, which
  // peak_rss_kib assumes.
  wait4(pid, &status, 0, &usage);
  run.peak_rss_kib = usage.ru_maxrss;
  // A signal death becomes its negated number, e.g. SIGPIPE gives -13, so it never matches an exit
  // status such as 1 or 101.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}

// Every test starts its own teacher service; request() wraps that service's origin in JSON quotes
// and pairs it with a snapshot, the minimal one by default.
class QuillpostProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.start()); }
  std::string request(const std::string& session = minimal_session()) {
    return request_with("\"" + service_.origin() + "\"", session);
  }
  testing::TeacherService service_;
};

// The answer's unknown key is dropped and the absent needs_checkpoint comes out false, in one line
// with the keys in ascending order.
TEST_F(QuillpostProcess, PrintsTheAcknowledgementAsOneCompactLine) {
  service_.script(Endpoint::LiveSessions,
                  {200, R"({"used_checkpoint":true,"extra":[1],"latest_history_t":9,"accepted_history_count":3})"});
  ProcessRun run = run_quillpost(request() + "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"accepted_history_count\":3,\"latest_history_t\":9,\"needs_checkpoint\":false,\"used_checkpoint\":true}\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(QuillpostProcess, SendsTheSnapshotBodyExactly) {
  // Keys out of order, unknown keys, generic history values with unsorted keys, floats and escapes.
  const std::string session =
      R"({"violations":[{"t":5,"kind":"focus","detail":"left \"the\" window"}],"assignment_id":"a\/1","assignment_title":"\u00c9tude",)"
      R"("course":"English","student_name":"Ada","current_text":"line\none\ttab","extra":{"ignored":true},)"
      R"("document_history":[{"t":0,"pos":0,"ins":"a","del":"","absolute_wall_ms":1714550400000},{"z":1.50,"a":-0.0,"m":1e16},null,"x"],)"
      R"("keystroke_log":"","focus_events":[{"t":-5,"state":"blur","reason":null},{"state":"focus","t":7,"reason":"click"}],)"
      R"("url_history":[{"t":1,"url":"https://example.org/a?b=c","allowed":true,"source":"nav"}],"violation_count":1,)"
      R"("last_activity_at":"2024-05-01T08:00:00+00:00","schedule_open":true,"focused":false,"hid_active":true,)"
      R"("history_base_count":null,"current_url":null,"client_platform":"linux","updated_at":"u"})";
  ProcessRun run = run_quillpost(request(session));
  ASSERT_EQ(run.status, 0) << run.err;
  auto received = service_.requests_to(Endpoint::LiveSessions);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/api/edu/live-sessions");
  EXPECT_EQ(received[0].header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(received[0].body,
            R"({"id":"","assignment_id":"a/1","assignment_title":"Étude","course":"English","classroom":null,"student_name":"Ada",)"
            R"("current_text":"line\none\ttab","document_history":[{"absolute_wall_ms":1714550400000,"del":"","ins":"a","pos":0,"t":0},)"
            R"({"a":-0.0,"m":1e16,"z":1.5},null,"x"],"keystroke_log":"","focus_events":[{"t":-5,"state":"blur"},)"
            R"({"t":7,"state":"focus","reason":"click"}],"current_url":null,"current_url_title":null,)"
            R"("url_history":[{"t":1,"url":"https://example.org/a?b=c","allowed":true,"source":"nav"}],"violation_count":1,)"
            R"("violations":[{"t":5,"kind":"focus","detail":"left \"the\" window"}],"last_activity_at":"2024-05-01T08:00:00+00:00",)"
            R"("schedule_open":true,"focused":false,"hid_active":true,"capture_replay":false,"replay_session_id":null,)"
            R"("client_platform":"linux","updated_at":"u"})");
}

// One process per case against a rescripted answer: success bodies that are not an acknowledgement
// give zeros, a 409 without one asks for a checkpoint, a two-number array gives count and latest
// t, and 5xx statuses fail with the reason phrase.
TEST_F(QuillpostProcess, AcknowledgementCases) {
  struct Case {
    ScriptedAnswer answer;
    int status;
    std::string out;
    std::string err;
  };
  const std::string zero = "{\"accepted_history_count\":0,\"latest_history_t\":0,\"needs_checkpoint\":false,\"used_checkpoint\":false}\n";
  const std::vector<Case> cases = {
      {{200, "[5,6]"}, 0, "{\"accepted_history_count\":5,\"latest_history_t\":6,\"needs_checkpoint\":false,\"used_checkpoint\":false}\n", ""},
      {{200, ""}, 0, zero, ""},
      {{204, ""}, 0, zero, ""},
      {{200, "not json"}, 0, zero, ""},
      {{409, "<html>conflict</html>"}, 0,
       "{\"accepted_history_count\":0,\"latest_history_t\":0,\"needs_checkpoint\":true,\"used_checkpoint\":false}\n", ""},
      {{409, R"({"accepted_history_count":2,"needs_checkpoint":false})"}, 0,
       "{\"accepted_history_count\":2,\"latest_history_t\":0,\"needs_checkpoint\":false,\"used_checkpoint\":false}\n", ""},
      {{500, "oops"}, 1, "", "live session publish failed: 500 Internal Server Error\n"},
      {{503, ""}, 1, "", "live session publish failed: 503 Service Unavailable\n"},
      {{599, ""}, 1, "", "live session publish failed: 599 <unknown status code>\n"},
  };
  for (const Case& c : cases) {
    service_.script(Endpoint::LiveSessions, c.answer);
    ProcessRun run = run_quillpost(request());
    EXPECT_EQ(run.status, c.status) << c.answer.status << " " << c.answer.body;
    EXPECT_EQ(run.out, c.out) << c.answer.status << " " << c.answer.body;
    EXPECT_EQ(run.err, c.err) << c.answer.status << " " << c.answer.body;
  }
}

// An origin of space, slash, space counts as empty and fails before any connection; a refused port
// is a network error; neither reaches the service.
TEST_F(QuillpostProcess, EmptyOriginAndClosedPort) {
  ProcessRun empty = run_quillpost(request_with("\" / \"", minimal_session()));
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "live session publish failed: empty API origin\n");

  testing::ClosedPort closed;
  ProcessRun refused = run_quillpost(request_with("\"" + closed.origin() + "\"", minimal_session()));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.rfind("network error: ", 0), 0u) << refused.err;
  EXPECT_EQ(service_.request_count(), 0u);
}

// Empty input fails as a parse error, invalid UTF-8 fails while reading, and text after the
// request object is refused; none of them sends a request.
TEST_F(QuillpostProcess, InputErrors) {
  ProcessRun empty = run_quillpost("");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "failed to parse IPC request JSON: EOF while parsing a value at line 1 column 0\n");

  ProcessRun not_utf8 = run_quillpost("{\"api_origin\":\"\xC3\x28\"}");
  EXPECT_EQ(not_utf8.status, 1);
  EXPECT_EQ(not_utf8.err, "failed to read IPC request from stdin: stream did not contain valid UTF-8\n");

  ProcessRun trailing = run_quillpost(request() + " x");
  EXPECT_EQ(trailing.status, 1);
  EXPECT_NE(trailing.err.find("trailing characters at line 1 column"), std::string::npos) << trailing.err;
  EXPECT_EQ(service_.request_count(), 0u);
}

// The second run uses an origin that fails, so the program's only output is its error text, which
// then meets the closed standard error.
TEST_F(QuillpostProcess, AnOutputStreamThatCannotBeWrittenEndsWithStatus101) {
  // A reader that went away must not kill the program with a signal.
  ProcessRun no_stdout = run_quillpost(request(), false, ClosedStream::Out);
  EXPECT_EQ(no_stdout.status, 101);
  EXPECT_NE(no_stdout.err.find("standard output"), std::string::npos) << no_stdout.err;

  ProcessRun no_stderr = run_quillpost(request_with("\" \"", minimal_session()), false, ClosedStream::Err);
  EXPECT_EQ(no_stderr.status, 101);
  EXPECT_EQ(no_stderr.out, "");
}

// A raw HTTP/1.1 listener on 127.0.0.1 that answers every request with one fixed head and, when
// asked, a generated body of any length streamed without holding it. Counts connections.
class RawServer {
 public:
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back for origin().
  RawServer(std::string head, size_t stream_bytes = 0) : head_(std::move(head)), stream_bytes_(stream_bytes) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    EXPECT_EQ(listen(fd_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // On Linux, shutting down the listening socket makes the blocked accept fail, so serve returns
  // and join can finish; stopping_ is set first so a connection accepted in that race is closed
  // unanswered.
  ~RawServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  // Serves one connection at a time and counts each before answering it, so connections() includes
  // ones the client dropped.
  void serve() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (stopping_) {
        close(c);
        return;
      }
      ++connections_;
      answer(c);
      close(c);
    }
  }
  void answer(int c) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
    // Read the whole body first: closing with unread bytes would reset the connection.
    size_t head_end = got.find("\r\n\r\n") + 4;
    size_t length = 0;
    // The header is searched in a lowered copy and used only within the head; e.g.
    // "Content-Length: 42" puts at+15 just past the colon, and stoul skips the space to give 42.
    // Without the header no body is awaited.
    if (size_t at = lower(got).find("content-length:"); at < head_end) length = std::stoul(got.substr(at + 15));
    while (got.size() < head_end + length) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
    if (!send_all(c, head_.data(), head_.size())) return;
    // The body is spaces in 64 KiB chunks, the last cut to what remains; stopping_ lets the
    // destructor cut a long stream short.
    std::string chunk(1 << 16, ' ');
    for (size_t sent = 0; sent < stream_bytes_ && !stopping_;) {
      size_t n = std::min(chunk.size(), stream_bytes_ - sent);
      if (!send_all(c, chunk.data(), n)) return;  // the client hung up
      sent += n;
    }
  }
  static std::string lower(std::string s) {
    // tolower gets the byte as unsigned char, since a negative char would be undefined behavior.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }
  static bool send_all(int c, const char* p, size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error rather than SIGPIPE, so a
      // client that hangs up mid-stream cannot kill the test process.
      ssize_t k = send(c, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  std::string head_;
  size_t stream_bytes_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the serving thread and the test thread both touch them.
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

std::string publish_url(const std::string& origin) { return origin + "/api/edu/live-sessions"; }

// Each redirect points at the test service; the program must report the status and not follow it,
// so the first server sees one connection and the service none.
TEST_F(QuillpostProcess, ARedirectIsAFailureAndItsTargetReceivesNothing) {
  const std::pair<int, const char*> redirects[] = {{301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
                                                   {307, "Temporary Redirect"}, {308, "Permanent Redirect"}};
  for (const auto& [code, reason] : redirects) {
    RawServer first("HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nLocation: " +
                    publish_url(service_.origin()) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ProcessRun run = run_quillpost(request_with("\"" + first.origin() + "\"", minimal_session()));
    EXPECT_EQ(run.status, 1) << code;
    EXPECT_EQ(run.out, "") << code;
    EXPECT_EQ(run.err, "live session publish failed: " + std::to_string(code) + " " + reason + "\n");
    EXPECT_EQ(first.connections(), 1) << code;
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

// Origins with user info, without the http scheme, with another scheme or with control characters
// must fail before connecting; the error masks credentials as *** and percent-encodes control
// characters.
TEST_F(QuillpostProcess, AnOriginThatIsNotAPlainHttpAddressFailsWithoutAConnection) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  const std::string host = "127.0.0.1:" + server.origin().substr(server.origin().rfind(':') + 1);
  struct Case {
    std::string origin_json;  // as written in the request
    std::string shown;        // the address the error shows
  };
  // The doubled backslashes leave JSON escapes in the request text, so the decoded origin holds
  // real CR, LF or NUL characters.
  const Case cases[] = {
      {"\"http://ada:secret@" + host + "\"", "http://***@" + host},
      {"\"http://ada@" + host + "\"", "http://***@" + host},
      {"\"" + host + "\"", host},
      {"\"localhost:1\"", "localhost:1"},
      {"\"ftp://" + host + "\"", "ftp://" + host},
      {"\"http://" + host + "\\r\\nX-Injected: 1\"", "http://" + host + "%0D%0AX-Injected: 1"},
      {"\"http://" + host + "/a\\nb\"", "http://" + host + "/a%0Ab"},
      {"\"http://" + host + "\\u0000\"", "http://" + host + "%00"},
  };
  for (const Case& c : cases) {
    ProcessRun run = run_quillpost(request_with(c.origin_json, minimal_session()));
    EXPECT_EQ(run.status, 1) << c.origin_json;
    EXPECT_EQ(run.out, "") << c.origin_json;
    EXPECT_EQ(run.err, "network error: error sending request for url (" + publish_url(c.shown) + ")\n")
        << c.origin_json;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(QuillpostProcess, NoAuthorizationHeaderIsSent) {
  ProcessRun run = run_quillpost(request());
  ASSERT_EQ(run.status, 0) << run.err;
  auto received = service_.requests_to(Endpoint::LiveSessions);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].header("Authorization").has_value());
}

// Both cases would stream a GiB of spaces; the program must give up with a network error while its
// peak memory stays under 64 MiB (64 * 1024 KiB) above the small-answer run.
TEST_F(QuillpostProcess, AnEndlessAnswerEndsTheRequestWithBoundedMemory) {
  constexpr size_t kGiB = size_t{1} << 30;
  // The small answer gives the program's own footprint to compare against.
  ProcessRun baseline = run_quillpost(request());
  ASSERT_EQ(baseline.status, 0) << baseline.err;

  struct Case {
    const char* name;
    std::string head;
  };
  const Case cases[] = {
      {"declared length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kGiB) + "\r\nConnection: close\r\n\r\n"},
      {"until the connection closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    RawServer server(c.head, kGiB);
    ProcessRun run = run_quillpost(request_with("\"" + server.origin() + "\"", minimal_session()));
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, "network error: error sending request for url (" + publish_url(server.origin()) + ")\n")
        << c.name;
    EXPECT_LT(run.peak_rss_kib - baseline.peak_rss_kib, 64 * 1024) << c.name;
  }
}

}  // namespace
}  // namespace pw::publisher
