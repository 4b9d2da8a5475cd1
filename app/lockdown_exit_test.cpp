// The exit under lockdown, through the program's run-event callback, with the desktop lockdown on
// an emulated desktop.
#include <gtest/gtest.h>

#include "app/app_main.h"
#include "lockdown/test_support.h"

namespace pw::app {
namespace {

using lockdown::DesktopLockdown;

class ExitUnderLockdown : public lockdown::test_support::LockdownFixture {
 protected:
  void SetUp() override {
    LockdownFixture::SetUp();
    // The fixture owns the lockdown; the program's state only refers to it.
    ASSERT_TRUE(app.manage(std::shared_ptr<lockdown::Lockdown>(&lock, [](lockdown::Lockdown*) {})).ok());
  }
  // Delivers one run event of the given kind to the program's run-event callback.
  void run(shell::RunEvent::Kind kind) {
    shell::RunEvent e;
    e.kind = kind;
    on_run_event(app, e);
  }
};

// With the clipboard owned and lockdown entered, the exit request records a1's close and applies
// the unlocked environment, and then the exit follows. Each restore line appears once across both
// events.
TEST_F(ExitUnderLockdown, ClosesTheSessionThenLeavesTheEnvironmentAndTheExitRestoresNothingTwice) {
  desktop.set_clipboard_owner_text("before");
  enter_lockdown();
  lock.close_active_assignment = [] { return DesktopLockdown::ExitClose{"a1", ok()}; };
  // Clears the window's call record and marks the log, so only what the two events do is compared.
  main->forget_calls();
  const size_t mark = log_mark();
  run(shell::RunEvent::Kind::ExitRequested);
  run(shell::RunEvent::Kind::Exit);
  EXPECT_EQ(lines({"run_event", "assignment_environment", "lockdown_clipboard", "lockdown_game_bar.restored"}, mark),
            (std::vector<std::string>{
                "run_event.exit_requested code=None",
                R"(run_event.exit_assignment_close_recorded assignment_id="a1")",
                "assignment_environment.apply assignment_id=none lockdown=false fullscreen=false",
                "lockdown_clipboard.restored ",
                "lockdown_game_bar.restored ",
                "run_event.exit ",
            }));
  EXPECT_FALSE(lock.flags.lockdown_active.load());
  EXPECT_EQ(desktop.clipboard_text(), "before");
  EXPECT_TRUE(desktop.IsWindowVisible(tray));
  // The main window leaves above, fullscreen and input lock, and the clipboard text set before
  // lockdown is back.
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"above:off", "fullscreen:off", "input_lock:off"}));
}

// A close request during lockdown is prevented, and exactly one message is posted to the app.
TEST_F(ExitUnderLockdown, CloseRequestIsRefusedWhileLocked) {
  enter_lockdown();
  shell::WindowEvent close;
  close.kind = shell::WindowEvent::Kind::CloseRequested;
  on_window_event(*main, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_EQ(app.posted_count(), 1u);  // a reinforcement
}

}  // namespace
}  // namespace pw::app
