// The workflow's commands end to end: through the command host, against the stand-in teacher
// service, in a private application folder, with recording fakes for the lockdown and the browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_registry.h"
#include "app/test_support.h"
#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/fs.h"
#include "base/utf8.h"
#include "browser/state.h"
#include "browser/study_browser.h"
#include "documents/edu_document.h"
#include "json/record.h"
#include "platform/shell/command_host.h"
#include "records/service_answers.h"
#include "tests/service/teacher_service.h"
#include "workflow/document_save.h"
#include "workflow/ports.h"
#include "workflow/session_commands.h"
#include "workflow/store.h"
#include "workflow/test_support.h"

namespace pw::app {
namespace {

namespace fs = std::filesystem;
using testing::ClosedPort;
using testing::Endpoint;
using testing::ScriptedAnswer;

// The block reason BlockedComputer gives the Recorder; every command refused on a blocked computer
// answers with exactly this text, JSON-quoted.
const std::string kVm = "Penwright cannot be used inside a virtual machine.";

// A lockdown that records what the workflow asked of it.
struct Recorder : workflow::LockdownGate {
  // Guards only `applied`, which starts that apply on threads the workflow starts can append to
  // while the test reads it through applied_now.
  std::mutex mu;
  std::vector<std::string> applied;  // assignment id, or "none" for a release
  // One entry per set_lockdown_suspended call, in call order; an export expects true and then
  // false around its save dialog.
  std::vector<bool> suspended;
  // When set, reported as the security block reason, and commands refuse with it, as
  // BlockedComputer shows.
  std::optional<std::string> block;
  // Answered by every apply call; no test here changes it.
  Status apply_result;
  // Atomic because a test turns it off after a save job was prepared, while that job may read it;
  // it drives both the hook answer and the input monitoring text.
  std::atomic<bool> hook_active{true};

  // Hands back a copy taken under the lock, so callers can compare it while other threads keep
  // appending.
  std::vector<std::string> applied_now() {
    std::lock_guard g(mu);
    return applied;
  }

  std::optional<std::string> security_block_reason() override { return block; }
  bool keyboard_hook_active() const override { return hook_active; }
  std::string input_monitoring_status() const override {
    return hook_active ? "Software input blocking active" : "Software input blocking unavailable";
  }
  // A null assignment is a release and is recorded as "none", so the list reads as the order of
  // applies and releases, e.g. {"a1", "none"} for an open then a close.
  Status apply_assignment_lockdown(shell::AppHandle&, const records::Assignment* a) override {
    std::lock_guard g(mu);
    applied.push_back(a ? a->id : "none");
    return apply_result;
  }
  void set_lockdown_suspended(bool on) override { suspended.push_back(on); }
};

// The study browser, counting what the workflow asked of it. `changed`, when set, is what following
// an assignment answers in place of the browser's own answer.
struct CountingBrowser : workflow::StudyBrowserPort {
  // The real study browser each call forwards to, so the browser runtime state changes as it does
  // in the program.
  browser::StudyBrowser real;
  // Counts follow_assignment calls; the refresh test sets it back to zero before each run.
  std::atomic<int> followed{0};
  std::atomic<int> put_away{0};
  std::optional<bool> changed;

  // Forwards first, so the real browser always does its work; only the answer may then be replaced
  // by `changed`.
  bool follow_assignment(shell::AppHandle& app, const records::Assignment& a) override {
    ++followed;
    const bool did = real.follow_assignment(app, a);
    return changed.value_or(did);
  }
  // Counts the calls, then forwards them unchanged.
  bool put_view_away(shell::AppHandle& app) override {
    ++put_away;
    return real.put_view_away(app);
  }
  void forget_assignment(shell::AppHandle& app) override { real.forget_assignment(app); }
  Result<std::string> normalize_url(std::string_view text) const override { return real.normalize_url(text); }
};

// Holds each delayed session start until the test lets it go, so the test, not the scheduler,
// decides what comes within the delay. Open, it lets every start through at once.
struct StartGate {
  // Guards `open`; the condition variable waits on it.
  std::mutex mu;
  std::condition_variable changed;
  // Starts open, so tests that never touch the gate have their starts go through without waiting.
  bool open = true;

  // Called by the context's delay function in place of sleeping for the delay, so a start that
  // arrives while the gate is closed waits here.
  void pass() {
    std::unique_lock g(mu);
    // The predicate covers spurious wakeups and lets a pass that comes while open return at once.
    changed.wait(g, [&] { return open; });
  }
  void set_open(bool value) {
    {
      // The value changes under the lock; the notify follows once the lock is released, so the
      // woken waiters can take it at once.
      std::lock_guard g(mu);
      open = value;
    }
    // notify_all, because several held starts may wait together, as in the two-start cases.
    changed.notify_all();
  }
};

// A host whose dialog also tells what it proposed.
class DialogHost : public shell::CommandHost {
 public:
  // Records the request before handing it on, so the base host's answer (the queued path, or a
  // cancel when none is queued) reaches the command unchanged.
  Result<std::optional<std::string>> save_file_dialog(shell::SaveDialogRequest request) override {
    // Kept beside requests_ for shorter checks; both grow by one per dialog.
    proposed_.push_back(request.proposed_path);
    requests_.push_back(request);
    return shell::CommandHost::save_file_dialog(std::move(request));
  }
  std::vector<std::string> proposed_;
  std::vector<shell::SaveDialogRequest> requests_;
};

// Builds an assignment in classroom c1 with fixed texts; `open` alone decides the schedule, as
// only then does the assignment get temporary access up to a far-off time.
records::Assignment assignment(std::string id, std::string title, bool open, std::string classroom = "c1") {
  records::Assignment a;
  a.id = std::move(id);
  a.title = std::move(title);
  a.course = "English";
  a.classroom_id = std::move(classroom);
  a.classroom_name = "Period 1";
  a.prompt = "Write.";
  a.created_at = "2024-05-01T08:00:00+02:00";
  a.updated_at = "2024-05-01T08:00:00+02:00";
  if (open) a.temporary_access_until = "2999-01-01T00:00:00Z";
  return a;
}

using workflow::support::classroom;

// A 200 answer carrying the given JSON body.
ScriptedAnswer ok_json(std::string body) { return ScriptedAnswer{200, std::move(body)}; }

// Each test gets a running teacher service, the program's folders, the managed states on a
// DialogHost, and a dispatcher whose context points at the service; rec, study_browser and gate
// are shared pointers the context holds, so rebuilding the context keeps their records.
class WorkflowCommands : public test_support::AppDirTest {
 protected:
  void SetUp() override {
    // The service starts first, since use_origin reads its origin.
    ASSERT_TRUE(service.start().ok());
    ASSERT_TRUE(ensure_app_dirs(workspace().paths.app_data).ok());
    test_support::manage_program_states(host);
    use_origin(service.origin());
  }

  // Rebuilds the context and dispatcher for another service origin, such as a closed port, and
  // installs the new handler; the recorder, browser and gate carry over, so their counts run on
  // across the switch.
  void use_origin(const std::string& origin) {
    context = std::make_unique<workflow::WorkflowContext>(
        workflow::WorkflowContext{workspace(), rec, study_browser, service::ServiceTarget{origin},
                                  [g = gate](std::chrono::milliseconds) { g->pass(); }});
    // A fresh dispatcher, so the commands bind to the context just built.
    dispatcher = std::make_unique<commands::Dispatcher>();
    add_program_commands(*dispatcher, *context);
    host.set_handler(dispatcher->handler());
  }

