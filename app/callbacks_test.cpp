#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app_main.h"
#include "app/lockdown_hooks.h"
#include "app/test_support.h"
#include "platform/shell/command_host.h"

namespace pw::app {
namespace {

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

shell::WindowEvent window_event(shell::WindowEvent::Kind kind, bool focused = false) {
  shell::WindowEvent e;
  e.kind = kind;
  e.focused = focused;
  return e;
}

struct Callbacks : test_support::AppDirTest {
  Callbacks() { app.main = std::make_shared<FakeWindow>(app); }
  ~Callbacks() override { lockdown::lockdown_active = false; }

  // The window listener, then the run-event callback, as the shell delivers a window event.
  shell::WindowEvent deliver(shell::WindowEvent e) {
    on_window_event(*app.main, e);
    shell::RunEvent run;
    run.kind = shell::RunEvent::Kind::Window;
    run.window_label = app.main->label();
    run.window_event = e;
    on_run_event(app, run);
    return e;
  }
  void run(shell::RunEvent::Kind kind, std::optional<int> exit_code = std::nullopt) {
    shell::RunEvent e;
    e.kind = kind;
    e.exit_code = exit_code;
    on_run_event(app, e);
  }
  FakeApp app;
};

TEST_F(Callbacks, CloseWithoutLockdownProceeds) {
  EXPECT_FALSE(deliver(window_event(shell::WindowEvent::Kind::CloseRequested)).close_prevented);
  deliver(window_event(shell::WindowEvent::Kind::Destroyed));
  run(shell::RunEvent::Kind::ExitRequested);
  run(shell::RunEvent::Kind::Exit);
  EXPECT_EQ(debug_log_events(), (std::vector<std::string>{"window_event.close_requested label=main",
                                                          "run_event.window.close_requested label=main",
                                                          "window_event.destroyed label=main",
                                                          "run_event.window.destroyed label=main",
                                                          "run_event.exit_requested code=None", "run_event.exit "}));
}

TEST_F(Callbacks, CloseDuringLockdownIsPrevented) {
  lockdown::lockdown_active = true;
  EXPECT_TRUE(deliver(window_event(shell::WindowEvent::Kind::CloseRequested)).close_prevented);
  EXPECT_EQ(debug_log_events(), (std::vector<std::string>{"window_event.close_requested label=main",
                                                          "run_event.window.close_requested label=main"}));
}

TEST_F(Callbacks, FocusReadyAndExitStatusTexts) {
  deliver(window_event(shell::WindowEvent::Kind::Focused, false));
  deliver(window_event(shell::WindowEvent::Kind::Focused, true));
  run(shell::RunEvent::Kind::Ready);
  run(shell::RunEvent::Kind::ExitRequested, 3);
  EXPECT_EQ(debug_log_events(), (std::vector<std::string>{"window_event.focused label=main focused=false",
                                                          "run_event.window.focused label=main focused=false",
                                                          "window_event.focused label=main focused=true",
                                                          "run_event.window.focused label=main focused=true",
                                                          "run_event.ready ", "run_event.exit_requested code=Some(3)"}));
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
