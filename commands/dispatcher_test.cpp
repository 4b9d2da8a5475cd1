/*
 * Exercises the dispatcher against seven test commands covering both kinds, every block policy, a
 * managed-state argument and commands registered without a body. A fixture registers each of them
 * on a dispatcher with its own runtime and connects it to a command host that manages a
 * StudentRuntime. Most tests call through the host; others call invoke() directly, then drain the
 * runtime and run the host's pending UI work to see where and how often each call is answered.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "commands/command.h"
#include "commands/requests.h"
#include "platform/shell/command_host.h"

namespace pw::commands {
namespace {

using shell::Answer;
using shell::Payload;

struct Echo : Command<"echo", Kind::Sync, DebugLogRequest, DebugLogRequest, OnBlocked::NotConsulted, Arg::Request> {};
// Guarded takes Arg::Runtime, so a host without a managed StudentRuntime refuses it before its
// body runs.
struct Guarded
    : Command<"guarded", Kind::Sync, LeaveClassroomRequest, Null, OnBlocked::Rejected, Arg::Request, Arg::Runtime> {};
struct Allowed
    : Command<"allowed", Kind::Sync, CheckInputAllowedRequest, bool, OnBlocked::AnswerFalse, Arg::Request> {};
// Later and LaterAsync get no body: they only decode their request and then reject with
// not_available_text.
struct Later
    : Command<"later", Kind::Sync, NavigateBrowserRequest, Null, OnBlocked::Rejected, Arg::Request, Arg::App> {};
struct Slow : Command<"slow", Kind::Async, DebugLogRequest, DebugLogRequest, OnBlocked::Rejected, Arg::Request> {};
struct Boom : Command<"boom", Kind::Async, NoRequest, Null, OnBlocked::NotConsulted> {};
struct LaterAsync : Command<"later_async", Kind::Async, BrowserFindRequest, Null, OnBlocked::Rejected, Arg::Request> {};

constexpr std::array kTable{Echo::row, Guarded::row, Allowed::row,    Later::row,
                            Slow::row, Boom::row,    LaterAsync::row};

// A block reason the test sets.
struct TestBlock : BlockReason {
  // Returning the field lets a test turn the block on just by assigning reason; nullopt means not
  // blocked.
  std::optional<std::string> security_block_reason() override { return reason; }
  std::optional<std::string> reason;
};

Payload object(json::Object o) { return Payload::from_json(json::Value(std::move(o))); }
Payload with_request(json::Value v) { return object({{"request", std::move(v)}}); }

struct Fixture : ::testing::Test {
  // The dispatcher runs tasks on this fixture's runtime, so drain() and shutdown() in the tests
  // act on them; runtime is declared before d, so it is built first.
  Fixture() : d(kTable, &runtime) {
    d.add<Echo>([](DebugLogRequest r) { return r; });
    // The body only counts its runs, so a test can show a blocked call never reached it.
    d.add<Guarded>([this](const LeaveClassroomRequest&) { ++guarded_ran; });
    d.add<Allowed>([](const CheckInputAllowedRequest& r) { return r.focused; });
    d.add<Later>();
    d.add<Slow>([this](DebugLogRequest r) -> Result<DebugLogRequest> {
      std::lock_guard lock(mu);
      body_threads.insert(std::this_thread::get_id());
      // An event of "fail" returns an error whose text becomes the rejection as it stands.
      if (r.event == "fail") return error("Assignment is closed right now.");
      return r;
    });
    // The throw exercises the panic path: what() becomes the quoted panic message.
    d.add<Boom>([]() -> Status { throw std::runtime_error("bad \"state\"\n"); });
    d.add<LaterAsync>();
    // The block is shared by pointer, so later assignments to block->reason take effect without
    // registering again.
    d.set_block_reason(block);
    host.set_handler(d.handler());
    (void)host.manage(std::make_shared<StudentRuntime>());
  }
  // Draining first lets pending tasks finish before the members their bodies capture are
  // destroyed.
  ~Fixture() override { runtime.drain(); }

  TaskRuntime runtime{{2, 4}};
  Dispatcher d;
  shell::CommandHost host;
  std::shared_ptr<TestBlock> block = std::make_shared<TestBlock>();
  std::atomic<int> guarded_ran{0};
  std::mutex mu;
  std::set<std::thread::id> body_threads;
};

TEST_F(Fixture, SyncAndAsyncCommandsDecodeAndAnswer) {
  struct Case {
    const char* command;
    Payload payload;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"echo", with_request(json::Object{{"event", "e"}}), true, R"({"event":"e","details":null})"},
      {"echo", with_request(json::Array{"e", "d"}), true, R"({"event":"e","details":"d"})"},
      {"echo", object({}), false,
       R"("invalid args `request` for command `echo`: command echo missing required key request")"},
      {"slow", with_request(json::Object{{"event", "e"}}), true, R"({"event":"e","details":null})"},
      {"slow", with_request(json::Object{{"event", "fail"}}), false, R"("Assignment is closed right now.")"},
      {"slow", Payload::from_bytes("x"), false,
       R"("invalid args `request` for command `slow`: command slow expected a value for key request but the IPC call used a bytes payload")"},
      {"slow", with_request(5), false,
       R"("invalid args `request` for command `slow`: invalid type: integer `5`, expected struct DebugLogRequest")"},
      {"allowed", with_request(json::Array{"a", "s", true}), true, "true"},
      {"later", with_request(json::Object{{"url", "u"}}), false,
       R"("invalid args `request` for command `later`: missing field `assignment_id`")"},
      {"later_async", with_request(json::Array{}), false,
       R"("invalid args `request` for command `later_async`: invalid length 0, expected struct BrowserFindRequest with 1 element")"},
  };
  // Each answer is compared right after host.call returns, for the asynchronous cases too.
  for (const Case& c : cases) {
    Answer a = host.call(c.command, c.payload);
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << a.json;
    EXPECT_EQ(a.json, c.json) << c.command;
  }
}

TEST_F(Fixture, CommandsWithoutABodyRejectNamingTheCommandAfterDecoding) {
  // Here the request decodes in full, so the rejection is the not-available text rather than an
  // argument error.
  Answer a = host.call("later", with_request(json::Array{"a1", "https://x"}));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, json::to_compact(json::Value(not_available_text("later"))));
  EXPECT_NE(a.json.find("later"), std::string::npos);
  EXPECT_EQ(host.call("later_async", with_request(json::Array{"q"})).json,
            json::to_compact(json::Value(not_available_text("later_async"))));
}

TEST_F(Fixture, BlockedComputer) {
  block->reason = "Penwright cannot be used inside a virtual machine.";
  const std::string reason = R"("Penwright cannot be used inside a virtual machine.")";
  EXPECT_EQ(host.call("guarded", with_request(json::Array{"c"})).json, reason);
  EXPECT_EQ(guarded_ran, 0);
  EXPECT_EQ(host.call("allowed", with_request(json::Array{"a", "s", true})).json, "false");
  // The asynchronous command is refused on its worker before the body, so no body thread is
  // recorded.
  EXPECT_EQ(host.call("slow", with_request(json::Array{"e", nullptr})).json, reason);
  EXPECT_TRUE(body_threads.empty());
  // A request that cannot be read is reported before the block.
  EXPECT_EQ(host.call("slow", object({})).json,
            R"("invalid args `request` for command `slow`: command slow missing required key request")");
  // Commands that do not consult the block answer as usual.
  EXPECT_TRUE(host.call("echo", with_request(json::Array{"e", nullptr})).ok);
}

TEST_F(Fixture, MissingManagedStateIsAnArgumentError) {
  shell::CommandHost bare;
  bare.set_handler(d.handler());
  // This host has the handler but manages no state, so the Runtime argument is reported missing.
  Answer a = bare.call("guarded", with_request(json::Array{"c"}));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.json.starts_with(R"("invalid args `runtime` for command `guarded`: )")) << a.json;
}

TEST_F(Fixture, PanickingBodyIsRejectedNotLeftPending) {
  Answer a = host.call("boom", object({}));
  EXPECT_FALSE(a.ok);
  auto text = json::parse(a.json);
  ASSERT_TRUE(text.ok());
  // The task id is not fixed, so only the prefix and the quoted message are checked.
  EXPECT_TRUE(text->as_string().starts_with("task ")) << a.json;
  EXPECT_TRUE(text->as_string().ends_with(R"( panicked with message "bad \"state\"\n")")) << a.json;
}

// The body runs off the UI thread; the page's call is settled back on it.
TEST_F(Fixture, AsyncBodyRunsOffTheUiThreadAndAnswersOnIt) {
  std::optional<std::thread::id> answered_on;
  shell::Responder responder([&](bool, std::string) { answered_on = std::this_thread::get_id(); });
  // Once the local responder is reset, the call holds the only copy, so answered_on is set only
  // when that call is settled.
  shell::Invoke call{"slow", with_request(json::Array{"e", nullptr}), shell::main_caller(), responder};
  responder = shell::Responder();
  ASSERT_TRUE(d.invoke(call, host));
  EXPECT_FALSE(answered_on);  // handed to its task, not answered inside the call
  // Draining finishes the task and blocking job, which post the answer; run_pending then settles
  // it on this thread, which acts as the UI thread here.
  runtime.drain();
  host.run_pending();
  ASSERT_TRUE(answered_on);
  EXPECT_EQ(*answered_on, std::this_thread::get_id());
  ASSERT_EQ(body_threads.size(), 1u);
  EXPECT_NE(*body_threads.begin(), std::this_thread::get_id());
}

TEST_F(Fixture, ThousandConcurrentCallsEachGetExactlyOneAnswer) {
  constexpr int kCalls = 1000;
  std::vector<int> answers(kCalls, 0);
  std::atomic<int> ok{0};
  for (int i = 0; i < kCalls; ++i) {
    // Each responder counts its own index, so a lost or doubled answer shows as a count other than
    // one.
    shell::Responder responder([&, i](bool good, std::string json) {
      ++answers[i];
      if (good && json == R"({"event":")" + std::to_string(i) + R"(","details":null})") ++ok;
    });
    shell::Invoke call{"slow", with_request(json::Array{std::to_string(i), nullptr}), shell::main_caller(),
                       std::move(responder)};
    ASSERT_TRUE(d.invoke(call, host));
  }
  runtime.drain();
  host.run_pending();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i], 1) << i;
  EXPECT_EQ(ok, kCalls);
  // Bodies run on blocking threads, so no more distinct thread ids appear than the runtime has.
  EXPECT_LE(body_threads.size(), runtime.blocking_threads());
}

TEST_F(Fixture, CallsArrivingAtShutdownAreRejected) {
  // After shutdown the task's work does not run and the cancel closure rejects instead.
  runtime.shutdown();
  Answer a = host.call("slow", with_request(json::Array{"e", nullptr}));
  EXPECT_FALSE(a.ok);
  auto text = json::parse(a.json);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text->as_string().starts_with("task ")) << a.json;
  EXPECT_TRUE(text->as_string().ends_with(" was cancelled")) << a.json;
}

// The same name declared otherwise than the table's row.
struct EchoAsync
    : Command<"echo", Kind::Async, DebugLogRequest, DebugLogRequest, OnBlocked::NotConsulted, Arg::Request> {};
struct EchoNull : Command<"echo", Kind::Sync, DebugLogRequest, Null, OnBlocked::NotConsulted, Arg::Request> {};
struct EchoRejected
    : Command<"echo", Kind::Sync, DebugLogRequest, DebugLogRequest, OnBlocked::Rejected, Arg::Request> {};
struct Nope : Command<"nope", Kind::Sync, DebugLogRequest, DebugLogRequest, OnBlocked::NotConsulted, Arg::Request> {};

// A name outside the table, or a differing kind, reply or block policy, throws; a second Echo
// throws too, leaving one row registered.
TEST(DispatcherRegistration, MustMatchTheTable) {
  TaskRuntime rt({1, 1});
  Dispatcher d(kTable, &rt);
  EXPECT_THROW(d.add<Nope>(), std::logic_error);
  EXPECT_THROW(d.add<EchoAsync>(), std::logic_error);
  EXPECT_THROW(d.add<EchoNull>(), std::logic_error);
  EXPECT_THROW(d.add<EchoRejected>(), std::logic_error);
  d.add<Echo>();
  EXPECT_THROW(d.add<Echo>(), std::logic_error);
  EXPECT_EQ(d.unregistered().size(), std::size(kTable) - 1);
}

TEST(PanicText, Forms) {
  EXPECT_EQ(panic_text(7, std::nullopt), "task 7 panicked");
  // The explicit length of 6 keeps the embedded NUL byte in the message.
  EXPECT_EQ(panic_text(7, std::string_view("a\0b\x01\t\\", 6)), R"(task 7 panicked with message "a\0b\u{1}\t\\")");
  EXPECT_EQ(panic_text(8, "\xe2\x80\x8d\xc3\xa9\""), "task 8 panicked with message \"\\u{200d}\xc3\xa9\\\"\"");
  EXPECT_EQ(cancelled_text(3), "task 3 was cancelled");
}

}  // namespace
}  // namespace pw::commands