  // Every command gets its arguments under one "request" key; without a request an empty object is
  // sent, which argument-free commands such as load_bootstrap accept.
  shell::Answer call(const std::string& command, std::optional<json::Value> request = std::nullopt) {
    json::Object args;
    if (request) args.insert_or_assign("request", std::move(*request));
    return host.call(command, shell::Payload::from_json(json::Value(std::move(args))));
  }
  // Decodes a successful answer into T; a refused command or undecodable JSON fails the test, and
  // a default T comes back so later checks fail instead of crashing.
  template <class T>
  T reply(const shell::Answer& a) {
    EXPECT_TRUE(a.ok) << a.json;
    auto r = json::read_text<T>(a.json);
    EXPECT_TRUE(r.ok()) << r.error() << " in " << a.json;
    return r.ok() ? std::move(r).value() : T{};
  }
  // A string's compact JSON form, which is how an error message appears in an answer's json:
  // Assignment not found becomes the same text in double quotes.
  static std::string text(const std::string& s) { return json::to_compact(json::Value(s)); }

  const workflow::Store& store() { return workspace().store; }
  fs::path student() { return app_dir() / "student"; }
  // A saved document's place, student/documents/<id>.pwe; documents set aside go to
  // student/removed under the same name.
  fs::path document_file(const std::string& id) { return student() / "documents" / (id + ".pwe"); }
  // Loads the file and verifies it with the workspace keys; a failure or a missing file fails the
  // test and gives an empty payload.
  documents::EduDocumentPayload open_document(const fs::path& path) {
    auto d = documents::load_verified_document(path, workspace().keys);
    EXPECT_TRUE(d.ok() && d->has_value()) << (d.ok() ? "no file" : d.error());
    return d.ok() && *d ? (**d).payload : documents::EduDocumentPayload{};
  }

  // Seeds the store as a finished join would: classroom c1, the given assignments and one
  // membership with join code AB12-CD, so commands find a classroom without asking the service.
  void store_classroom_with(const std::vector<records::Assignment>& list, std::string student_name = "Ana Ruiz") {
    ASSERT_TRUE(store().save_classroom(classroom()).ok());
    ASSERT_TRUE(store().save_assignments(list).ok());
    ASSERT_TRUE(store().save_membership({"c1", "Period 1", "AB12-CD", std::move(student_name), "2024-05-01T08:00:00+02:00"}).ok());
  }

  // With `entries` empty the program computes the history entry itself; `focused` false is what a
  // lockdown assignment refuses.
  json::Value save_request(const std::string& id, const std::string& markdown, json::Array entries = {},
                           bool focused = true) {
    return json::Object{{"assignment_id", id},           {"student_name", "Ana Ruiz"},
                        {"markdown", markdown},          {"doc_history_entries", std::move(entries)},
                        {"url_history", json::Array{}},  {"violations", json::Array{}},
                        {"focused", focused}};
  }

