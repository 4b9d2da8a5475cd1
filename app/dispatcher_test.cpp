/*
 * Registers test commands on a Dispatcher behind a bare CommandHost and checks the exact texts the
 * page receives. It covers unknown names, the required, optional and string argument readers, body
 * errors passed through unchanged, asynchronous answers, and a throwing task rejected with
 * panic_text. The echo commands decode DebugLogRequest, so the decoded record shows in the answer.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/requests.h"
#include "platform/shell/command_host.h"

namespace pw::app {
namespace {

using shell::Answer;
using shell::Payload;

Payload object(json::Object o) { return Payload::from_json(json::Value(std::move(o))); }

struct Fixture : ::testing::Test {
  // join exercises request_arg, close optional_request_arg, mail string_arg, fails a body error,
  // and slow and boom the asynchronous path.
  Fixture() {
    d.add_sync("join", [](const shell::Invoke& call, shell::AppHandle&) -> Reply {
      auto req = request_arg<DebugLogRequest>(call);
      if (!req) return std::move(req).take_error();
      return reply_json(*req);
    });
    d.add_sync("close", [](const shell::Invoke& call, shell::AppHandle&) -> Reply {
      auto req = optional_request_arg<DebugLogRequest>(call);
      if (!req) return std::move(req).take_error();
      return std::string(req->has_value() ? "\"some\"" : "\"none\"");
    });
    d.add_sync("mail", [](const shell::Invoke& call, shell::AppHandle&) -> Reply {
      auto url = string_arg(call, "mailtoUrl");
      if (!url) return std::move(url).take_error();
      return reply_null();
    });
    d.add_sync("fails", [](const shell::Invoke&, shell::AppHandle&) -> Reply { return error("Assignment is closed right now."); });
    d.add_async("slow", [](const shell::Invoke& call, shell::AppHandle&) -> Reply {
      auto req = request_arg<DebugLogRequest>(call);
      if (!req) return std::move(req).take_error();
      return reply_json(*req);
    });
    // Throws instead of returning, so the task's catch must turn the exception into a rejection.
    d.add_async("boom", [](const shell::Invoke&, shell::AppHandle&) -> Reply {
      throw std::runtime_error("bad \"state\"\n");
    });
    // The handler captures d by pointer; d is declared before host, so it is destroyed after the
    // host that calls it.
    host.set_handler(d.handler());
  }
  Dispatcher d;
  shell::CommandHost host;
};

TEST_F(Fixture, UnknownNamesAreNotFound) {
  // Names match exactly: a different case, a trailing space and the empty name all miss, and the
  // shell's not-found text comes back.
  for (const char* name : {"Join", "join ", "", "nope"}) {
    Answer a = host.call(name, object({}));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, json::to_compact(json::Value("Command " + std::string(name) + " not found")));
  }
}

TEST_F(Fixture, RequestArgument) {
  struct Case {
    Payload payload;
    bool ok;
    std::string json;
  };
  // An array decodes positionally into the record's fields, extra keys are ignored, and an absent
  // details comes back as null. Null and non-object values fail with the decoder's type text, and
  // a bytes payload fails before decoding.
  const Case cases[] = {
      {object({{"request", json::Object{{"event", "e"}}}}), true, R"({"event":"e","details":null})"},
      {object({{"request", json::Array{"e", "d"}}}), true, R"({"event":"e","details":"d"})"},
      {object({{"request", json::Object{{"event", "e"}}}, {"extra", 1}}), true, R"({"event":"e","details":null})"},
      {object({}), false, R"("invalid args `request` for command `join`: command join missing required key request")"},
      {object({{"request", 5}}), false,
       R"("invalid args `request` for command `join`: invalid type: integer `5`, expected struct DebugLogRequest")"},
      {object({{"request", nullptr}}), false,
       R"("invalid args `request` for command `join`: invalid type: null, expected struct DebugLogRequest")"},
      {object({{"request", json::Object{}}}), false, R"("invalid args `request` for command `join`: missing field `event`")"},
      {Payload::from_bytes("raw"), false,
       R"("invalid args `request` for command `join`: command join expected a value for key request but the IPC call used a bytes payload")"},
  };
  for (const Case& c : cases) {
    Answer a = host.call("join", c.payload);
    EXPECT_EQ(a.ok, c.ok) << a.json;
    EXPECT_EQ(a.json, c.json);
  }
}

TEST_F(Fixture, OptionalRequestAndStringArgument) {
  // Absent and null both give none, but an object missing a field still rejects rather than
  // falling back to none.
  EXPECT_EQ(host.call("close", object({})).json, R"("none")");
  EXPECT_EQ(host.call("close", object({{"request", nullptr}})).json, R"("none")");
  EXPECT_EQ(host.call("close", object({{"request", json::Object{{"event", "e"}}}})).json, R"("some")");
  EXPECT_EQ(host.call("close", object({{"request", json::Object{}}})).json,
            R"("invalid args `request` for command `close`: missing field `event`")");
  EXPECT_EQ(host.call("mail", object({})).json,
            R"("invalid args `mailtoUrl` for command `mail`: command mail missing required key mailtoUrl")");
  EXPECT_EQ(host.call("mail", object({{"mailtoUrl", true}})).json,
            R"("invalid args `mailtoUrl` for command `mail`: invalid type: boolean `true`, expected a string")");
  EXPECT_TRUE(host.call("mail", object({{"mailtoUrl", "mailto:x"}})).ok);
}

TEST_F(Fixture, BodyErrorRejectsUnchanged) {
  Answer a = host.call("fails", object({}));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("Assignment is closed right now.")");
}

TEST_F(Fixture, AsyncCommandsAnswerFromTheirTask) {
  // The answer is checked as soon as the call returns, so the host waits for the detached task's
  // reply; argument errors are reported from inside the task.
  Answer a = host.call("slow", object({{"request", json::Object{{"event", "e"}}}}));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"event":"e","details":null})");
  Answer bad = host.call("slow", object({}));
  EXPECT_EQ(bad.json, R"("invalid args `request` for command `slow`: command slow missing required key request")");
}

TEST_F(Fixture, PanickingTaskIsRejectedNotLeftPending) {
  Answer a = host.call("boom", object({}));
  EXPECT_FALSE(a.ok);
  auto text = json::parse(a.json);
  ASSERT_TRUE(text.ok());
  // The task id depends on how many asynchronous tasks ran before, so only the prefix and suffix
  // are checked.
  EXPECT_TRUE(text->as_string().starts_with("task ")) << a.json;
  EXPECT_TRUE(text->as_string().ends_with(R"( panicked with message "bad \"state\"\n")")) << a.json;
}

TEST(PanicText, Forms) {
  EXPECT_EQ(panic_text(7, std::nullopt), "task 7 panicked");
  EXPECT_EQ(panic_text(7, std::string_view("a\0b\x01\t\\", 6)), R"(task 7 panicked with message "a\0b\u{1}\t\\")");
}

}  // namespace
}  // namespace pw::app
