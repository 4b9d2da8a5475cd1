// quillpost as a process against the stand-in teacher service.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "publisher/test_support.h"
#include "tests/service/teacher_service.h"

extern char** environ;

namespace pw::publisher {
namespace {

using test::minimal_session;
using test::request_with;
using testing::Endpoint;
using testing::ScriptedAnswer;

struct ProcessRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Which output stream quillpost finds closed by its reader from the start.
enum class ClosedStream { None, Out, Err };

// Starts quillpost, writes input to its standard input and collects both output streams.
ProcessRun run_quillpost(const std::string& input, bool keep_display = false, ClosedStream closed = ClosedStream::None) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  // The program must work without a display.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!keep_display && (kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0)) continue;
    env_text.push_back(kv);
  }
  std::vector<char*> envp;
  for (auto& kv : env_text) envp.push_back(kv.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QUILLPOST_PATH), nullptr};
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
  EXPECT_EQ(posix_spawn(&pid, QUILLPOST_PATH, &actions, &attr, argv, envp.data()), 0);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);

  ProcessRun run;
  size_t written = 0;
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  bool out_open = true, err_open = true;
  if (closed == ClosedStream::Out) {
    close(out[0]);
    out[0] = -1;
    out_open = false;
  } else if (closed == ClosedStream::Err) {
    close(err[0]);
    err[0] = -1;
    err_open = false;
  }
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (poll(fds.data(), fds.size(), 30000) <= 0) break;
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buf[4096];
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
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}

class QuillpostProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.start()); }
  std::string request(const std::string& session = minimal_session()) {
    return request_with("\"" + service_.origin() + "\"", session);
  }
  testing::TeacherService service_;
};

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

TEST_F(QuillpostProcess, AnOutputStreamThatCannotBeWrittenEndsWithStatus101) {
  // A reader that went away must not kill the program with a signal.
  ProcessRun no_stdout = run_quillpost(request(), false, ClosedStream::Out);
  EXPECT_EQ(no_stdout.status, 101);
  EXPECT_NE(no_stdout.err.find("standard output"), std::string::npos) << no_stdout.err;

  ProcessRun no_stderr = run_quillpost(request_with("\" \"", minimal_session()), false, ClosedStream::Err);
  EXPECT_EQ(no_stderr.status, 101);
  EXPECT_EQ(no_stderr.out, "");
}

}  // namespace
}  // namespace pw::publisher