  // Shared with the context, so the test reads what the workflow asked while it runs.
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::shared_ptr<CountingBrowser> study_browser = std::make_shared<CountingBrowser>();
  std::shared_ptr<StartGate> gate = std::make_shared<StartGate>();
  testing::TeacherService service;
  DialogHost host;
  // Context and dispatcher are declared last, so they are destroyed first, before the host and the
  // service.
  std::unique_ptr<workflow::WorkflowContext> context;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

// ---- classrooms

TEST_F(WorkflowCommands, FirstJoinNeedsTwoWordsAndSendsNothingOtherwise) {
  // A one-word name, the same padded, and an empty one: with no membership stored yet, each is
  // refused before any request is sent.
  for (const char* name : {"Ana", "  Ana  ", ""}) {
    shell::Answer a = call("join_classroom", json::Object{{"code", "ab12-cd"}, {"student_name", name}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, text("Please enter your first and last name.")) << name;
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(WorkflowCommands, JoinStoresTheServicesClassroomUnderTheCanonicalName) {
  records::StudentConfigResponse answer;
  answer.classroom = classroom("c1", "Period 1", "AB12-CD");
  answer.assignments = {assignment("a1", "Essay", true)};
  // A padded canonical name from the service; the stored membership holds it trimmed.
  answer.canonical_student_name = "  Ana Ruiz ";
  service.script(Endpoint::StudentConfig, ok_json(json::to_compact(answer)));

  // Code in lower case, padded and with a non-ASCII letter; the query shows it trimmed,
  // upper-cased and percent-encoded as UTF-8.
  auto payload = reply<commands::BootstrapPayload>(
      call("join_classroom", json::Object{{"code", "  ab12-cdé "}, {"student_name", "Ana\tRuiz"}}));
  auto sent = service.requests_to(Endpoint::StudentConfig);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].query.find("join_code=AB12-CD%C3%A9"), std::string::npos) << sent[0].query;
  EXPECT_NE(sent[0].query.find("joining=1"), std::string::npos);
  ASSERT_EQ(payload.memberships.size(), 1u);
  // The stored join code is the classroom's own, from the service's answer.
  EXPECT_EQ(payload.memberships[0].join_code, "AB12-CD");
  EXPECT_EQ(payload.memberships[0].student_name, "Ana Ruiz");
  ASSERT_EQ(payload.assignments.size(), 1u);
  EXPECT_EQ(payload.assignments[0].id, "a1");
  EXPECT_FALSE(payload.vm_blocked);
  EXPECT_TRUE(payload.hid_active);
  EXPECT_EQ(payload.input_monitoring, "Software input blocking active");
  EXPECT_EQ(payload.app_version, "0.1.1");

  // With a membership stored, a one-word name passes.
  auto again = call("join_classroom", json::Object{{"code", "AB12-CD"}, {"student_name", "Ana"}});
  // With a membership stored, a one-word name passes.
  EXPECT_TRUE(again.ok) << again.json;
}

TEST_F(WorkflowCommands, JoinFailuresWriteNothing) {
  // Opened before the loop, so its origin stays unreachable for the whole test.
  ClosedPort closed;
  struct Case {
    std::optional<ScriptedAnswer> answer;
    bool closed_port;
    std::string prefix;
  };
  // Each case pairs a failure with the start of its error text: an HTTP error status, a body that
  // is not JSON, an answer with no classroom, and no connection at all.
  const Case cases[] = {
      {ScriptedAnswer{500, "boom"}, false, "student config request failed: 500 Internal Server Error"},
      {ScriptedAnswer{200, "not json"}, false, "error decoding response body"},
      {ok_json(R"({"classroom":null,"assignments":[]})"), false, "No classroom found for that code."},
      {std::nullopt, true, "network error: "},
  };
  for (const Case& c : cases) {
    // Each case rebuilds the context, so the closed port's origin is used only for its own case.
    use_origin(c.closed_port ? closed.origin() : service.origin());
    // A one-time answer, used by the next request only.
    if (c.answer) service.script_once(Endpoint::StudentConfig, *c.answer);
    shell::Answer a = call("join_classroom", json::Object{{"code", "AB12-CD"}, {"student_name", "Ana Ruiz"}});
    EXPECT_FALSE(a.ok);
    // Taking the prefix's length plus one from its quoted form keeps the opening quote but drops
    // the closing one, so only the start must match: the network error goes on with details.
    EXPECT_TRUE(a.json.starts_with(text(c.prefix).substr(0, c.prefix.size() + 1))) << a.json;  // the text, then maybe more
    // Neither store gains a record, whichever way the join failed.
    EXPECT_EQ(store().list_memberships()->size(), 0u);
    EXPECT_EQ(store().list_assignments()->size(), 0u);
  }
}

TEST_F(WorkflowCommands, SyncThatLosesTheClassroomSetsTheDocumentsAside) {
  store_classroom_with({assignment("a1", "Essay", true), assignment("a2", "Poem", true)});
  ASSERT_TRUE(call("save_document", save_request("a1", "My essay")).ok);
  ASSERT_TRUE(fs::exists(document_file("a1")));

  // A failing service changes nothing.
  service.script_once(Endpoint::StudentConfig, ScriptedAnswer{503, "down"});
  auto unchanged = reply<commands::BootstrapPayload>(call("sync_bootstrap"));
  EXPECT_EQ(unchanged.memberships.size(), 1u);
  EXPECT_EQ(unchanged.assignments.size(), 2u);

  // The service no longer knows the classroom: records go, the writing is kept.
  auto gone = reply<commands::BootstrapPayload>(call("sync_bootstrap"));
  EXPECT_TRUE(gone.memberships.empty());
  EXPECT_TRUE(gone.assignments.empty());
  EXPECT_FALSE(fs::exists(document_file("a1")));
  EXPECT_EQ(open_document(student() / "removed" / "a1.pwe").document.markdown, "My essay");
}

TEST_F(WorkflowCommands, SyncPrunesDroppedAssignmentsAndRenamesTheMembership) {
  store_classroom_with({assignment("a1", "Essay", true), assignment("a2", "Poem", true)});
  ASSERT_TRUE(call("save_document", save_request("a2", "A poem")).ok);
  records::StudentConfigResponse answer;
  answer.classroom = classroom("c1", "Period 2", "AB12-CD");
  // Only a1 comes back, retitled; a2, which has a saved document, is pruned and its document set
  // aside.
  answer.assignments = {assignment("a1", "Essay v2", true)};
  service.script(Endpoint::StudentConfig, ok_json(json::to_compact(answer)));

  auto p = reply<commands::BootstrapPayload>(call("sync_bootstrap"));
  ASSERT_EQ(p.assignments.size(), 1u);
  EXPECT_EQ(p.assignments[0].title, "Essay v2");
  ASSERT_EQ(p.memberships.size(), 2u);  // the file under the old classroom name stays
  EXPECT_EQ(p.memberships[0].classroom_name, "Period 1");
  EXPECT_EQ(p.memberships[1].classroom_name, "Period 2");
  // The membership under the new name keeps the original join time.
  EXPECT_EQ(p.memberships[1].joined_at, "2024-05-01T08:00:00+02:00");
  EXPECT_EQ(open_document(student() / "removed" / "a2.pwe").document.markdown, "A poem");
}

TEST_F(WorkflowCommands, LeaveForgetsTheClassroomLocallyOnly) {
  store_classroom_with({assignment("a1", "Essay", true)});
  ASSERT_TRUE(call("save_document", save_request("a1", "Draft")).ok);
  auto p = reply<commands::BootstrapPayload>(call("leave_classroom", json::Object{{"classroom_id", "c1"}}));
  EXPECT_TRUE(p.memberships.empty());
  EXPECT_TRUE(p.assignments.empty());
  EXPECT_EQ(open_document(student() / "removed" / "a1.pwe").document.markdown, "Draft");
  // Leaving sends nothing to the service.
  EXPECT_EQ(service.request_count(), 0u);
  // Leaving a classroom that is not stored still succeeds.
  EXPECT_TRUE(call("leave_classroom", json::Object{{"classroom_id", "nothing"}}).ok);
}

TEST_F(WorkflowCommands, BlockedComputer) {
  store_classroom_with({assignment("a1", "Essay", true)});
  // With a block reason set, both bootstraps answer only the block and no records, and each
  // command that would change something refuses with the reason.
  rec->block = kVm;
  for (const char* c : {"load_bootstrap", "sync_bootstrap"}) {
    auto p = reply<commands::BootstrapPayload>(call(c));
    EXPECT_TRUE(p.vm_blocked);
    EXPECT_EQ(p.security_block_reason, kVm);
    EXPECT_TRUE(p.assignments.empty() && p.memberships.empty());
  }
  EXPECT_EQ(call("join_classroom", json::Object{{"code", "X"}, {"student_name", "Ana Ruiz"}}).json, text(kVm));
  EXPECT_EQ(call("leave_classroom", json::Object{{"classroom_id", "c1"}}).json, text(kVm));
  EXPECT_EQ(call("save_document", save_request("a1", "x")).json, text(kVm));
  EXPECT_EQ(call("load_assignment", json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}}).json, text(kVm));
  // Nothing reached the service and the stored membership stays.
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(store().list_memberships()->size(), 1u);
}

// ---- save_document

TEST_F(WorkflowCommands, SaveComputesTheHistoryEntryInScalarValues) {
  store_classroom_with({assignment("a1", "Essay", true)});
  // First save of an open assignment; with no entries sent, the program computes the history
  // entry.
  auto first = reply<commands::SaveDocumentResponse>(call("save_document", save_request("a1", "héllo wörld")));
  EXPECT_EQ(first.status, "Encrypted autosave complete.");
  EXPECT_TRUE(first.persisted);
  EXPECT_TRUE(first.schedule_open);
  ASSERT_TRUE(first.session_end_at.has_value());  // the end of the temporary access
  EXPECT_TRUE(first.session_end_at->starts_with("2999-01-01T") || first.session_end_at->starts_with("2998-12-31T"));
  EXPECT_TRUE(first.hid_active);
  EXPECT_EQ(first.input_monitoring, "Software input blocking active");

  auto second = reply<commands::SaveDocumentResponse>(call("save_document", save_request("a1", "héllo, wörld")));
  EXPECT_TRUE(second.persisted);
  auto doc = open_document(document_file("a1"));
  EXPECT_EQ(doc.document.markdown, "héllo, wörld");
  // One computed entry per save; the second one is the change from the first text to the new one.
  ASSERT_EQ(doc.document.doc_history.size(), 2u);
  const json::Value& e = doc.document.doc_history[1];
  EXPECT_EQ(e.find("pos")->as_unsigned(), 5u);  // "héllo": five scalars, six bytes
  EXPECT_EQ(e.find("del")->as_string(), "");
  EXPECT_EQ(e.find("ins")->as_string(), ",");
  // t and absolute_wall_ms carry the same wall-clock milliseconds; the lower bound shows it is
  // milliseconds since the epoch, not seconds.
  EXPECT_EQ(e.find("t")->as_unsigned(), e.find("absolute_wall_ms")->as_unsigned());
  EXPECT_GT(e.find("t")->as_unsigned(), 1'600'000'000'000u);
  EXPECT_EQ(doc.student_name, "Ana Ruiz");
}

TEST_F(WorkflowCommands, SaveAppendsTheSentEntriesInsteadOfComputingOne) {
  store_classroom_with({assignment("a1", "Essay", true)});
  // A valid entry with an extra field, and one with a negative time: only the first is kept, with
  // just del, ins, pos and t, and no entry is computed besides.
  json::Array entries{json::Object{{"t", 10}, {"pos", 0}, {"del", ""}, {"ins", "Hi"}, {"extra", 1}},
                      json::Object{{"t", -1}, {"pos", 0}, {"del", ""}, {"ins", "bad"}}};
  ASSERT_TRUE(call("save_document", save_request("a1", "Hi there", entries)).ok);
  auto doc = open_document(document_file("a1"));
  ASSERT_EQ(doc.document.doc_history.size(), 1u);
  EXPECT_EQ(json::to_compact(doc.document.doc_history[0]), R"({"del":"","ins":"Hi","pos":0,"t":10})");
}

TEST_F(WorkflowCommands, SaveRefusesAChangedTextWhileEditingIsLocked) {
  records::Assignment closed = assignment("shut", "Closed", false);
  records::Assignment locked = assignment("lock", "Locked", true);
  // Open, but it needs the lockdown, so an unfocused save is refused.
  locked.policy.require_lockdown = true;
  // The closed assignment has a starter text, which counts as unchanged.
  closed.starter_document = "Starter";
  store_classroom_with({closed, locked});

  // An unchanged (starter) text is saved even while closed.
  auto same = reply<commands::SaveDocumentResponse>(call("save_document", save_request("shut", "Starter")));
  EXPECT_TRUE(same.persisted);
  EXPECT_FALSE(same.schedule_open);
  // The file's bytes before the refused save, to show that save leaves them as they were.
  const std::string before = *read_file(document_file("shut"));

  auto refused = reply<commands::SaveDocumentResponse>(call("save_document", save_request("shut", "Changed")));
  EXPECT_EQ(refused.status, "Editing is locked right now.");
  EXPECT_FALSE(refused.persisted);
  EXPECT_EQ(*read_file(document_file("shut")), before);

  // Open but unfocused: refused, while schedule_open still reports true and no file is created.
  auto unfocused = reply<commands::SaveDocumentResponse>(call("save_document", save_request("lock", "x", {}, false)));
  EXPECT_EQ(unfocused.status, "Editing is locked right now.");
  EXPECT_TRUE(unfocused.schedule_open);
  EXPECT_FALSE(fs::exists(document_file("lock")));
  // The same save, focused, goes through.
  EXPECT_TRUE(reply<commands::SaveDocumentResponse>(call("save_document", save_request("lock", "x"))).persisted);
}

TEST_F(WorkflowCommands, SaveErrors) {
  // a/b cannot name a file; bad gets a file that is no document.
  store_classroom_with({assignment("a/b", "Slash", true), assignment("bad", "Bad", true)});
  ASSERT_TRUE(write_file_atomic(document_file("bad"), "{not a document").ok());
  EXPECT_EQ(call("save_document", save_request("zz", "x")).json, text("Assignment not found: zz"));
  EXPECT_EQ(call("save_document", save_request("a/b", "x")).json,
            text("Assignment id cannot name a document file: a/b"));
  // A damaged document makes the save fail, and the damaged file keeps its bytes instead of being
  // overwritten.
  shell::Answer broken = call("save_document", save_request("bad", "x"));
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(*read_file(document_file("bad")), "{not a document");
  // Decoding fails before any lookup of the unknown a1, and the error names the first missing
  // field.
  shell::Answer undecodable = call("save_document", json::Object{{"assignment_id", "a1"}});
  EXPECT_EQ(undecodable.json, text("invalid args `request` for command `save_document`: missing field `student_name`"));
}

// The keyboard guard goes into the reply as it stood when the task started, before the save had its
// turn on the blocking pool.
TEST_F(WorkflowCommands, SaveTellsTheGuardAsItWasWhenTheTaskStarted) {
  store_classroom_with({assignment("a1", "Essay", true)});
  auto request = json::take_value<commands::SaveDocumentRequest>(save_request("a1", "Hello"));
  ASSERT_TRUE(request.ok()) << request.error();
  // Runs the command body directly: prepare runs on the calling thread and takes the guard state
  // then, and the job it returns does the save later.
  commands::AsyncBody<commands::SaveDocument> body = workflow::save_document_body(*context);
  commands::BlockingJob<commands::SaveDocument> job = body.prepare(std::move(request).value(), host);
  rec->hook_active = false;  // a change after the task started does not reach this reply
  // Calling the job here takes the blocking pool's place, after the guard has changed.
  auto saved = job();
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved->hid_active);
  EXPECT_EQ(saved->input_monitoring, "Software input blocking active");
}

// ---- sessions

TEST_F(WorkflowCommands, OpenAssignmentLoadsFromTheStoreAlone) {
  records::Assignment a = assignment("a1", "Essay", true);
  // A padded bare host; the payload shows it as an https URL with a trailing slash.
  a.browser_policy.home_url = "  example.org ";
  a.starter_document = "Start here";
  // The self-link and the duplicate are dropped, leaving two references, the first a2's saved
  // work, trimmed, with its word count.
  a.linked_assignment_ids = {"a1", "a2", "a2", "missing"};
  store_classroom_with({a, assignment("a2", "Earlier", true)});
  ASSERT_TRUE(call("save_document", save_request("a2", "  old work  ")).ok);

  auto p = reply<commands::AssignmentSessionPayload>(
      call("load_assignment", json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}}));
  EXPECT_EQ(p.markdown, "Start here");
  // A fresh starter document reports one history entry at time 0.
  EXPECT_EQ(p.doc_history_count, 1u);
  EXPECT_EQ(p.doc_history_last_t_ms, 0u);
  EXPECT_EQ(p.current_url, "https://example.org/");
  EXPECT_EQ(p.browser_page.title, "Study browser ready");
  EXPECT_TRUE(p.schedule_open);
  ASSERT_EQ(p.linked_references.size(), 2u);
  EXPECT_TRUE(p.linked_references[0].available);
  EXPECT_EQ(p.linked_references[0].markdown, "old work");
  EXPECT_EQ(p.linked_references[0].word_count, 2u);
  EXPECT_EQ(rec->applied_now(), std::vector<std::string>{"a1"});
  EXPECT_EQ(workflow::active_assignment(), (workflow::ActiveAssignment{"a1", "AB12-CD", "Ana Ruiz"}));
  EXPECT_FALSE(fs::exists(document_file("a1")));  // loading writes nothing
  // The opening is told to the service in the background, so the test waits for it; no
  // per-assignment fetch is made, as the refresh is deferred.
  ASSERT_TRUE(service.wait_for_requests(1, std::chrono::seconds(30)));
  EXPECT_EQ(service.requests_to(Endpoint::AssignmentOpen).size(), 1u);
  EXPECT_TRUE(service.requests_to(Endpoint::StudentAssignment).empty());
  auto* browser = host.state<browser::BrowserRuntime>();
  EXPECT_EQ(browser->state.assignment_id, "a1");
  std::vector<std::string> steps;
  // Collects this load's event names from the debug log in order, with their details cut off.
  for (const std::string& line : debug_log_events()) {
    if (line.starts_with("load_assignment.")) steps.push_back(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"load_assignment.start", "load_assignment.refresh_deferred",
                                             "load_assignment.assignment_found", "load_assignment.browser_configured",
                                             "load_assignment.payload_loaded", "load_assignment.ready"}));

  // Closing tells the service, clears the active assignment and the browser's, and releases the
  // lockdown.
  ASSERT_TRUE(call("close_assignment_session", json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}}).ok);
  EXPECT_EQ(service.requests_to(Endpoint::AssignmentClose).size(), 1u);
  EXPECT_EQ(workflow::active_assignment(), std::nullopt);
  EXPECT_EQ(browser->state.assignment_id, std::nullopt);
  EXPECT_EQ(rec->applied_now(), (std::vector<std::string>{"a1", "none"}));
}

