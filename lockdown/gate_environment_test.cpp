// The lockdown gate and the assignment environment on an emulated desktop.
#include <gtest/gtest.h>

#include <thread>

#include "lockdown/test_support.h"

namespace pw::lockdown {
namespace {

using namespace platform::win32;
using test_support::assignment;
using test_support::LockdownFixture;

// Applies a lockdown assignment on another thread while moving the virtual clock on, since the gate
// waits on that clock; answers the gate's result.
Status apply_on_virtual_clock(DesktopLockdown& lock, VirtualClock& clock, test_support::ProgramStandIn& app) {
  // The main thread polls done while the gate thread sets it, hence atomic; result is only read
  // after join, which orders its write.
  std::atomic<bool> done{false};
  std::optional<Status> result;
  // The assignment is built inside the thread, so its address stays valid for the whole call.
  std::thread gate([&] {
    auto a = assignment("a1", true);
    result = lock.apply_assignment_lockdown(app, &a);
    done = true;
  });
  // The gate waits on the virtual clock, so this loop must keep it moving or the gate never
  // returns; the 1 ms real sleep lets the gate thread run between 50 ms steps.
  while (!done.load()) {
    clock.advance(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  gate.join();
  // result is set before done, so it holds a value once the loop has ended.
  return *result;
}

// One reg query output and the desktop count expected from it, or nullopt when the output must be
// rejected.
struct DesktopCountCase {
  std::string output;
  std::optional<std::uint64_t> count;
};

TEST(VirtualDesktopCount, ReadsSixteenBytesPerDesktop) {
  // 32 hex digits are 16 bytes, one desktop; 64 digits are 32 bytes, two desktops.
  const std::string one(32, 'a'), two(64, 'F');
  // Rejected: a byte count not a multiple of 16, an odd digit count, a non-hex digit, no data, a
  // type other than REG_BINARY, and empty output.
  const std::vector<DesktopCountCase> cases = {
      {"\r\nHKEY\r\n    VirtualDesktopIDs    REG_BINARY    " + one + "\r\n", 1},
      {"    VirtualDesktopIDs    REG_BINARY    " + two + "\n", 2},
      {"    virtualdesktopids    reg_binary    " + two + "\n", 2},              // names without regard to case
      {"    VirtualDesktopIDs    REG_BINARY    " + one + " " + one + "\n", 2},  // fields joined
      {"    VirtualDesktopIDs    REG_BINARY    " + std::string(48, '0') + "\n", std::nullopt},  // 24 bytes
      {"    VirtualDesktopIDs    REG_BINARY    " + std::string(31, '0') + "\n", std::nullopt},  // odd digits
      {"    VirtualDesktopIDs    REG_BINARY    " + std::string(31, '0') + "g\n", std::nullopt},
      {"    VirtualDesktopIDs    REG_BINARY\n", std::nullopt},
      {"    VirtualDesktopIDs    REG_SZ    " + two + "\n", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the output names the failing case.
  for (const auto& c : cases) EXPECT_EQ(virtual_desktop_count_of(c.output), c.count) << c.output;
}

class GateTest : public LockdownFixture {};

TEST_F(GateTest, TwoDesktopsRefuseTheLockdownAndChangeNothing) {
  // 64 digits make two desktops, which the gate refuses.
  registry.virtual_desktops_output = "    VirtualDesktopIDs    REG_BINARY    " + std::string(64, '1') + "\r\n";
  auto a = assignment("a1", true);
  Status st = lock.apply_assignment_lockdown(app, &a);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Close extra Windows desktops before opening this lockdown assignment. Detected 2 desktops.");
  // A refusal leaves lockdown off and posts nothing to the program.
  EXPECT_FALSE(lock.flags.lockdown_active.load());
  EXPECT_EQ(app.posted_count(), 0u);

  // With one desktop the same assignment passes, showing the refusal left no state behind.
  registry.virtual_desktops_output = "    VirtualDesktopIDs    REG_BINARY    " + std::string(32, '1') + "\r\n";
  EXPECT_TRUE(lock.apply_assignment_lockdown(app, &a).ok());
  EXPECT_TRUE(lock.flags.lockdown_active.load());
}

TEST_F(GateTest, SelfTestRunsOnceAndItsProbeIsNeverTheStudentsViolation) {
  enter_lockdown();
  // One self-test line only; both counts are 2 for the probe the hook saw and swallowed.
  EXPECT_EQ(lines({"synthetic_keyboard_guard.self_test"}),
            std::vector<std::string>{"synthetic_keyboard_guard.self_test_passed events=2 blocks=2"});
  EXPECT_EQ(lock.input_monitoring_status(), "Software input blocking active");
  // The probe's record was dropped before lockdown began: the next cycle reports nothing.
  cycle();
  // Neither the program nor the block log sees the probe after lockdown begins.
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(count_lines("synthetic_keyboard_guard.blocked"), 0u);

  auto b = assignment("a2", true);
  ASSERT_TRUE(lock.apply_assignment_lockdown(app, &b).ok());
  // The second lockdown assignment does not run the self-test again.
  EXPECT_EQ(count_lines("synthetic_keyboard_guard.self_test"), 1u);
}

TEST_F(GateTest, AProbeThatCannotBeSentIsAWarningAndTheLockdownGoesOn) {
  // SendInput lets one event through and then fails with 1450, the numbers the warning repeats as
  // sent=1 error=1450.
  desktop.limit_send_input(1, 1450);
  auto a = assignment("a1", true);
  ASSERT_TRUE(lock.apply_assignment_lockdown(app, &a).ok());
  EXPECT_TRUE(lock.flags.lockdown_active.load());
  EXPECT_EQ(lines({"synthetic_keyboard_guard.self_test"}),
            std::vector<std::string>{"synthetic_keyboard_guard.self_test_warning Windows keyboard hook self-test could "
                                     "not send probe input sent=1 error=1450"});
  // A warning still leaves blocking on, but the status says the self-test was not observed.
  EXPECT_EQ(lock.input_monitoring_status(), "Software input blocking active; Windows self-test not observed");
}

TEST_F(GateTest, AProbeTheHookNeverSeesIsLoggedAndTheLockdownGoesOn) {
  // The hook skips events, so the probe never arrives (events=0 blocks=0) and the gate waits on
  // the clock for it, hence apply_on_virtual_clock.
  desktop.set_fault(Fault::HookSkipped, 0);
  Status result = apply_on_virtual_clock(lock, clock, app);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(lock.flags.lockdown_active.load());
  // The lockdown still applies and the environment is posted once.
  EXPECT_EQ(app.posted_count(), 1u);
  EXPECT_EQ(lines({"synthetic_keyboard_guard.self_test"}),
            (std::vector<std::string>{
                "synthetic_keyboard_guard.self_test_failed events=0 blocks=0",
                "synthetic_keyboard_guard.self_test_warning Windows keyboard guard installed but did not receive its "
                "self-test event. Restart Penwright EDU Student; if this repeats, Windows is preventing the lockdown hook.",
            }));
  EXPECT_EQ(lock.input_monitoring_status(), "Software input blocking active; Windows self-test not observed");
}

TEST(GateWithoutGuard, AGuardThatNeverStartsFailsAfterTwentyWaits) {
  pw::test::TempHome home;
  VirtualClock clock;
  EmulatedDesktop desktop{clock};
  // Hook creation is made to fail, so the guard never becomes active and the gate gives up after
  // its waits.
  desktop.set_fault(Fault::SetWindowsHookEx, 5);
  test_support::FakeRegistry registry;
  // Every command the lockdown runs is answered by the fake registry instead of a real tool.
  test_support::ScriptedRunner runner{[&](const test_support::Run& r) { return registry.answer(r); }};
  DesktopLockdown lock{desktop.desktop(runner), WindowsTools::in("/opt/windows-tools")};
  test_support::ProgramStandIn app;
  lock.flags.lockdown_active = true;  // a lockdown in force stays in force

  Status result = apply_on_virtual_clock(lock, clock, app);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Windows lockdown keyboard guard is unavailable. Restart Penwright EDU Student and try again.");
  // A failed gate does not switch off a lockdown that was already active.
  EXPECT_TRUE(lock.flags.lockdown_active.load());
  EXPECT_EQ(app.posted_count(), 0u);
}

TEST_F(GateTest, NoLockdownClearsTheFlagsRestoresAndPostsTheEnvironment) {
  enter_lockdown();
  // Both violation latches must be cleared by the non-lockdown assignment.
  lock.flags.foreground_violation_latch = true;
  lock.flags.fullscreen_violation_latch = true;
  // Text copied during the lockdown is not brought back: the clipboard restore below reports
  // restored_empty.
  desktop.set_clipboard_owner_text("typed during the lockdown");
  auto open = assignment("a2", false);
  ASSERT_TRUE(lock.apply_assignment_lockdown(app, &open).ok());
  EXPECT_FALSE(lock.flags.lockdown_active.load());
  EXPECT_FALSE(lock.flags.foreground_violation_latch.load());
  EXPECT_FALSE(lock.flags.fullscreen_violation_latch.load());
  EXPECT_EQ(app.posted_count(), 1u);
  // Restored on the gate's own thread, in this order, before the environment runs.
  auto restores = lines({"lockdown_clipboard.restored", "lockdown_game_bar.restored", "lockdown_touchpad.notify"});
  ASSERT_FALSE(restores.empty());
  EXPECT_EQ(restores.front(), "lockdown_clipboard.restored_empty ");
}

class EnvironmentTest : public LockdownFixture {};

TEST_F(EnvironmentTest, EnteringAndLeavingRunTheirStepsInOrder) {
  desktop.set_clipboard_owner_text("before");
  // The touchpad is already off, so the machine records WasOff and logs no touchpad event on
  // entry.
  registry.set("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad\\Status\\Enabled", 0);
  auto a = assignment("a1", true);
  ASSERT_TRUE(lock.apply_assignment_environment(app, &a).ok());
  // Events are filtered by prefix; lockdown_touchpad is included to prove it logs nothing here.
  const std::vector<std::string> enter = lines({"assignment_environment", "synthetic_keyboard_guard.modifiers",
                                                "lockdown_clipboard", "lockdown_game_bar.disabled", "lockdown_touchpad",
                                                "window_capture", "lockdown_raw"});
  EXPECT_EQ(enter, (std::vector<std::string>{
                       R"(assignment_environment.apply assignment_id="a1" lockdown=true fullscreen=true)",
                       "synthetic_keyboard_guard.modifiers_released lockdown_enter",
                       "lockdown_clipboard.snapshot ",
                       "lockdown_game_bar.disabled ",
                       "window_capture_affinity.active hwnd=0x" + [&] {
                         // The window handle is printed as unpadded lowercase hex, as the log line
                         // does.
                         char b[32];
                         std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(main_hwnd));
                         return std::string(b);
                       }(),
                       "lockdown_raw_keyboard_hotkeys.applied active=true flags=768",
                   }));
  // Eleven hotkeys register; the first is alt-tab with id 9101 and the ninth is win-g with id
  // 9111.
  EXPECT_EQ(count_lines("lockdown_hotkey.registered"), 11u);
  EXPECT_EQ(lines({"lockdown_hotkey"}).front(), "lockdown_hotkey.registered label=alt-tab id=9101");
  EXPECT_EQ(lines({"lockdown_hotkey"})[8], "lockdown_hotkey.registered label=win-g id=9111");
  // Entry clears the clipboard, hides the tray window, sets WDA_MONITOR on the main window and
  // brings it to the front.
  EXPECT_EQ(desktop.clipboard_text(), std::nullopt);
  EXPECT_FALSE(desktop.IsWindowVisible(tray));
  EXPECT_EQ(desktop.display_affinity(main_hwnd), WDA_MONITOR);
  // Window calls come in this order, with focus last.
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"above:on", "fullscreen:on", "input_lock:on", "focus"}));
  EXPECT_EQ(desktop.GetForegroundWindow(), main_hwnd);
  EXPECT_EQ(lock.machine().touchpad_state(), TouchpadState::WasOff);

  main->forget_calls();
  // Later lines() and count_lines() calls given mark only see events logged after this point.
  const size_t mark = log_mark();
  // A null assignment takes the leave path.
  ASSERT_TRUE(lock.apply_assignment_environment(app, nullptr).ok());
  EXPECT_EQ(lines({"assignment_environment", "synthetic_keyboard_guard.modifiers", "lockdown_clipboard",
                   "lockdown_game_bar.restored", "lockdown_touchpad", "lockdown_raw"},
                  mark),
            (std::vector<std::string>{
                "assignment_environment.apply assignment_id=none lockdown=false fullscreen=false",
                "synthetic_keyboard_guard.modifiers_released lockdown_exit",
                "lockdown_clipboard.restored ",
                "lockdown_game_bar.restored ",
                "lockdown_raw_keyboard_hotkeys.applied active=false flags=1",
            }));
  // Leaving unregisters every hotkey without error, drops all raw input windows, puts back
  // "before", shows the tray and releases any cursor clip.
  EXPECT_EQ(count_lines("lockdown_hotkey.unregister_failed"), 0u);
  EXPECT_TRUE(desktop.raw_input_windows().empty());
  EXPECT_EQ(desktop.clipboard_text(), "before");
  EXPECT_TRUE(desktop.IsWindowVisible(tray));
  EXPECT_EQ(desktop.cursor_clip(), std::nullopt);
  // Leaving turns each mode off and does not ask for focus.
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"above:off", "fullscreen:off", "input_lock:off"}));
}

