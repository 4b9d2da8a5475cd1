/*
 * Tests the shell callbacks declared in app/app_main.h against a fake command host whose "main"
 * window records the calls made on it. Each test feeds window or run events through
 * on_window_event and on_run_event, in the order the shell delivers them, then checks the debug
 * log events, whether a close was prevented, the window's recorded calls and which child webviews
 * were closed. Every test shares one inert lockdown, so the fixture resets its lockdown_active
 * flag when each test ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app_main.h"
#include "app/test_support.h"
#include "commands/task_runtime.h"
#include "lockdown/lockdown.h"
#include "platform/shell/command_host.h"
#include "platform/shell/test_support.h"

namespace pw::app {
namespace {

// Answers window lookups only for "main"; every other label gets null, and resetting `main` makes
// setup_app take its no-window path. Child webview closes are kept by label so a test can see
// which view a callback closed.
class FakeApp : public shell::CommandHost {
 public:
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    return label == "main" ? main : nullptr;
  }
  Status close_child_webview(std::string_view label) override {
    closed.emplace_back(label);
    return ok();
  }
  std::shared_ptr<shell::RecordingWindow> main;
  std::vector<std::string> closed;
};

// Only kind and focus are set here; a test that needs page_lost sets it on the returned event.
shell::WindowEvent window_event(shell::WindowEvent::Kind kind, bool focused = false) {
  shell::WindowEvent e;
  e.kind = kind;
  e.focused = focused;
  return e;
}

// Registering the shared lockdown with the host is what lets the callbacks find it through
// lockdown_of(app).
struct Callbacks : test_support::AppDirTest {
  Callbacks() {
    app.main = std::make_shared<shell::RecordingWindow>(app);
    EXPECT_TRUE(app.manage(machine_lock).ok());
  }
  // machine_lock is static and shared by every test, so a test that left lockdown_active true
  // would get the next test's CloseRequested prevented.
  ~Callbacks() override { machine_lock->flags.lockdown_active = false; }

  // The window listener, then the run-event callback, as the shell delivers a window event.
  shell::WindowEvent deliver(shell::WindowEvent e) {
    on_window_event(*app.main, e);
    shell::RunEvent run;
    run.kind = shell::RunEvent::Kind::Window;
    run.window_label = app.main->label();
    run.window_event = e;
    // Returns the event as the window listener left it, so close_prevented reflects
    // on_window_event. The run callback only gets a copy and only logs it.
    on_run_event(app, run);
    return e;
  }
  // With no exit code, exit_code_detail writes "code=None".
  void run(shell::RunEvent::Kind kind, std::optional<int> exit_code = std::nullopt) {
    shell::RunEvent e;
    e.kind = kind;
    e.exit_code = exit_code;
    on_run_event(app, e);
  }
  // Lives as long as the test program, as the program's lockdown does: the watchdog thread that
  // setup starts may still be running when a test ends.
  static inline const std::shared_ptr<lockdown::Lockdown>& machine_lock =
      *new std::shared_ptr<lockdown::Lockdown>(lockdown::make_inert_lockdown());
  FakeApp app;
};

// Each window event is logged twice, first by the window listener and then by the run callback.
// "run_event.exit " ends in a space because an empty detail still follows a separator.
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

// The reinforce request that goes with the prevented close adds no log event of its own here, so
// only the two close lines appear.
TEST_F(Callbacks, CloseDuringLockdownIsPrevented) {
  machine_lock->flags.lockdown_active = true;
  EXPECT_TRUE(deliver(window_event(shell::WindowEvent::Kind::CloseRequested)).close_prevented);
  EXPECT_EQ(debug_log_events(), (std::vector<std::string>{"window_event.close_requested label=main",
                                                          "run_event.window.close_requested label=main"}));
}

// A lost page overrides the lockdown. Both log lines gain " page_lost=true" because both callbacks
// build their detail with the same function.
TEST_F(Callbacks, AWindowWhosePageIsLostClosesEvenDuringLockdown) {
  machine_lock->flags.lockdown_active = true;
  shell::WindowEvent close = window_event(shell::WindowEvent::Kind::CloseRequested);
  close.page_lost = true;
  EXPECT_FALSE(deliver(close).close_prevented);
  EXPECT_EQ(debug_log_events(), (std::vector<std::string>{"window_event.close_requested label=main page_lost=true",
                                                          "run_event.window.close_requested label=main page_lost=true"}));
}

// After a page end, the lockdown stays active, the window records no call, and only the
// "student-browser" view is closed. The final close check shows the lockdown still blocks closing.
TEST_F(Callbacks, APageEndLeavesTheLockdownAsItIs) {
  machine_lock->flags.lockdown_active = true;
  shell::RunEvent ended;
  ended.kind = shell::RunEvent::Kind::PageEnded;
  ended.window_label = "main";
  ended.page_reloading = true;
  on_run_event(app, ended);
  EXPECT_TRUE(machine_lock->flags.lockdown_active.load());
  EXPECT_TRUE(app.main->calls().empty());
  // The study browser's view goes with the page that placed it: the page that comes back makes its own.
  EXPECT_EQ(app.closed, (std::vector<std::string>{"student-browser"}));
  EXPECT_TRUE(deliver(window_event(shell::WindowEvent::Kind::CloseRequested)).close_prevented);
}

// A lost focus also requests a reinforce, which leaves the log unchanged. Exit code 3 is logged as
// "code=Some(3)".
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

// Called without a bridge, so the default null listener is used. Title and hide happen at once,
// and show and focus follow on the pool.
TEST_F(Callbacks, SetupTitlesHidesThenShowsAndFocuses) {
  ASSERT_TRUE(setup_app(app).ok());
  // Showing and focusing run on the blocking pool, and the job goes on using the application after
  // the last call the window records: wait for the pool's jobs to end, not for the calls.
  commands::task_runtime().drain();
  EXPECT_EQ(app.main->calls(), (std::vector<std::string>{"title:Penwright EDU Student", "hide", "show", "focus"}));
}

// Setup still starts the watchdog before it finds no window. This is why the lockdown must outlive
// the test.
TEST_F(Callbacks, SetupWithoutMainWindowSucceeds) {
  app.main.reset();
  EXPECT_TRUE(setup_app(app).ok());
}

}  // namespace
}  // namespace pw::app