TEST_F(WorkflowCommands, APageThatStartsWhileAnAssignmentIsOpenIsToldWhichAndTakesItUp) {
  store_classroom_with({assignment("a1", "Essay", true), assignment("a2", "Other", true)});
  const json::Object ana{{"student_name", "Ana Ruiz"}};
  auto open = [&](const char* id) {
    json::Object request = ana;
    request["assignment_id"] = id;
    ASSERT_TRUE(call("load_assignment", request).ok);
  };
  EXPECT_EQ(reply<commands::BootstrapPayload>(call("load_bootstrap")).active_assignment_id, std::nullopt);
  open("a1");
  ASSERT_TRUE(service.wait_for_requests(1, std::chrono::seconds(30)));
  // The page's process ended; the page loaded again asks for its start state and opens it again.
  auto bootstrap = reply<commands::BootstrapPayload>(call("load_bootstrap"));
  EXPECT_EQ(bootstrap.active_assignment_id, "a1");
  EXPECT_NE(json::to_compact(bootstrap).find("\"active_assignment_id\":\"a1\""), std::string::npos);
  open("a1");
  EXPECT_EQ(workflow::active_assignment(), (workflow::ActiveAssignment{"a1", "AB12-CD", "Ana Ruiz"}));
  auto events = debug_log_events();
  // Exactly one resumed line: the second load of the open id counts as the page starting again.
  EXPECT_EQ(std::count(events.begin(), events.end(), R"(load_assignment.resumed assignment_id="a1")"), 1);
  // Another assignment is an opening of its own, told to the service; a close leaves none open.
  ASSERT_TRUE(call("close_assignment_session", json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}}).ok);
  EXPECT_EQ(reply<commands::BootstrapPayload>(call("load_bootstrap")).active_assignment_id, std::nullopt);
  open("a2");
  auto opened = [&] {
    std::vector<std::string> ids;
    for (const auto& r : service.requests_to(Endpoint::AssignmentOpen)) ids.push_back(r.assignment_id.value_or(""));
    return ids;
  };
  // The opening of a2 is reported in the background, so the test polls until it arrives.
  ASSERT_TRUE(test_support::eventually([&] { return opened().size() >= 2 && opened().back() == "a2"; }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"a1", "a2"})) << "the resumed opening was told again";
  EXPECT_EQ(reply<commands::BootstrapPayload>(call("sync_bootstrap")).active_assignment_id, "a2");
}