TEST_F(EnvironmentTest, ASecondEntryTakesNoSnapshotAndRegistersNothingAgain) {
  desktop.set_clipboard_owner_text("first");
  auto a = assignment("a1", true);
  ASSERT_TRUE(lock.apply_assignment_environment(app, &a).ok());
  // Text copied between entries must not replace the first snapshot: leaving later puts back
  // "first".
  desktop.set_clipboard_owner_text("copied meanwhile");
  main->forget_calls();
  ASSERT_TRUE(lock.apply_assignment_environment(app, &a).ok());
  EXPECT_EQ(count_lines("lockdown_clipboard.snapshot"), 1u);
  // Hotkeys and raw input are registered only on the first entry.
  EXPECT_EQ(count_lines("lockdown_hotkey.registered"), 11u);
  EXPECT_EQ(count_lines("lockdown_raw_keyboard_hotkeys.applied"), 1u);
  EXPECT_EQ(desktop.clipboard_text(), std::nullopt);  // cleared again
  // Window calls repeat on every entry even though the snapshot and registrations do not.
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"above:on", "fullscreen:on", "input_lock:on", "focus"}));
  ASSERT_TRUE(lock.apply_assignment_environment(app, nullptr).ok());
  EXPECT_EQ(desktop.clipboard_text(), "first");
}

