// teacher-service-standin: the stand-in teacher service as a program, for end-to-end tests.
//
//   teacher-service-standin [--port N] [--script FILE] [--answer ANSWER]... [--log FILE]
//
// --port N       listen on 127.0.0.1:N (default 0: a free port)
// --script FILE  scripted answers as JSON:
//                {"answers": [{"endpoint": "live_sessions", "status": 409, "body": "text",
//                              "json": {...}, "delay_ms": 0, "assignment_id": "a1",
//                              "once": false, "content_type": "application/json"}]}
//                ("json" is written compact as the body; "once" queues a one-time answer)
// --answer ANSWER ENDPOINT:STATUS[:DELAY_MS[:BODY]], a standing answer (BODY may hold colons)
// --demo         answers the student-config and assignment requests from a sample classroom
//                (join code DEMO-2026, open at any hour: an essay returned with the teacher's
//                feedback, export allowed; a reading response with a reference PDF, the essay as
//                linked work and a study browser with an allow list; an exam that requires lockdown,
//                which a lockdown violation closes to the student until POST /test/access/approve)
// --feedback FILE with --demo: what the teacher set on the sample's assignments, as JSON
//                {"assignments": {"ID": {"rubric": [...], "student_feedback": {...}, ...}}}, in place
//                of the sample's own feedback, and optionally "classroom": {"name": ...}; the
//                fields are merged into every copy of the
//                assignment served, and the student's feedback resolutions mark the annotation
//                resolved in them and a feedback request is kept as their student_feedback_request;
//                the file is read again whenever it changes
// --log FILE     appends each request as one line of compact JSON, every character a quoted
//                literal would escape written as a \u escape:
//                {"method","target","path","query","headers":[[name,value]...],"body","endpoint",
//                "assignment_id"}
//
// It also serves the two event streams (GET /api/edu/student/bootstrap/realtime and
// /api/edu/student/realtime, readable across origins by quillbox's page only) and their test
// controls under /test/realtime/ (push an event, end or refuse streams, list the connections; see
// tests/service/realtime_streams.h). Stream requests are not written to the --log file. With --demo,
// POST /test/access/approve is the teacher approving every access a lockdown violation held, and
// every access request (see tests/service/access_holds.h); it answers {"approved": N}.
//
// Prints "listening http://127.0.0.1:PORT" on standard output once it accepts requests, and runs
// until SIGINT or SIGTERM. Endpoint names: student_config, student_assignment, assignment_open,
// assignment_close, feedback_resolutions, access_requests, feedback_requests, live_sessions,
// replays.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "tests/service/demo_classroom.h"
#include "tests/service/teacher_service.h"

