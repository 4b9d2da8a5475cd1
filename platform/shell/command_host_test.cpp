/*
 * Exercises CommandHost end to end through call. A context grants window "main" a few event, app
 * and window built-ins, and limits web view "student-browser" to one application command. The
 * tests cover routing: unknown commands, handled commands, synchronous answers and answers from
 * another thread. They also cover permission refusals, event-name validation, a taken call that is
 * never answered, scripted save dialogs, exit recording, closures posted outside a call, and the
 * type-keyed state registry.
 */
#include "platform/shell/command_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace pw::shell {
namespace {

Context test_context() {
  Context ctx;
  ctx.product_name = "Product";
  ctx.version = "1.2.3";
  // "plugin:window|nothing" is granted but offered by no built-in, so it separates "not supported"
  // from "not allowed".
  ctx.permissions.allowed = {{"plugin:event|listen", {"main"}},
                             {"plugin:event|emit", {"main"}},
                             {"plugin:app|version", {"main"}},
                             {"plugin:window|nothing", {"main"}}};
  // This web view may call only browser_edge_scroll among the application's own commands.
  ctx.remote_commands = {{"student-browser", {"browser_edge_scroll"}}};
  return ctx;
}

Payload args(json::Object o) { return Payload::from_json(json::Value(std::move(o))); }

TEST(CommandHost, UnknownCommandIsNotFound) {
  CommandHost host(test_context());
  // A handler that returns false has not taken the command, so the caller gets the not-found
  // rejection.
  host.set_handler([](Invoke&, AppHandle&) { return false; });
  Answer a = host.call("nope", args({}));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("Command nope not found")");
}

TEST(CommandHost, HandlerAnswersSynchronouslyAndFromAnotherThread) {
  CommandHost host(test_context());
  host.set_handler([&](Invoke& call, AppHandle&) {
    if (call.command == "sync") {
      call.responder.resolve("true");
      return true;
    }
    if (call.command == "async") {
      // The responder copy moves to a detached thread that posts a closure before resolving. call
      // must therefore wake on cv_, drain the queue and pick up the answer set from another
      // thread.
      std::thread([r = call.responder, &host] {
        host.post_to_ui([] {});
        r.resolve(R"({"done":1})");
      }).detach();
      return true;
    }
    return false;
  });
  EXPECT_EQ(host.call("sync", args({})).json, "true");
  Answer a = host.call("async", args({}));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"done":1})");
}

TEST(CommandHost, RemoteContentMayCallOnlyItsListedCommand) {
  CommandHost host(test_context());
  int calls = 0;
  host.set_handler([&](Invoke& call, AppHandle&) {
    ++calls;
    call.responder.resolve("null");
    return true;
  });
  // Caller fields in order: window label, web view label, own content.
  Caller browser{"main", "student-browser", false};
  EXPECT_TRUE(host.call("browser_edge_scroll", args({}), browser).ok);
  Answer refused = host.call("load_bootstrap", args({}), browser);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Command load_bootstrap not allowed")");
  // The refused command is stopped before the handler, so only one call reached it.
  EXPECT_EQ(calls, 1);
}

TEST(CommandHost, BuiltinsFollowThePermissionSet) {
  CommandHost host(test_context());
  // No handler is set, so the built-ins alone answer these calls.
  EXPECT_EQ(host.call("plugin:app|version", args({})).json, R"("1.2.3")");
  EXPECT_EQ(host.call("plugin:window|set_fullscreen", args({})).json,
            R"("Command plugin:window|set_fullscreen not allowed")");
  // Granted but not offered by this shell.
  EXPECT_EQ(host.call("plugin:window|nothing", args({})).json,
            R"("Command plugin:window|nothing is not supported by this shell")");
  Caller remote{"main", "student-browser", false};
  // The grant names window "main", but remote content fails the own-content requirement.
  EXPECT_FALSE(host.call("plugin:app|version", args({}), remote).ok);
}

TEST(CommandHost, EmitAndListen) {
  CommandHost host(test_context());
  Answer listen = host.call("plugin:event|listen", args({{"event", "lockdown_violation"}}));
  EXPECT_TRUE(listen.ok);
  EXPECT_EQ(listen.json, "1");
  // A name containing a space fails check_event_name, so listening on it is refused.
  EXPECT_FALSE(host.call("plugin:event|listen", args({{"event", "bad name"}})).ok);
  EXPECT_TRUE(host.call("plugin:event|emit", args({{"event", "x"}, {"payload", json::Object{{"a", 1}}}})).ok);
  ASSERT_EQ(host.emitted().size(), 1u);
  EXPECT_EQ(host.emitted()[0].event, "x");
  EXPECT_EQ(host.emitted()[0].payload_json, R"({"a":1})");
}

TEST(CommandHost, EventNames) {
  CommandHost host;
  // Letters, digits, '-', '/', ':' and '_' are accepted.
  for (const char* good : {"a", "lockdown_violation", "A-z/0:9_"}) {
    EXPECT_TRUE(host.emit(good, "null").ok()) << good;
  }
  // Empty names, spaces, dots, non-ASCII bytes and newlines are refused, and the error quotes the
  // name as given.
  for (const char* bad : {"", "bad name", "a.b", "caf\xc3\xa9", "a\n"}) {
    Status st = host.emit(bad, "null");
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.error(), "invalid event name `" + std::string(bad) + "`");
  }
  // Only the three accepted names were recorded.
  EXPECT_EQ(host.emitted().size(), 3u);
}

TEST(CommandHost, UnansweredTakenCallIsRejectedNotLeftWaiting) {
  CommandHost host(test_context());
  // The handler claims the call but lets its responder go unresolved. The rejection comes back at
  // once, not after the 30-second wait.
  host.set_handler([](Invoke&, AppHandle&) { return true; });  // takes the call and drops it
  Answer a = host.call("dropped", args({}));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("The command ended without an answer")");
}

TEST(CommandHost, ScriptedDialogExitAndPostedWork) {
  CommandHost host;
  host.queue_save_dialog_answer("/home/ana/essay.pwdoc");
  host.queue_save_dialog_answer(std::nullopt);
  // The third request finds the queue empty and so gets a cancellation too.
  for (std::optional<std::string> want : {std::optional<std::string>("/home/ana/essay.pwdoc"),
                                          std::optional<std::string>(), std::optional<std::string>()}) {
    auto got = host.save_file_dialog({.title = {}, .filters = {}, .proposed_path = "essay.pwdoc"});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, want);
  }

  EXPECT_EQ(host.exit_requests(), 0);
  host.exit(3);
  EXPECT_EQ(host.exit_requests(), 1);
  EXPECT_EQ(host.last_exit_code(), 3);

  int ran = 0;
  // The thread is joined before the check, so the closure sits queued, and nothing runs it until
  // run_pending.
  std::thread([&] { host.post_to_ui([&] { ++ran; }); }).join();
  EXPECT_EQ(ran, 0);
  host.run_pending();
  EXPECT_EQ(ran, 1);
}

TEST(CommandHost, StatesByType) {
  struct A {
    int v = 7;
  };
  CommandHost host;
  EXPECT_TRUE(host.manage(std::make_shared<A>()).ok());
  // A second value of the same type is refused, and the first one (v == 7) stays registered.
  EXPECT_FALSE(host.manage(std::make_shared<A>()).ok());
  ASSERT_NE(host.state<A>(), nullptr);
  EXPECT_EQ(host.state<A>()->v, 7);
  EXPECT_EQ(host.state<int>(), nullptr);
}

}  // namespace
}  // namespace pw::shell
