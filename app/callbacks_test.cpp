#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/app_main.h"
#include "app/lockdown_hooks.h"
#include "platform/shell/command_host.h"

namespace pw::app {
namespace {

namespace fs = std::filesystem;

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(shell::AppHandle& app) : app_(app) {}
  const std::string& label() const override { return label_; }
  shell::AppHandle& app() const override { return app_; }
  Status set_title(std::string t) override { return note("title:" + t); }
  Status show() override { return note("show"); }
  Status hide() override { return note("hide"); }
  Status focus() override { return note("focus"); }
  Status set_fullscreen(bool) override { return note("fullscreen"); }
  Status set_keep_above(bool) override { return note("keep_above"); }
  Status close() override { return note("close"); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  Status note(std::string c) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
    return ok();
  }
  shell::AppHandle& app_;
  std::string label_ = "main";
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class FakeApp : public shell::CommandHost {
 public:
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    return label == "main" ? main : nullptr;
  }
  std::shared_ptr<FakeWindow> main;
};

struct Callbacks : ::testing::Test {
  Callbacks() {
    dir = fs::temp_directory_path() / ("pw-callbacks-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    setenv("PENWRIGHT_EDU_APP_DIR", dir.c_str(), 1);
    app.main = std::make_shared<FakeWindow>(app);
  }
  ~Callbacks() override {
    lockdown::lockdown_active = false;
    unsetenv("PENWRIGHT_EDU_APP_DIR");
    fs::remove_all(dir);
  }
  // The event names and details of the log, without the time stamps.
  std::vector<std::string> events() {
    std::ifstream in(dir / "logs" / "student-debug.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  fs::path dir;
  FakeApp app;
};

TEST_F(Callbacks, CloseWithoutLockdownProceeds) {
  shell::WindowEvent close;
  close.kind = shell::WindowEvent::Kind::CloseRequested;
  on_window_event(*app.main, close);
  EXPECT_FALSE(close.close_prevented);
  shell::RunEvent run;
  run.kind = shell::RunEvent::Kind::Window;
  run.window_label = "main";
  run.window_event = close;
  on_run_event(app, run);
  shell::RunEvent exit_requested;
  exit_requested.kind = shell::RunEvent::Kind::ExitRequested;
  on_run_event(app, exit_requested);
  shell::RunEvent exit;
  exit.kind = shell::RunEvent::Kind::Exit;
  on_run_event(app, exit);
  EXPECT_EQ(events(), (std::vector<std::string>{"window_event.close_requested label=main",
                                                "run_event.window.close_requested label=main",
                                                "run_event.exit_requested code=None", "run_event.exit "}));
}

TEST_F(Callbacks, CloseDuringLockdownIsPrevented) {
  lockdown::lockdown_active = true;
  shell::WindowEvent close;
  close.kind = shell::WindowEvent::Kind::CloseRequested;
  on_window_event(*app.main, close);
  EXPECT_TRUE(close.close_prevented);
  shell::RunEvent run;
  run.kind = shell::RunEvent::Kind::Window;
  run.window_label = "main";
  run.window_event = close;
  on_run_event(app, run);
  EXPECT_EQ(events(), (std::vector<std::string>{"window_event.close_requested label=main",
                                                "run_event.window.close_requested label=main"}));
}

TEST_F(Callbacks, FocusAndExitStatusTexts) {
  shell::WindowEvent focus;
  focus.kind = shell::WindowEvent::Kind::Focused;
  focus.focused = false;
  on_window_event(*app.main, focus);
  shell::RunEvent run;
  run.kind = shell::RunEvent::Kind::Window;
  run.window_label = "main";
  run.window_event = focus;
  on_run_event(app, run);
  shell::RunEvent exit_requested;
  exit_requested.kind = shell::RunEvent::Kind::ExitRequested;
  exit_requested.exit_code = 3;
  on_run_event(app, exit_requested);
  EXPECT_EQ(events(), (std::vector<std::string>{"window_event.focused label=main focused=false",
                                                "run_event.window.focused label=main focused=false",
                                                "run_event.exit_requested code=Some(3)"}));
}

TEST_F(Callbacks, SetupTitlesHidesThenShowsAndFocuses) {
  ASSERT_TRUE(setup_app(app).ok());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app.main->calls().size() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(app.main->calls(), (std::vector<std::string>{"title:Penwright EDU Student", "hide", "show", "focus"}));
}

TEST_F(Callbacks, SetupWithoutMainWindowSucceeds) {
  app.main.reset();
  EXPECT_TRUE(setup_app(app).ok());
}

}  // namespace
}  // namespace pw::app