TEST_F(EnvironmentTest, AHotkeyTakenByAnotherProgramIsLoggedAndTheRestRegister) {
  HWND other = desktop.create_window("Other", "other", "other.exe");
  // Another window holds win-s, so the lockdown's win-s registration fails with 1409 and the other
  // ten still register.
  ASSERT_TRUE(desktop.RegisterHotKey(other, 1, MOD_WIN | MOD_NOREPEAT, 0x53));  // win-s
  auto a = assignment("a1", true);
  ASSERT_TRUE(lock.apply_assignment_environment(app, &a).ok());
  EXPECT_EQ(count_lines("lockdown_hotkey.registered"), 10u);
  EXPECT_EQ(lines({"lockdown_hotkey.register_failed"}),
            std::vector<std::string>{"lockdown_hotkey.register_failed label=win-s id=9108 error=1409"});
  // Unregistering the hotkey it never got fails with 87; that is logged and leaving still
  // succeeds.
  ASSERT_TRUE(lock.apply_assignment_environment(app, nullptr).ok());
  EXPECT_EQ(lines({"lockdown_hotkey.unregister_failed"}),
            std::vector<std::string>{"lockdown_hotkey.unregister_failed label=win-s id=9108 error=87"});
}

TEST_F(EnvironmentTest, FullscreenWithoutLockdownTakesTheLeavePath) {
  // Fullscreen without lockdown: the log shows lockdown=false fullscreen=true.
  auto a = assignment("a1", false, true);
  ASSERT_TRUE(lock.apply_assignment_environment(app, &a).ok());
  EXPECT_EQ(lines({"assignment_environment"}),
            std::vector<std::string>{R"(assignment_environment.apply assignment_id="a1" lockdown=false fullscreen=true)"});
  // The leave path runs but fullscreen goes on; no hotkeys are touched.
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"above:off", "fullscreen:on", "input_lock:off"}));
  EXPECT_EQ(count_lines("lockdown_hotkey"), 0u);
}