TEST_F(WorkflowCommands, LockdownAssignmentFallsBackToTheLocalCopyWhenTheServiceIsDown) {
  records::Assignment open = assignment("a1", "Essay", true);
  open.policy.require_lockdown = true;
  records::Assignment shut = assignment("a2", "Shut", false);
  store_classroom_with({open, shut});
  // With the service out of reach, the lockdown assignment still loads from its stored copy and
  // logs the failed refresh; the closed one is refused.
  ClosedPort closed;
  use_origin(closed.origin());
  EXPECT_TRUE(call("load_assignment", json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}}).ok);
  EXPECT_EQ(call("load_assignment", json::Object{{"assignment_id", "a2"}, {"student_name", "Ana Ruiz"}}).json,
            text("Assignment is closed right now."));
  // a1 applied, then one release, and after the refused load nothing stays active.
  EXPECT_EQ(rec->applied_now(), (std::vector<std::string>{"a1", "none"}));
  EXPECT_EQ(workflow::active_assignment(), std::nullopt);
  auto log = debug_log_events();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.starts_with(R"(load_assignment.refresh_failed assignment_id="a1" error="network error: )");
  }));
}

// What outside texts bring (a line feed and a time stamp to forge a record, other line ends,
// terminal escapes, C1 controls, bidi overrides, zero-width characters) stays inside its record:
// each row's call carries an outside text to the line named, which must hold it as a quoted value
// (a row whose call stops short of its line fails), and every line of the log begins with the
// log's time stamp and holds only printable characters.
TEST_F(WorkflowCommands, OutsideTextsInIdsTitlesAddressesAndPageDetailsStayInOneRecordEach) {
  // A line feed and then text shaped like a log stamp and event; written raw, it would begin a new
  // line that reads as a record of its own.
  const std::string forged = "\n2026-01-01T00:00:00.000000000+00:00 FORGED.native_line ";
  const std::string hidden = "\r\x1b[31m\x07\x7f\x0b\x0c\x1c\xc2\x85\xc2\x9b\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xae\xe2\x80\x8b";
  // An id still names a document file, so it loads all the way: no controls, none of / \ : " and
  // the like, but line and paragraph separators, a bidi override, zero-width and odd spaces, and
  // fields of its own.
  const std::string id_text = "\xe2\x80\xa8" "FORGED.native_line x=1 assignment_id=a1 \xe2\x80\xa9\xe2\x80\xae\xe2\x80\x8b"
                              "\xc2\xa0\xef\xbb\xbf\xee\x80\x80'";
  // The same text after three ids, one per schedule state: open, locked and closed.
  const std::string open_id = "open" + id_text, locked_id = "locked" + id_text, closed_id = "closed" + id_text;
  records::Assignment open = assignment(open_id, "Title" + forged + hidden, true);
  records::Assignment locked = assignment(locked_id, "Locked" + forged, true);
  locked.policy.require_lockdown = true;
  store_classroom_with({open, locked, assignment(closed_id, "Closed" + forged, false)});
  // Every per-assignment fetch answers 404.
  service.script(Endpoint::StudentAssignment, ScriptedAnswer{404, "{}"});

  // The outside text rides in the student name of the start calls.
  const std::string student = "Ana" + forged + hidden;
  auto request = [](const std::string& id, const std::string& name) {
    return json::Object{{"assignment_id", id}, {"student_name", name}};
  };
  // Loads use a plain name, so the id is the only outside text in them.
  auto load = [&](const std::string& id) { (void)call("load_assignment", request(id, "Ana Ruiz")); };
  auto browser = [&](bool visible, const std::string& url) {
    (void)call("sync_browser_view", json::Object{{"assignment_id", open_id}, {"url", url}, {"x", 0}, {"y", 48},
                                                 {"width", 640}, {"height", 480}, {"zoom_factor", 1}, {"visible", visible}});
  };
  auto page_log = [&](const std::string& event, const std::string& details) {
    (void)call("student_frontend_debug_log", json::Object{{"event", event}, {"details", details}});
  };
  // A field as the log writes it: the name, an equals sign, then the value through debug_quoted.
  auto field = [](const std::string& name, const std::string& value) { return name + "=" + debug_quoted(value); };
  // The quoted start of a value the program goes on to end with texts of its own.
  auto field_start = [&](const std::string& name, const std::string& value) {
    std::string f = field(name, value);
    // Drops the closing quote, so the field matches as a prefix.
    f.pop_back();
    return f;
  };

  ClosedPort closed_port;
  // An address with the id text in its path, at a port nothing listens on, so the network error
  // quotes it.
  const std::string service_address = closed_port.origin() + "/" + id_text;
  const std::string study_address = "http://a.test/" + forged + hidden;
  // A file in the store's assignment folder that is no assignment; a load sets it aside and logs
  // its path.
  const fs::path damaged = *store().assignments_dir() / ("damaged " + id_text + ".pwa");
  const std::string page_details = "{\"error\":\"" + forged + hidden + "\"}";
  // Text that reads like more fields after a JSON object, so it is no single JSON value.
  const std::string page_fields = R"({"ms":3} FORGED.field=1 error="none")";
  const std::string page_event = "forged" + forged + hidden;

  struct Row {
    const char* brings;
    std::function<void()> call;
    std::string event;
    std::string field;  // as the line holds it, after a blank
    bool later = false;  // written by a thread the call starts
  };
  const Row rows[] = {
      {"an id the store does not hold", [&] { load("missing" + forged + hidden); },
       "load_assignment.start", field("assignment_id", "missing" + forged + hidden)},
      {"an id opened", [&] { load(open_id); }, "load_assignment.start", field("assignment_id", open_id)},
      {"an id opened", [&] { load(open_id); }, "load_assignment.refresh_deferred", field("assignment_id", open_id)},
      {"an id opened", [&] { load(open_id); }, "load_assignment.assignment_found", field("assignment_id", open_id)},
      {"an id opened", [&] { load(open_id); }, "load_assignment.browser_configured", field("assignment_id", open_id)},
      {"an id opened", [&] { load(open_id); }, "load_assignment.payload_loaded", field("assignment_id", open_id)},
      {"an id opened", [&] { load(open_id); }, "load_assignment.ready", field("assignment_id", open_id)},
      {"an id opened again while open, as a page that started anew does", [&] {
         // The second load of an id already open is what logs resumed.
         load(open_id);
         load(open_id);
       },
       "load_assignment.resumed", field("assignment_id", open_id)},
      {"an error naming the service's address",
       [&] {
         // The unreachable address is used for this load only; switching back lets later rows
         // reach the running service.
         use_origin(service_address);
         load(locked_id);
         use_origin(service.origin());
       },
       "load_assignment.refresh_failed",
       field("assignment_id", locked_id) + " " +
           field_start("error", "network error: error sending request for url (" + service_address)},
      {"an id whose schedule is closed", [&] { load(closed_id); }, "load_assignment.closed", field("assignment_id", closed_id)},
      {"an id whose opening the service refuses",
       [&] {
         // Closing first makes the load a fresh opening, and the refused record is logged later by
         // the thread that reports it.
         service.script(Endpoint::AssignmentOpen, ScriptedAnswer{500, "{}"});
         (void)call("close_assignment_session");
         load(open_id);
       },
       "load_assignment.record_open_failed", field("assignment_id", open_id), true},
      {"an id started", [&] { (void)call("start_assignment_session", request(open_id, student)); },
       "start_assignment_session.queued", field("assignment_id", open_id)},
      {"an id started", [&] { (void)call("start_assignment_session", request(open_id, student)); },
       "start_assignment_session.apply", field("assignment_id", open_id), true},
      {"an id started twice within the delay",
       [&] {
         // Closing the gate holds both delayed starts; on release, the first finds a newer start
         // and logs stale.
         gate->set_open(false);
         (void)call("start_assignment_session", request(open_id, student));
         (void)call("start_assignment_session", request(open_id, student));
         gate->set_open(true);
       },
       "start_assignment_session.stale", field("assignment_id", open_id), true},
      {"an id started outside its schedule", [&] { (void)call("start_assignment_session", request(closed_id, student)); },
       "start_assignment_session.closed", field("assignment_id", closed_id)},
      {"an id whose close the service refuses",
       [&] {
         // A refused close is logged under its own event.
         service.script(Endpoint::AssignmentClose, ScriptedAnswer{500, "{}"});
         (void)call("close_assignment_session", request(open_id, student));
       },
       "close_assignment_session.record_failed", field("assignment_id", open_id)},
      {"a study address", [&] { browser(true, study_address); }, "sync_browser_view.start",
       field("assignment_id", open_id) + " visible=true " + field("url", study_address)},
      {"an id whose study browser is hidden", [&] { browser(false, study_address); }, "sync_browser_view.hidden_noop",
       field("assignment_id", open_id)},
      {"a file name in the store",
       [&] {
         // The damaged file is met when the load lists the store.
         ASSERT_TRUE(write_file_atomic(damaged, "not an assignment", 0600).ok());
         load(open_id);
       },
       "store.damaged_file_set_aside", field("path", damaged.string())},
      {"the page's details", [&] { page_log("loadAssignment.failedFromLauncher", page_details); },
       "frontend.loadAssignment.failedFromLauncher", debug_quoted(page_details)},
      {"the page's details that are no JSON value", [&] { page_log("save.done", page_fields); }, "frontend.save.done",
       debug_quoted(page_fields)},
      {"the page's event name", [&] { page_log(page_event, "{}"); }, "frontend.invalid_event_name",
       field("name", page_event) + " details={}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.brings) + " -> " + row.event);
    // Only lines after this mark count, so a line from an earlier row cannot satisfy a later one.
    const size_t mark = debug_log_events().size();
    row.call();
    auto reached = [&] {
      const std::vector<std::string> events = debug_log_events();
      return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(std::min(mark, events.size())), events.end(),
                         [&](const std::string& l) {
                           // The blank before the line lets the field match at the start of the
                           // details or after another field, never in the middle of a value.
                           return l.starts_with(row.event + " ") && (" " + l).find(" " + row.field) != std::string::npos;
                         });
    };
    // Rows logged by a thread their call starts are polled until they appear.
    EXPECT_TRUE(row.later ? test_support::eventually(reached) : reached()) << row.event << " " << row.field;
  }

  // Reads the raw file, since a broken line would show only there.
  auto log = read_file(app_dir() / "logs" / "student-debug.log");
  ASSERT_TRUE(log) << log.error();
  // Each physical line must start with a stamp with no fraction or 3, 6 or 9 fraction digits, an
  // offset and an event without blanks; text that broke a line would start one that fails this.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d [^ ]+ .*)");
  std::istringstream in(*log);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    ++lines;
    EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    // No event may start with FORGED, as a forged record's would.
    EXPECT_FALSE(line.substr(line.find(' ') + 1).starts_with("FORGED")) << line;
    for (size_t i = 0; i < line.size();) {
      // Decoding fails on invalid UTF-8, so the log must be well-formed throughout before each
      // character is checked.
      const auto ch = decode_utf8_at(line, i);
      ASSERT_TRUE(ch) << line;
      const char32_t c = ch->code_point;
      // Line ends of every kind, controls, and the invisible and reordering characters sent.
      const bool hidden_char = c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
                               (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || c == 0xa0 ||
                               c == 0xfeff || (c >= 0xe000 && c <= 0xf8ff);
      EXPECT_FALSE(hidden_char) << "U+" << std::hex << static_cast<uint32_t>(c) << " in " << line;
      i += ch->length;
    }
  }
  // At least one line per row, since each row's event was found.
  EXPECT_GE(lines, std::size(rows));
}

