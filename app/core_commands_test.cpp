#include "app/core_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shell/command_host.h"

namespace pw::app {
namespace {

namespace fs = std::filesystem;

struct CoreCommands : ::testing::Test {
  CoreCommands() {
    dir = fs::temp_directory_path() / ("pw-core-commands-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    setenv("PENWRIGHT_EDU_APP_DIR", dir.c_str(), 1);
    host.set_handler([](shell::Invoke& call, shell::AppHandle& app) { return command_dispatcher().invoke(call, app); });
  }
  ~CoreCommands() override {
    unsetenv("PENWRIGHT_EDU_APP_DIR");
    fs::remove_all(dir);
  }
  std::string log() {
    std::ifstream in(dir / "logs" / "student-debug.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  shell::Answer call(const std::string& name, json::Object args) {
    return host.call(name, shell::Payload::from_json(json::Value(std::move(args))));
  }
  fs::path dir;
  shell::CommandHost host;
};

TEST_F(CoreCommands, FrontendDebugLogWritesUnderFrontend) {
  shell::Answer a = call("student_frontend_debug_log", {{"request", json::Object{{"event", "window.error"}}}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  a = call("student_frontend_debug_log",
           {{"request", json::Object{{"event", "save.done"}, {"details", R"({"ms":3})"}}}});
  EXPECT_EQ(a.json, "null");
  std::string text = log();
  EXPECT_NE(text.find(" frontend.window.error \n"), std::string::npos) << text;
  EXPECT_NE(text.find(R"( frontend.save.done {"ms":3})"), std::string::npos) << text;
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