namespace {

using pw::testing::Endpoint;
using pw::testing::ScriptedAnswer;
using pw::testing::TeacherService;

struct ScriptEntry {
  Endpoint endpoint;
  ScriptedAnswer answer;
  std::optional<std::string> assignment_id;
  bool once = false;
};

int usage(const std::string& why) {
  std::cerr << "teacher-service-standin: " << why << "\n"
            << "usage: teacher-service-standin [--port N] [--demo [--feedback FILE]] [--script FILE] [--answer "
               "ENDPOINT:STATUS[:DELAY_MS[:BODY]]]... [--log FILE]\n";
  return 2;
}

bool parse_int(std::string_view s, long long& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

pw::Result<Endpoint> endpoint_named(std::string_view name) {
  if (auto e = pw::testing::endpoint_from_name(name)) return *e;
  return pw::error("unknown endpoint \"" + std::string(name) + "\"");
}

pw::Result<ScriptEntry> parse_answer_flag(std::string_view flag) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (parts.size() < 3) {
    size_t colon = flag.find(':', start);
    if (colon == std::string_view::npos) break;
    parts.push_back(flag.substr(start, colon - start));
    start = colon + 1;
  }
  parts.push_back(flag.substr(start));
  if (parts.size() < 2) return pw::error("--answer needs ENDPOINT:STATUS");
  auto e = endpoint_named(parts[0]);
  if (!e) return std::move(e).take_error();
  ScriptEntry entry{*e, pw::testing::default_answer(*e), std::nullopt, false};
  long long n = 0;
  if (!parse_int(parts[1], n)) return pw::error("bad status in --answer");
  entry.answer.status = static_cast<int>(n);
  if (parts.size() > 2) {
    if (!parse_int(parts[2], n) || n < 0) return pw::error("bad delay in --answer");
    entry.answer.delay = std::chrono::milliseconds(n);
  }
  if (parts.size() > 3) entry.answer.body = std::string(parts[3]);
  return entry;
}

pw::Result<std::vector<ScriptEntry>> read_script(const std::string& path) {
  auto text = pw::read_file(path);
  if (!text) return pw::error(path + ": " + text.error());
  auto root = pw::json::parse(*text);
  if (!root) return pw::error(path + ": " + root.error());
  const pw::json::Value* answers = root->find("answers");
  if (!answers || !answers->is_array()) return pw::error(path + ": expected {\"answers\": [...]}");
  std::vector<ScriptEntry> out;
  for (const auto& a : answers->as_array()) {
    const pw::json::Value* name = a.find("endpoint");
    if (!name || !name->is_string()) return pw::error(path + ": an answer without \"endpoint\"");
    auto e = endpoint_named(name->as_string());
    if (!e) return pw::error(path + ": " + e.error());
    ScriptEntry entry{*e, pw::testing::default_answer(*e), std::nullopt, false};
    if (const auto* v = a.find("status"); v && v->is_unsigned()) entry.answer.status = static_cast<int>(v->as_unsigned());
    if (const auto* v = a.find("body"); v && v->is_string()) entry.answer.body = v->as_string();
    if (const auto* v = a.find("json")) entry.answer.body = pw::json::to_compact(*v);
    if (const auto* v = a.find("delay_ms"); v && v->is_unsigned())
      entry.answer.delay = std::chrono::milliseconds(v->as_unsigned());
    if (const auto* v = a.find("content_type"); v && v->is_string()) entry.answer.content_type = v->as_string();
    if (const auto* v = a.find("assignment_id"); v && v->is_string()) entry.assignment_id = v->as_string();
    if (const auto* v = a.find("once"); v && v->is_bool()) entry.once = v->as_bool();
    out.push_back(std::move(entry));
  }
  return out;
}

pw::Result<std::shared_ptr<pw::testing::FeedbackBook>> read_feedback(const std::string& path) {
  auto book = std::make_shared<pw::testing::FeedbackBook>();
  if (auto st = book->load_file(path); !st) return std::move(st).take_error();
  return book;
}

}  // namespace

int main(int argc, char** argv) {
  long long port = 0;
  std::string log_path;
  std::vector<ScriptEntry> entries;
  bool demo = false;
  std::shared_ptr<pw::testing::FeedbackBook> feedback;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--demo") {
      demo = true;
      continue;
    }
    if (i + 1 >= argc) return usage("missing value after " + std::string(flag));
    std::string_view value = argv[++i];
    if (flag == "--port") {
      if (!parse_int(value, port) || port < 0 || port > 65535) return usage("bad port");
    } else if (flag == "--script") {
      auto script = read_script(std::string(value));
      if (!script) return usage(script.error());
      for (auto& e : *script) entries.push_back(std::move(e));
    } else if (flag == "--answer") {
      auto e = parse_answer_flag(value);
      if (!e) return usage(e.error());
      entries.push_back(std::move(*e));
    } else if (flag == "--feedback") {
      auto book = read_feedback(std::string(value));
      if (!book) return usage(book.error());
      feedback = std::move(*book);
    } else if (flag == "--log") {
      log_path = std::string(value);
    } else {
      return usage("unknown flag " + std::string(flag));
    }
  }

  // Signals are taken by sigwait below; the server's threads inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::ofstream log;
  std::mutex log_mutex;
  TeacherService service;  // after the log: stopped before the log closes
  if (feedback && !demo) return usage("--feedback needs --demo");
  if (demo) pw::testing::install_demo_classroom(service, feedback);
  for (auto& e : entries) {
    if (e.once) service.script_once(e.endpoint, std::move(e.answer));
    else service.script(e.endpoint, std::move(e.answer), std::move(e.assignment_id));
  }
  if (!log_path.empty()) {
    log.open(log_path, std::ios::app | std::ios::binary);
    if (!log) return usage("cannot open log file " + log_path);
    service.on_request([&](const pw::testing::RecordedRequest& r) {
      std::lock_guard lock(log_mutex);
      log << pw::testing::request_log_line(r) << '\n' << std::flush;
    });
  }
  if (auto started = service.start(static_cast<int>(port)); !started) {
    std::cerr << "teacher-service-standin: " << started.error() << "\n";
    return 1;
  }
  std::cout << "listening " << service.origin() << std::endl;
  if (demo) std::cout << "demo classroom: join code " << pw::testing::kDemoJoinCode << std::endl;

  int sig = 0;
  sigwait(&stop_signals, &sig);
  service.stop();
  return 0;
}