TEST_F(WorkflowCommands, ServiceOpensWhatTheLocalScheduleCloses) {
  store_classroom_with({assignment("a1", "Essay", false)});
  records::StudentAssignmentResponse answer;
  // The service opens what the store holds as closed, and retitles it; the store takes the new
  // title.
  answer.assignment = assignment("a1", "Essay (revised)", false);
  answer.schedule_open = true;
  answer.session_end_at = "2030-01-01T10:00:00+00:00";
  // A canonical name with a double blank; the membership is stored anew under it, beside the old
  // one.
  answer.canonical_student_name = "Ana  Ruiz";
  service.script(Endpoint::StudentAssignment, ok_json(json::to_compact(answer)));
  auto p = reply<commands::AssignmentSessionPayload>(
      call("load_assignment", json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}}));
  EXPECT_EQ(p.assignment.title, "Essay (revised)");
  EXPECT_EQ(p.session_end_at, "2030-01-01T10:00:00+00:00");
  EXPECT_EQ(store().list_assignments()->at(0).title, "Essay (revised)");
  EXPECT_EQ(store().list_memberships()->size(), 2u);  // renamed beside the old one

  // Revoked access closes the schedule on refresh.
  answer.assignment->access_revoked = true;
  service.script(Endpoint::StudentAssignment, ok_json(json::to_compact(answer)));
  auto refreshed = reply<commands::ActiveAssignmentPayload>(
      call("refresh_active_assignment", json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}}));
  EXPECT_FALSE(refreshed.schedule_open);

  // A failed refresh fails the command, with the status in its text.
  service.script(Endpoint::StudentAssignment, ScriptedAnswer{404, "{}"});
  shell::Answer failed =
      call("refresh_active_assignment", json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.json.find("404"), std::string::npos) << failed.json;
}

