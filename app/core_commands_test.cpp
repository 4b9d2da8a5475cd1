/*
 * Drives the core commands through a full program host over a test app directory and checks what
 * the page gets back. The debug log command answers null and writes frontend events, a details
 * object fails argument decoding before the body runs, and the spell check answers an empty list
 * whatever the text or language.
 */
#include "app/core_commands.h"

#include <gtest/gtest.h>

#include "app/test_support.h"
#include "platform/shell/command_host.h"

namespace pw::app {
namespace {

struct CoreCommands : test_support::AppDirTest {
  // Wraps the arguments as a JSON object payload, so each call goes through the dispatcher's
  // argument decoding as a page call would.
  shell::Answer call(const std::string& name, json::Object args) {
    return host.call(name, shell::Payload::from_json(json::Value(std::move(args))));
  }
  test_support::ProgramHost host{workspace()};
};

TEST_F(CoreCommands, FrontendDebugLogWritesUnderFrontend) {
  shell::Answer a = call("student_frontend_debug_log", {{"request", json::Object{{"event", "window.error"}}}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  a = call("student_frontend_debug_log",
           {{"request", json::Object{{"event", "save.done"}, {"details", R"({"ms":3})"}}}});
  EXPECT_EQ(a.json, "null");
  // An absent details value logs as an empty text, hence the trailing space after the first event
  // name; valid JSON details are written unquoted.
  EXPECT_EQ(debug_log_events(), (std::vector<std::string>{"frontend.window.error ", R"(frontend.save.done {"ms":3})"}));
}

TEST_F(CoreCommands, FrontendDebugLogRejectsObjectDetails) {
  shell::Answer a = call("student_frontend_debug_log",
                         {{"request", json::Object{{"event", "e"}, {"details", json::Object{}}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json,
            R"("invalid args `request` for command `student_frontend_debug_log`: invalid type: map, expected a string")");
}

TEST_F(CoreCommands, CheckSpellingAnswersAnEmptyList) {
  EXPECT_EQ(call("check_spelling", {{"request", json::Object{{"text", ""}}}}).json, "[]");
  EXPECT_EQ(call("check_spelling", {{"request", json::Object{{"text", std::string(100000, 'x')}, {"language", "en-US"}}}}).json,
            "[]");
  EXPECT_EQ(call("check_spelling", {}).json,
            R"("invalid args `request` for command `check_spelling`: command check_spelling missing required key request")");
}

}  // namespace
}  // namespace pw::app
