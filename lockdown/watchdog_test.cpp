// The lockdown watchdog and its violation checks, one cycle at a time on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "lockdown/test_support.h"

namespace pw::lockdown {
namespace {

using namespace platform::win32;
using test_support::assignment;
using test_support::LockdownFixture;

class WatchdogTest : public LockdownFixture {
 protected:
  void SetUp() override {
    LockdownFixture::SetUp();
    enter_lockdown();
    main->forget_calls();
    // The window reported the fullscreen it was asked for and has the focus: both checks armed.
    cycle();
  }
  std::uint64_t take_changed() {
    std::uint64_t seen = last_seen_;
    bool changed = lock.watchdog_wait(seen);
    last_seen_ = seen;
    return changed;
  }
  void full_cycle() {
    const bool changed = take_changed();
    lock.watchdog_cycle(app, changed, last_seen_);
  }
  std::uint64_t last_seen_ = 0;
};

TEST_F(WatchdogTest, OneRecaptureRequestGivesElevenEscapesAndAReinforcementEachCycle) {
  ASSERT_TRUE(app.events().empty());
  app.drop_posted();
  desktop.press_physical(VK_SNAPSHOT);
  const size_t escapes_before = escapes_sent();

  full_cycle();
  EXPECT_EQ(escapes_sent() - escapes_before, 2u);
  // The request's reinforcement and the first tick's are posted together: one run serves both.
  EXPECT_EQ(app.posted_count(), 1u);
  EXPECT_EQ(app.events(), std::vector<std::string>{"lockdown_violation {\"state\":\"lockdown-violation\",\"reason\":"
                                                   "\"Attempted to take a screenshot with Print Screen.\"}"});
  EXPECT_EQ(lines({"synthetic_keyboard_guard.blocked", "lockdown_violation", "lockdown_watchdog"}),
            (std::vector<std::string>{
                "synthetic_keyboard_guard.blocked vk=44 flags=0 reason=Attempted to take a screenshot with Print Screen.",
                "lockdown_violation.detected state=lockdown-violation reason=Attempted to take a screenshot with Print "
                "Screen.",
                "lockdown_watchdog.recapture_requested requests=1",
            }));
  // Each reinforcement puts the window back in its locked state.
  app.run_posted();
  auto calls = main->calls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
            (std::vector<std::string>{"show", "above:on", "fullscreen:on", "input_lock:on", "focus"}));