// The study browser follows a refreshed assignment; its view is put away only when that changed it.
TEST_F(WorkflowCommands, RefreshMovesTheStudyBrowserAlong) {
  store_classroom_with({assignment("a1", "Essay", true)});
  records::StudentAssignmentResponse answer;
  answer.assignment = assignment("a1", "Essay", true);
  answer.schedule_open = true;
  struct Run {
    bool service_fails;
    bool changed;
    int followed;
    int put_away;
  };
  // A change means followed and put away once; no change means followed only; a failed fetch means
  // neither.
  const Run runs[] = {{false, true, 1, 1}, {false, false, 1, 0}, {true, true, 0, 0}};
  for (const Run& run : runs) {
    // Reset before each run, so each run's counts are its own.
    study_browser->changed = run.changed;
    study_browser->followed = 0;
    study_browser->put_away = 0;
    service.script(Endpoint::StudentAssignment,
                   run.service_fails ? ScriptedAnswer{404, "{}"} : ok_json(json::to_compact(answer)));
    shell::Answer a =
        call("refresh_active_assignment", json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}});
    EXPECT_EQ(a.ok, !run.service_fails) << a.json;
    EXPECT_EQ(study_browser->followed, run.followed);
    EXPECT_EQ(study_browser->put_away, run.put_away);
  }
}

TEST_F(WorkflowCommands, StartAppliesOnlyWhenNoCloseFollowsWithinTheDelay) {
  store_classroom_with({assignment("a1", "Essay", true), assignment("a2", "Shut", false)});
  const json::Value req = json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}};
  auto logged = [&](const std::string& line) {
    auto log = debug_log_events();
    return std::count(log.begin(), log.end(), line);
  };
  const std::string stale = R"(start_assignment_session.stale assignment_id="a1")";
  const std::string apply = R"(start_assignment_session.apply assignment_id="a1")";

  // A close within the delay: the start gives up.
  gate->set_open(false);
  ASSERT_TRUE(call("start_assignment_session", req).ok);
  ASSERT_TRUE(call("close_assignment_session").ok);
  gate->set_open(true);
  ASSERT_TRUE(test_support::eventually([&] { return logged(stale) == 1; }));
  // Only the close's release was applied.
  EXPECT_EQ(rec->applied_now(), std::vector<std::string>{"none"});

  // A second start within the delay: only the later one applies. The apply is logged just before
  // it is made, so wait for the applied environment itself.
  gate->set_open(false);
  ASSERT_TRUE(call("start_assignment_session", req).ok);
  ASSERT_TRUE(call("start_assignment_session", req).ok);
  gate->set_open(true);
  ASSERT_TRUE(test_support::eventually([&] { return logged(stale) == 2 && rec->applied_now().size() == 2; }));
  EXPECT_EQ(rec->applied_now(), (std::vector<std::string>{"none", "a1"}));
  // The stale start never reached its apply.
  EXPECT_EQ(logged(apply), 1);

  // A one-word name is accepted here, as the membership is stored.
  ASSERT_TRUE(call("start_assignment_session", json::Object{{"assignment_id", "a2"}, {"student_name", "A"}}).ok);
  EXPECT_EQ(rec->applied_now().back(), "none");  // a closed schedule releases at once
  EXPECT_EQ(call("start_assignment_session", json::Object{{"assignment_id", "zz"}, {"student_name", "A"}}).json,
            text("Assignment not found: zz"));
}

TEST_F(WorkflowCommands, InputAllowedFollowsScheduleAndFocus) {
  records::Assignment locked = assignment("lock", "Locked", true);
  locked.policy.require_lockdown = true;
  store_classroom_with({locked, assignment("shut", "Shut", false)});
  auto ask = [&](const char* id, bool focused) {
    return call("check_input_allowed", json::Object{{"assignment_id", id}, {"student_name", "Ana Ruiz"}, {"focused", focused}}).json;
  };
  // Only an open, focused, known assignment allows input; an unknown id answers false rather than
  // an error.
  EXPECT_EQ(ask("lock", true), "true");
  EXPECT_EQ(ask("lock", false), "false");
  EXPECT_EQ(ask("shut", true), "false");
  EXPECT_EQ(ask("nope", true), "false");
}

// ---- export and reference PDFs

TEST_F(WorkflowCommands, ExportGoesThroughTheDialogWithTheLockdownSuspended) {
  const fs::path chosen = workspace().paths.downloads.value() / "essay.docx";
  fs::create_directories(chosen.parent_path());
  // The path the dialog will answer, in place of a user's choice.
  host.queue_save_dialog_answer(chosen.string());
  auto r = reply<commands::ExportDocumentResponse>(call(
      "export_document",
      json::Object{{"filename", "My: essay/../é.docx"}, {"mime_type", "text/plain"}, {"data_base64", "aGVs\nbG8="}}));
  EXPECT_EQ(r.path, chosen.string());
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(*read_file(chosen), "hello");
  ASSERT_EQ(host.proposed_.size(), 1u);
  // Each unsafe character, the colon, the slashes and é, becomes one dash, while blanks and dots
  // stay.
  EXPECT_EQ(host.proposed_[0], (workspace().paths.downloads.value() / "My- essay-..--.docx").string());
  // The dialog says what it is for and offers Word documents only.
  EXPECT_EQ(host.requests_[0].title, "Export document");
  ASSERT_EQ(host.requests_[0].filters.size(), 1u);
  EXPECT_EQ(host.requests_[0].filters[0].name, "Word document");
  EXPECT_EQ(host.requests_[0].filters[0].extensions, std::vector<std::string>{"docx"});
  // The lockdown is suspended for the dialog and resumed after it.
  EXPECT_EQ(rec->suspended, (std::vector<bool>{true, false}));

  // Cancelled: nothing decoded, nothing written.
  auto cancelled = reply<commands::ExportDocumentResponse>(
      call("export_document", json::Object{{"filename", "..."}, {"mime_type", "x"}, {"data_base64", "!!"}}));
  // No answer is queued, so the dialog cancels and the invalid data is never decoded.
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(cancelled.path, std::nullopt);
  // A name of dots alone gives the default proposed name.
  EXPECT_EQ(host.proposed_[1], (workspace().paths.downloads.value() / "penwright-document.txt").string());

  host.queue_save_dialog_answer((chosen.parent_path() / "b.docx").string());
  // Three base64 characters are not a whole group, so decoding fails and no file is written.
  EXPECT_EQ(call("export_document", json::Object{{"filename", "b"}, {"mime_type", "x"}, {"data_base64", "aGk"}}).json,
            text("Could not decode export data: Invalid input length."));
  EXPECT_FALSE(fs::exists(chosen.parent_path() / "b.docx"));
}