TEST_F(EnvironmentTest, CaptureAffinityIsLoggedOnceAndRawInputRegistersOnce) {
  // Three calls, one log line.
  for (int i = 0; i < 3; ++i) lock.window_capture_affinity(*main);
  EXPECT_EQ(count_lines("window_capture_affinity"), 1u);
  // A second identical request registers raw input nothing more.
  lock.set_raw_keyboard_hotkeys(*main, true);
  lock.set_raw_keyboard_hotkeys(*main, true);
  EXPECT_EQ(count_lines("lockdown_raw_keyboard_hotkeys.applied"), 1u);
  // With no main window the next entry runs only machine-wide steps, so no hotkey is registered.
  main->has_handle = false;
  app.remove_window("main");
  auto a = assignment("a1", true);
  ASSERT_TRUE(lock.apply_assignment_environment(app, &a).ok());  // no window: machine steps only
  EXPECT_EQ(count_lines("lockdown_hotkey"), 0u);
}

TEST_F(EnvironmentTest, CloseAtExitReportsOnlyUnderLockdown) {
  int calls = 0;
  // Left empty at first so the lockdown call below logs exit_assignment_close_missing.
  std::optional<DesktopLockdown::ExitClose> answer;
  lock.close_active_assignment = [&] {
    ++calls;
    return answer;
  };
  // Outside lockdown the callback is not called and nothing is logged.
  lock.close_session_on_exit();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(count_lines("run_event.exit_assignment_close"), 0u);

  lock.flags.lockdown_active = true;
  // The callback answers nothing, so this call logs close_missing.
  lock.close_session_on_exit();
  answer = DesktopLockdown::ExitClose{"a1", ok()};
  lock.close_session_on_exit();
  answer = DesktopLockdown::ExitClose{"a2", error("network error: refused")};
  lock.close_session_on_exit();
  EXPECT_EQ(lines({"run_event.exit_assignment_close"}),
            (std::vector<std::string>{"run_event.exit_assignment_close_missing lockdown_active=true",
                                      R"(run_event.exit_assignment_close_recorded assignment_id="a1")",
                                      R"(run_event.exit_assignment_close_failed assignment_id="a2" error="network error: refused")"}));
}

}  // namespace
}  // namespace pw::lockdown