  // A UI thread that keeps up runs one reinforcement for each of the nine ticks left.
  for (int i = 0; i < 9; ++i) {
    full_cycle();
    app.run_posted();
  }
  EXPECT_EQ(escapes_sent() - escapes_before, 11u);
  EXPECT_EQ(std::ranges::count(main->calls(), std::string("show")), 10);
  full_cycle();
  EXPECT_EQ(escapes_sent() - escapes_before, 11u);
  EXPECT_EQ(app.posted_count(), 0u);
  EXPECT_EQ(lock.flags.dismiss_ticks.load(), 0u);
}

TEST_F(WatchdogTest, AReinforcementWaitingForTheUiThreadServesTheRequestsMadeMeanwhile) {
  app.drop_posted();
  // A UI thread busy for a whole follow-up and more: the requests queue one reinforcement, not eleven.
  desktop.press_physical(VK_SNAPSHOT);
  for (int i = 0; i < 10; ++i) full_cycle();
  lock.request_lockdown_reinforce(app);
  EXPECT_EQ(app.posted_count(), 1u);
  app.run_posted();
  EXPECT_EQ(std::ranges::count(main->calls(), std::string("show")), 1);

  // Once it has run, the next request is posted again; so is one after a post dropped unrun.
  lock.request_lockdown_reinforce(app);
  EXPECT_EQ(app.posted_count(), 1u);
  app.drop_posted();
  lock.request_lockdown_reinforce(app);
  EXPECT_EQ(app.posted_count(), 1u);
  app.run_posted();
  EXPECT_EQ(std::ranges::count(main->calls(), std::string("show")), 2);
}

// A request made while a reinforcement runs is not lost in it: the state it answers may have
// changed after the run began.
TEST_F(WatchdogTest, ARequestMadeWhileAReinforcementRunsIsPostedAgain) {
  app.drop_posted();
  lock.request_lockdown_reinforce(app);
  bool asked = false;
  main->on_show = [&] {
    if (!std::exchange(asked, true)) lock.request_lockdown_reinforce(app);
  };
  app.run_posted();  // runs the reinforcement and the one requested during it
  EXPECT_EQ(std::ranges::count(main->calls(), std::string("show")), 2);
}

TEST_F(WatchdogTest, OutsideLockdownKeysAreLoggedButNothingIsSentOrReported) {
  ASSERT_TRUE(lock.apply_assignment_environment(app, nullptr).ok());
  app.drop_posted();
  lock.flags.dismiss_ticks = 3;  // left over from the lockdown
  const size_t escapes_before = escapes_sent();
  INPUT in;
  in.ki.wVk = static_cast<std::uint16_t>(0x41);
  ASSERT_EQ(desktop.SendInput({in}), 1u);  // injected: swallowed at all times
  full_cycle();
  full_cycle();
  full_cycle();
  EXPECT_EQ(count_lines("synthetic_keyboard_guard.blocked vk=65"), 1u);
  EXPECT_EQ(lock.flags.dismiss_ticks.load(), 0u);
  EXPECT_EQ(escapes_sent(), escapes_before);
  EXPECT_EQ(app.posted_count(), 0u);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(WatchdogTest, ABareWindowsKeyIsReportedOnlyAfterItsHoldBack) {
  desktop.tap_physical(VK_LWIN);
  full_cycle();
  EXPECT_EQ(count_lines("lockdown_watchdog.recapture_requested"), 1u);
  EXPECT_TRUE(app.events().empty());
  clock.advance(std::chrono::milliseconds(150));
  full_cycle();
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_NE(app.events()[0].find("Attempted to leave the window with the Windows key."), std::string::npos);
}

TEST_F(WatchdogTest, LeavingTheWindowIsReportedOncePerLockdownPeriod) {
  HWND other = desktop.create_window("Notepad", "notes - Notepad", "notepad.exe");
  ASSERT_TRUE(desktop.SetForegroundWindow(other));
  cycle();
  ASSERT_TRUE(desktop.SetForegroundWindow(main_hwnd));
  cycle();
  ASSERT_TRUE(desktop.SetForegroundWindow(other));
  cycle();
  EXPECT_EQ(app.events(), std::vector<std::string>{"lockdown_violation {\"state\":\"foreground-lost\",\"reason\":"
                                                   "\"Attempted to leave the secure writing window.\"}"});
  EXPECT_EQ(lines({"lockdown_foreground"}),
            std::vector<std::string>{"lockdown_foreground.violation reason=Attempted to leave the secure writing window. "
                                     "title=\"notes - Notepad\" class=\"Notepad\" process=None"});
  EXPECT_EQ(lock.flags.recapture_requests.load(), 1u);

  // A new environment starts a new period: after the window had the focus again, a new excursion counts.
  auto a = assignment("a1", true);
  ASSERT_TRUE(lock.apply_assignment_environment(app, &a).ok());
  cycle();
  ASSERT_TRUE(desktop.SetForegroundWindow(other));
  cycle();
  EXPECT_EQ(app.events().size(), 2u);
}

TEST_F(WatchdogTest, AnExcursionIsReportedEvenWhenAReinforcementTakesTheFocusBackFirst) {
  HWND other = desktop.create_window("Notepad", "notes - Notepad", "notepad.exe");
  cycle();
  lock.request_lockdown_reinforce(app);
  ASSERT_TRUE(desktop.SetForegroundWindow(other));
  app.run_posted();  // the reinforcement runs before the watchdog's next look
  EXPECT_EQ(desktop.GetForegroundWindow(), main_hwnd);
  cycle();
  EXPECT_EQ(app.events(), std::vector<std::string>{"lockdown_violation {\"state\":\"foreground-lost\",\"reason\":"
                                                   "\"Attempted to leave the secure writing window.\"}"});
}

TEST_F(WatchdogTest, AVisibleGameBarWindowIsFoundByTheScan) {
  desktop.create_window("ApplicationFrameWindow", "Widgets", "C:\\Program Files\\WindowsApps\\GameBar.exe");
  clock.advance(std::chrono::milliseconds(250));
  cycle();
  EXPECT_EQ(app.events(), std::vector<std::string>{"lockdown_violation {\"state\":\"foreground-lost\",\"reason\":"
                                                   "\"Attempted to leave the window with Windows key + G (Xbox Game "
                                                   "Bar).\"}"});
  EXPECT_EQ(lines({"lockdown_foreground"}),
            std::vector<std::string>{"lockdown_foreground.violation reason=Attempted to leave the window with Windows key "
                                     "+ G (Xbox Game Bar). title=\"Widgets\" class=\"ApplicationFrameWindow\" "
                                     "process=Some(\"GameBar.exe\")"});
}

TEST_F(WatchdogTest, LeavingFullscreenIsReportedOnceAlsoWhileSuspended) {
  lock.set_lockdown_suspended(true);
  main->fullscreen = false;
  cycle();
  main->fullscreen = true;
  cycle();
  main->fullscreen = false;
  cycle();
  EXPECT_EQ(app.events(), std::vector<std::string>{"lockdown_violation {\"state\":\"fullscreen-exited\",\"reason\":"
                                                   "\"Attempted to leave fullscreen.\"}"});
  EXPECT_EQ(lock.flags.recapture_requests.load(), 1u);
}

TEST_F(WatchdogTest, AReinforcementAfterTheLockdownEndedChangesNothing) {
  lock.request_lockdown_reinforce(app);
  ASSERT_EQ(app.posted_count(), 1u);
  lock.flags.lockdown_active = false;
  app.run_posted();
  EXPECT_TRUE(main->calls().empty());
}

// The window's hold on keyboard and pointer, judged like the foreground once the grace has passed.
struct HoldCase {
  const char* what;
  int hold;  // as the window answers: 1 held, 0 not held, -1 cannot tell
  std::chrono::milliseconds missing_for;
  bool reported;
  friend void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.what; }
};

class InputHoldTest : public WatchdogTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(InputHoldTest, AHoldMissingForTheWholeGraceIsOneForegroundLoss) {
  const HoldCase& c = GetParam();
  main->input_hold = c.hold;
  cycle();
  clock.advance(c.missing_for);
  cycle();
  cycle();
  if (!c.reported) {
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(lock.flags.recapture_requests.load(), 0u);
    return;
  }
  EXPECT_EQ(app.events(), std::vector<std::string>{"lockdown_violation {\"state\":\"foreground-lost\",\"reason\":"
                                                   "\"Attempted to leave the secure writing window.\"}"});
  EXPECT_EQ(lines({"lockdown_input_hold"}),
            std::vector<std::string>{"lockdown_input_hold.violation reason=Attempted to leave the secure writing window. "
                                     "missing_ms=" + std::to_string(c.missing_for.count())});
  // The same follow-up as a foreign foreground window: a recapture with its Escapes and reinforcements.
  EXPECT_EQ(lock.flags.recapture_requests.load(), 1u);
  EXPECT_GT(lock.flags.dismiss_ticks.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, InputHoldTest,
    ::testing::Values(HoldCase{"held", 1, DesktopLockdown::kCheckGrace * 2, false},
                      HoldCase{"missing_within_grace", 0, DesktopLockdown::kCheckGrace - std::chrono::milliseconds(1), false},
                      HoldCase{"missing_for_grace", 0, DesktopLockdown::kCheckGrace, true},
                      HoldCase{"unknown", -1, DesktopLockdown::kCheckGrace * 2, false}),
    [](const ::testing::TestParamInfo<HoldCase>& param_info) { return std::string(param_info.param.what); });

TEST_F(WatchdogTest, AHoldTakenWithinTheGraceStartsTheGraceAfresh) {
  main->input_hold = 0;
  cycle();
  clock.advance(DesktopLockdown::kCheckGrace - std::chrono::milliseconds(1));
  main->input_hold = 1;
  cycle();
  main->input_hold = 0;
  cycle();
  clock.advance(DesktopLockdown::kCheckGrace - std::chrono::milliseconds(1));
  cycle();
  EXPECT_TRUE(app.events().empty());
  clock.advance(std::chrono::milliseconds(1));
  cycle();
  EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(WatchdogTest, TheHoldAndTheForegroundShareOneReportPerLockdown) {
  // A foreign window first: the missing hold that follows is not reported again.
  HWND other = desktop.create_window("Notepad", "notes - Notepad", "notepad.exe");
  ASSERT_TRUE(desktop.SetForegroundWindow(other));
  cycle();
  main->input_hold = 0;
  cycle();
  clock.advance(DesktopLockdown::kCheckGrace * 2);
  cycle();
  EXPECT_EQ(app.events().size(), 1u);
  EXPECT_TRUE(lines({"lockdown_input_hold"}).empty());

  // A new lockdown reports again; now the missing hold comes first and the foreign window after it
  // is not reported again.
  ASSERT_TRUE(desktop.SetForegroundWindow(main_hwnd));
  enter_lockdown("a2");
  cycle();
  clock.advance(DesktopLockdown::kCheckGrace);
  cycle();
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(lines({"lockdown_input_hold"}).size(), 1u);
  ASSERT_TRUE(desktop.SetForegroundWindow(other));
  cycle();
  EXPECT_EQ(app.events().size(), 2u);
  EXPECT_EQ(lines({"lockdown_foreground"}).size(), 1u);
}

TEST_F(WatchdogTest, TheHoldIsNotJudgedWhileTheExportDialogIsOpenNorJustAfter) {
  main->input_hold = 0;
  cycle();
  clock.advance(DesktopLockdown::kCheckGrace - std::chrono::milliseconds(1));
  lock.set_lockdown_suspended(true);
  cycle();
  clock.advance(DesktopLockdown::kCheckGrace);
  cycle();
  lock.set_lockdown_suspended(false);
  cycle();
  EXPECT_TRUE(app.events().empty());
  clock.advance(DesktopLockdown::kCheckGrace);
  cycle();
  EXPECT_EQ(app.events().size(), 1u);
}

// The checks wait for the window to show what the environment asked of it.
class ArmingTest : public LockdownFixture {};

TEST_F(ArmingTest, FullscreenIsJudgedOnlyAfterTheWindowReportedItOrTheGracePassed) {
  main->follows_fullscreen = false;  // the window manager is slow to grant it
  auto a = assignment("a1", true);
  ASSERT_TRUE(lock.apply_assignment_lockdown(app, &a).ok());
  cycle();  // lockdown on, environment not applied yet
  app.run_posted();
  cycle();
  clock.advance(DesktopLockdown::kCheckGrace - std::chrono::milliseconds(1));
  cycle();
  EXPECT_TRUE(app.events().empty());
  clock.advance(std::chrono::milliseconds(1));
  cycle();
  EXPECT_EQ(app.events(), std::vector<std::string>{"lockdown_violation {\"state\":\"fullscreen-exited\",\"reason\":"
                                                   "\"Attempted to leave fullscreen.\"}"});
}

TEST_F(ArmingTest, TheForegroundIsJudgedAgainOnlyOnceFocusCameBackAfterTheExportDialog) {
  enter_lockdown();
  cycle();
  HWND dialog = desktop.create_window("GtkFileChooserDialog", "Save", "quillbox.exe");
  lock.set_lockdown_suspended(true);
  ASSERT_TRUE(desktop.SetForegroundWindow(dialog));
  cycle();
  lock.set_lockdown_suspended(false);
  cycle();  // the dialog still has the focus for a moment
  EXPECT_TRUE(app.events().empty());
  ASSERT_TRUE(desktop.SetForegroundWindow(main_hwnd));
  cycle();
  HWND other = desktop.create_window("Notepad", "notes", "notepad.exe");
  ASSERT_TRUE(desktop.SetForegroundWindow(other));
  cycle();
  EXPECT_EQ(app.events().size(), 1u);

  // Focus that never comes back is judged after the grace.
  auto a = assignment("a1", true);
  ASSERT_TRUE(lock.apply_assignment_environment(app, &a).ok());
  ASSERT_TRUE(desktop.SetForegroundWindow(other));
  lock.set_lockdown_suspended(true);
  lock.set_lockdown_suspended(false);
  cycle();
  EXPECT_EQ(app.events().size(), 1u);
  clock.advance(DesktopLockdown::kCheckGrace);
  cycle();
  EXPECT_EQ(app.events().size(), 2u);
}

TEST_F(WatchdogTest, TheWatchdogThreadWakesForASwallowedKey) {
  std::thread watchdog([&] { lock.lockdown_watchdog(&app, lock.flags.recapture_requests.load()); });
  desktop.press_physical(VK_SNAPSHOT);
  const bool reported = test_support::eventually([&] { return !app.events().empty(); });
  lock.stop_watchdog();
  watchdog.join();
  ASSERT_TRUE(reported);
  EXPECT_NE(app.events()[0].find("\"state\":\"lockdown-violation\""), std::string::npos);
}

struct ReasonCase {
  std::string title, window_class;
  std::optional<std::string> image;
  std::optional<std::string> game_bar;
  std::string foreground;
};

TEST(ViolationReasons, GameBarWindowsKeyAndOtherWindows) {
  const std::string gb(kGameBarReason), wk(kWindowsKeyReason), left(kLeftWindowReason);
  const std::vector<ReasonCase> cases = {
      {"Start", "Windows.UI.Core.CoreWindow", std::nullopt, std::nullopt, wk},
      {"Search", "SEARCHHOST", std::nullopt, std::nullopt, wk},
      {"Notes", "Notepad", std::nullopt, std::nullopt, left},
      {"  Xbox Game Bar  ", "Start", std::nullopt, gb, gb},  // the Game Bar text wins
      {"Widgets", "X", std::string("XboxGameBarWidgets.EXE"), gb, left},
      {"", "", std::string(" gamebar.exe "), gb, left},
      {"My game bar", "", std::nullopt, gb, gb},
      {"game\tbar", "", std::nullopt, std::nullopt, left},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(game_bar_violation_reason(c.title, c.window_class,
                                        c.image ? std::optional<std::string_view>(*c.image) : std::nullopt),
              c.game_bar)
        << c.title;
    EXPECT_EQ(foreground_reason(c.title, c.window_class), c.foreground) << c.title;
  }
}

}  // namespace
}  // namespace pw::lockdown