TEST_F(WorkflowCommands, ReferencePdfsLandInDownloadsUnderSafeNamesWithoutOverwriting) {
  const std::string pdf = "data:application/pdf;base64,JVBERi0xLjQK";  // "%PDF-1.4\n"
  // An id with path parts and a blank; only safe parts reach the file name.
  records::Assignment a = assignment("../../a 1", "Essay", true);
  a.reference_documents = {{"#/doc/", "Doc", "application/pdf", pdf, 9},
                           {"txt", "Text", "text/plain", "data:text/plain;base64,aGk=", 2},
                           {"nopdf", "Not", "application/pdf", "data:application/pdf;base64,aGVsbG8=", 5},
                           {"plain", "Plain", "application/pdf", "DATA:APPLICATION/PDF,JVBERi0=", 5}};
  store_classroom_with({a});
  const fs::path downloads = workspace().paths.downloads.value();
  auto ask = [&](const std::string& doc, const std::string& url) {
    return call("materialize_reference_pdf",
                json::Object{{"assignment_id", a.id}, {"document_id", doc}, {"data_url", url}});
  };
  auto first = reply<commands::ReferencePdfMaterializeResponse>(ask("#/doc/", pdf));
  // The assignment id and the document id give the name's parts, joined by dashes.
  EXPECT_EQ(first.path, (downloads / "a-1-doc.pdf").string());
  EXPECT_EQ(*read_file(downloads / "a-1-doc.pdf"), "%PDF-1.4\n");
  // The same file again is the same file; someone else's file of that name is left alone.
  EXPECT_EQ(reply<commands::ReferencePdfMaterializeResponse>(ask("#/doc/", pdf)).path, first.path);
  ASSERT_TRUE(write_file_atomic(downloads / "a-1-doc.pdf", "mine").ok());
  // Another file under that name makes the next one take a -2 suffix.
  EXPECT_EQ(reply<commands::ReferencePdfMaterializeResponse>(ask("#/doc/", pdf)).path,
            (downloads / "a-1-doc-2.pdf").string());
  EXPECT_EQ(*read_file(downloads / "a-1-doc.pdf"), "mine");

  EXPECT_EQ(ask("none", pdf).json, text("Reference PDF not found on this assignment."));
  // The data URL must equal the stored one byte for byte; a leading blank fails.
  EXPECT_EQ(ask("#/doc/", " " + pdf).json, text("Reference PDF payload does not match the current assignment."));
  EXPECT_EQ(ask("txt", "data:text/plain;base64,aGk=").json, text("Reference file must be a base64 PDF data URL."));
  // Base64 that decodes, but to something that is not a PDF.
  EXPECT_EQ(ask("nopdf", "data:application/pdf;base64,aGVsbG8=").json, text("Reference file is not a readable PDF."));
  // An upper-case scheme without ;base64 is refused.
  EXPECT_EQ(ask("plain", "DATA:APPLICATION/PDF,JVBERi0=").json, text("Reference file must be a base64 PDF data URL."));
  EXPECT_EQ(call("materialize_reference_pdf",
                 json::Object{{"assignment_id", "zz"}, {"document_id", "d"}, {"data_url", pdf}}).json,
            text("Assignment not found: zz"));
}

// ---- access, feedback, annotations

TEST_F(WorkflowCommands, AccessAndFeedbackRequestsAreSentThenRecorded) {
  store_classroom_with({assignment("a1", "Essay", true)});
  auto p = reply<commands::BootstrapPayload>(
      call("request_assignment_access", json::Object{{"assignment_id", "a1"}, {"student_name", "  Ana Ruiz "}}));
  auto sent = service.requests_to(Endpoint::AccessRequests);
  ASSERT_EQ(sent.size(), 1u);
  // The name is sent as typed; the stored request holds it trimmed.
  EXPECT_EQ(sent[0].body, R"({"note":"","student_name":"  Ana Ruiz "})");
  ASSERT_EQ(p.assignments.size(), 1u);
  ASSERT_TRUE(p.assignments[0].student_access_request);
  EXPECT_EQ(p.assignments[0].student_access_request->student_name, "Ana Ruiz");
  EXPECT_EQ(p.assignments[0].student_access_request->note, "");

  auto f = reply<commands::BootstrapPayload>(call(
      "request_assignment_feedback", json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}, {"note", "pls"}}));
  ASSERT_TRUE(f.assignments[0].student_feedback_request);
  EXPECT_EQ(f.assignments[0].student_feedback_request->note, "pls");
  EXPECT_TRUE(f.assignments[0].student_access_request);  // the other record stays

  // A blank name is still sent, and records nothing.
  auto blank = reply<commands::BootstrapPayload>(
      call("request_assignment_access", json::Object{{"assignment_id", "a1"}, {"student_name", "  "}, {"note", "x"}}));
  // A blank name is sent but stores nothing, so the earlier empty note stays.
  EXPECT_EQ(blank.assignments[0].student_access_request->note, "");

  service.script(Endpoint::FeedbackRequests, ScriptedAnswer{500, "no"});
  shell::Answer failed = call("request_assignment_feedback",
                              json::Object{{"assignment_id", "a1"}, {"student_name", "Ana Ruiz"}, {"note", "again"}});
  EXPECT_FALSE(failed.ok);
  // A failed send records nothing; the earlier note stays.
  EXPECT_EQ(store().list_assignments()->at(0).student_feedback_request->note, "pls");

  // Drops the scripted failure before the last call.
  service.reset_answers();
  EXPECT_EQ(call("request_assignment_feedback", json::Object{{"assignment_id", "zz"}, {"student_name", "Ana Ruiz"}}).json,
            text("Assignment not found: zz"));
  // Each feedback call above reached the service, the unknown id's included.
  EXPECT_EQ(service.requests_to(Endpoint::FeedbackRequests).size(), 3u);
}

TEST_F(WorkflowCommands, AnnotationResolutionNeedsTheMembership) {
  store_classroom_with({assignment("a1", "Essay", true), assignment("a2", "Other", true, "c9")});
  const auto req = [](const char* id) {
    return json::Object{{"assignment_id", id}, {"student_name", "Ana Ruiz"}, {"annotation_key", "id:n1"}};
  };
  // A resolution answers null when it goes through.
  EXPECT_EQ(call("resolve_feedback_annotation", req("a1")).json, "null");
  auto sent = service.requests_to(Endpoint::FeedbackResolutions);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("annotation_key":"id:n1")"), std::string::npos) << sent[0].body;
  // No membership for c9: refused, and nothing more is sent.
  EXPECT_EQ(call("resolve_feedback_annotation", req("a2")).json, text("Classroom membership not found: c9"));
  EXPECT_EQ(service.requests_to(Endpoint::FeedbackResolutions).size(), 1u);
}

}  // namespace
}  // namespace pw::app
