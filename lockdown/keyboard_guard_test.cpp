/*
 * Tests the low-level keyboard guard against an emulated desktop that runs on a virtual clock.
 * Physical and injected key events pass through the desktop's hook to the guard, which either lets
 * them reach the editor window or swallows them and records a blocked-key event. The fixture
 * starts the guard and waits for both its hook flag and its active log line, so each test begins
 * with the hook installed. Tests set flags.lockdown_active by hand and turn it off at the end.
 * They advance the clock past the 150 ms hold-back before taking records, and read counters, held
 * modifiers and the debug log. The rule checks call lockdown_rule_holds and blocked_key_names
 * directly, without a fixture.
 */
#include "lockdown/keyboard_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lockdown/lockdown.h"
#include "lockdown/test_support.h"
#include "platform/windows/emulated_desktop.h"

namespace pw::lockdown {
namespace {

using namespace platform::win32;
using test_support::debug_log_events;
using test_support::eventually;

// Virtual-key codes for letters, which Windows gives as the upper-case ASCII code of the letter.
constexpr DWORD VK_A = 0x41, VK_C = 0x43, VK_G = 0x47, VK_S = 0x53;

// One key event of a sequence: physical or injected, press or release, with its extra info.
struct Step {
  DWORD vk;
  bool up = false;
  bool injected = false;
  // The dwExtraInfo that SendInput carries; marked values let the guard tell its own events, the
  // touchpad chord and the self-test probe apart from other programs' keys.
  ULONG_PTR extra = 0;
};
// Physical steps keep extra info 0 because send() has no way to pass extra info to press_physical
// or release_physical.
Step press(DWORD vk) { return {vk, false, false, 0}; }
Step release(DWORD vk) { return {vk, true, false, 0}; }
Step injected_press(DWORD vk, ULONG_PTR extra = 0) { return {vk, false, true, extra}; }

class KeyboardGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A loaded test machine may be slow to schedule the guard thread; only the time-out test
    // wants the hook to be given up on.
    desktop.set_hook_timeout(std::chrono::seconds(30));
    // start() returns before the hook is up, because the flag is raised from the guard thread;
    // hence the polling.
    guard.start();
    ASSERT_TRUE(eventually([&] { return flags.keyboard_hook_active.load(); }));
    // The guard thread logs that it is active just after raising the flag; wait for the whole line
    // too, so the tests' own log lines come after it.
    ASSERT_TRUE(eventually([&] {
      for (const std::string& line : debug_log_events(home)) {
        if (line == "synthetic_keyboard_guard.active windows low-level hook active") return true;
      }
      return false;
    }));
  }

  // Physical steps use the desktop's physical-key path, so the hook sees no injected flag.
  // Injected steps go through SendInput with one INPUT, so the hook sees LLKHF_INJECTED and the
  // step's dwExtraInfo.
  void send(const Step& s) {
    if (!s.injected) {
      if (s.up) desktop.release_physical(s.vk);
      else desktop.press_physical(s.vk);
      return;
    }
    INPUT in;
    in.ki.wVk = static_cast<std::uint16_t>(s.vk);
    in.ki.dwFlags = s.up ? KEYEVENTF_KEYUP : 0;
    in.ki.dwExtraInfo = s.extra;
    // SendInput returns the number of events it inserted. A result of 1 means the event was
    // accepted, whether or not the hook then swallows it.
    ASSERT_EQ(desktop.SendInput({in}), 1u);
  }

  // Whether the last event reached the writing window.
  bool last_delivered(const Step& s) {
    // A key counts as delivered only when the editor's record grew after run() noted its size and
    // the newest entry matches the step's key, direction and extra info. A match alone could be an
    // earlier identical key.
    auto keys = desktop.delivered_to(editor);
    return !keys.empty() && keys.back().vk == s.vk && keys.back().up() == s.up && keys.back().extra_info == s.extra &&
           keys.size() > delivered_before_;
  }

  // Sends every step but the last, notes the editor's count, then sends the last step and reports
  // only on that one. Example: {press(VK_LMENU), press(VK_TAB)} in lockdown returns false because
  // Tab is swallowed. steps must not be empty, since back() is used.
  bool run(const std::vector<Step>& steps) {
    for (size_t i = 0; i + 1 < steps.size(); ++i) send(steps[i]);
    delivered_before_ = desktop.delivered_to(editor).size();
    send(steps.back());
    return last_delivered(steps.back());
  }

  // debug_log_events reads the guard's log lines from this home.
  pw::test::TempHome home;
  VirtualClock clock;
  // The guard's 150 ms hold-back is measured on clock, so tests step past it with advance.
  EmulatedDesktop desktop{clock};
  // Keys the guard lets through are read back with delivered_to(editor).
  HWND editor = desktop.create_window("PenwrightWindow", "Penwright EDU Student", "quillbox.exe");
  LockdownFlags flags;
  // Members are built in declaration order, so flags, desktop and clock already exist when the
  // guard is constructed from them.
  KeyboardGuard guard{flags, desktop, desktop, clock};
  // The editor's delivery count, set by run() just before the last step.
  size_t delivered_before_ = 0;
};

// Sequences as the student or another program types them: whether the last key reaches the
// window, and what the watchdog is told when it does not.
TEST_F(KeyboardGuardTest, KeySequencesTable) {
  struct Case {
    const char* name;
    bool lockdown;
    std::vector<Step> steps;
    std::optional<std::string> reason;  // none: the last key passes
  };
  // Across the table, injected keys are blocked in and outside lockdown unless they carry the
  // guard or touchpad marker. Physical combinations are blocked only in lockdown, so plain A and
  // Alt+Tab pass outside it.
  const Case cases[] = {
      {"injected A outside lockdown", false, {injected_press(VK_A)}, "Attempted to leave the window with A."},
      {"injected A in lockdown", true, {injected_press(VK_A)}, "Attempted to leave the window with A."},
      {"injected unnamed key", false, {injected_press(186)}, "Attempted to leave the window with Key 186."},
      {"guard marker passes", true, {injected_press(VK_ESCAPE, keyboard_guard_marker)}, std::nullopt},
      {"touchpad marker passes", true, {injected_press(VK_F24, touchpad_chord_marker)}, std::nullopt},
      {"plain A outside lockdown", false, {press(VK_A)}, std::nullopt},
      {"Alt+Tab outside lockdown", false, {press(VK_LMENU), press(VK_TAB)}, std::nullopt},
      {"Alt then Tab", true, {press(VK_LMENU), press(VK_TAB)}, "Attempted to leave the window with Alt + Tab."},
      {"right Alt then Tab", true, {press(VK_RMENU), press(VK_TAB)}, "Attempted to leave the window with Alt + Tab."},
      {"generic Alt then F4", true, {press(VK_MENU), press(VK_F4)}, "Attempted to leave the window with Alt + F4."},
      {"Windows key alone", true, {press(VK_LWIN)}, "Attempted to leave the window with the Windows key."},
      {"right Windows key alone", true, {press(VK_RWIN)}, "Attempted to leave the window with the Windows key."},
      {"Windows key + G", true, {press(VK_LWIN), press(VK_G)}, "Attempted to leave the window with Windows key + G."},
      {"Windows key + Shift + S", true, {press(VK_LWIN), press(VK_LSHIFT), press(VK_S)},
       "Attempted to take a screenshot with Shift + Windows key + S."},
      {"Print Screen", true, {press(VK_SNAPSHOT)}, "Attempted to take a screenshot with Print Screen."},
      {"F23", true, {press(VK_F23)}, "Attempted to take a screenshot with F23."},
      {"F24", true, {press(VK_F24)}, "Attempted to take a screenshot with F24."},
      {"Ctrl+Shift+Escape", true, {press(VK_LCONTROL), press(VK_LSHIFT), press(VK_ESCAPE)},
       "Attempted to leave the window with Ctrl + Shift + Escape."},
      {"right Ctrl+Escape", true, {press(VK_RCONTROL), press(VK_ESCAPE)}, "Attempted to leave the window with Ctrl + Escape."},
      {"Alt release", true, {release(VK_LMENU)}, "Attempted to leave the window with Alt."},
      {"Ctrl+C", true, {press(VK_LCONTROL), press(VK_C)}, std::nullopt},
      {"Shift+Tab", true, {press(VK_LSHIFT), press(VK_TAB)}, std::nullopt},
      {"F4 alone", true, {press(VK_F4)}, std::nullopt},
      {"Ctrl alone", true, {press(VK_CONTROL)}, std::nullopt},
      {"Escape alone", true, {press(VK_ESCAPE)}, std::nullopt},
      {"Ctrl released, then Escape", true, {press(VK_LCONTROL), release(VK_LCONTROL), press(VK_ESCAPE)}, std::nullopt},
      // One flag per group: releasing either Shift key clears it.
      {"right Shift released, left still down", true,
       {press(VK_LSHIFT), press(VK_RSHIFT), release(VK_RSHIFT), press(VK_LWIN), press(VK_S)},
       "Attempted to leave the window with Windows key + S."},
      // Injected modifiers never count as held: another program cannot make the guard swallow
      // the student's keys by pressing a modifier it never releases.
      {"injected Windows key, then A", true, {injected_press(VK_LWIN), press(VK_A)}, std::nullopt},
      {"injected Alt, then Tab", true, {injected_press(VK_LMENU), press(VK_TAB)}, std::nullopt},
      {"injected Ctrl, then Escape", true, {injected_press(VK_LCONTROL), press(VK_ESCAPE)}, std::nullopt},
      // So an injected Alt + Tab (xdotool) is reported by its Tab alone.
      {"injected modifier is no held modifier: injected Alt, then injected Tab", true,
       {injected_press(VK_LMENU), injected_press(VK_TAB)}, "Attempted to leave the window with Tab."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flags.lockdown_active = c.lockdown;
    // Clears the guard's held modifiers between cases. Its key-ups are marked injected events, so
    // they change no case's outcome.
    guard.release_modifier_keys("test_reset");
    // Physically releases any non-modifier key a previous case left down, so it cannot combine
    // with the next case's keys.
    for (DWORD vk : {VK_A, VK_C, VK_G, VK_S, VK_TAB, VK_ESCAPE, VK_F4, VK_F23, VK_F24, VK_SNAPSHOT, DWORD{186}}) {
      if (desktop.key_down(vk)) desktop.release_physical(vk);
    }
    // One second is well past the 150 ms hold-back, so any record still pending from the previous
    // case is due and is dropped by the next take.
    clock.advance(std::chrono::milliseconds(1000));
    (void)guard.take_blocked_key_event();
    // A blocked case must raise the block counter above this value.
    const std::uint64_t blocks = guard.hook_blocks();
    const bool delivered = run(c.steps);
    EXPECT_EQ(delivered, !c.reason.has_value());
    if (!c.reason) continue;
    EXPECT_GT(guard.hook_blocks(), blocks);
    // Bare modifiers, such as an Alt release, are reported only after 150 ms, so advance past that
    // before taking.
    clock.advance(std::chrono::milliseconds(150));
    auto taken = guard.take_blocked_key_event();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->vk, c.steps.back().vk);
    EXPECT_EQ(taken->reason, *c.reason);
    // The record keeps the hook's flags, so its injected and key-up bits must match the last step.
    EXPECT_EQ((taken->flags & LLKHF_INJECTED) != 0, c.steps.back().injected);
    EXPECT_EQ((taken->flags & LLKHF_UP) != 0, c.steps.back().up);
    // One blocked event yields one record; a second take finds nothing.
    EXPECT_FALSE(guard.take_blocked_key_event().has_value());
  }
  flags.lockdown_active = false;
}

TEST(KeyboardGuardRules, SixRulesAndNames) {
  struct Case {
    DWORD vk;
    DWORD flags;
    HeldModifiers held;
    bool swallow;
    const char* names;
  };
  // HeldModifiers is filled in the order Alt, Ctrl, Shift, Windows key; for example, {false, true,
  // false, false} with Escape reads Ctrl + Escape. LLKHF_ALTDOWN alone makes Alt count as held.
  // Names run Ctrl, Alt, Shift, Windows key, then the key, and a pressed modifier is not named
  // twice: VK_LSHIFT with Ctrl and Shift held gives Ctrl + Shift.
  const Case cases[] = {
      {VK_A, 0, {false, false, false, true}, true, "Windows key + A"},          // 1
      {VK_A, 0, {true, false, false, false}, true, "Alt + A"},                  // 2, flag
      {VK_A, LLKHF_ALTDOWN, {}, true, "Alt + A"},                               // 2, Windows' Alt bit
      {VK_RWIN, 0, {}, true, "Windows key"},                                    // 3
      {VK_RMENU, 0, {}, true, "Alt"},                                           // 4
      {VK_F23, 0, {}, true, "F23"},                                             // 5
      {VK_ESCAPE, 0, {false, true, false, false}, true, "Ctrl + Escape"},       // 6
      {VK_ESCAPE, 0, {false, false, true, false}, false, "Shift + Escape"},
      {VK_LSHIFT, 0, {false, true, true, false}, false, "Ctrl + Shift"},
      {VK_LMENU, LLKHF_ALTDOWN, {true, true, false, false}, true, "Ctrl + Alt"},
      {0x39, 0, {}, false, "9"},
      {0x5A, 0, {}, false, "Z"},
      {0xBA, 0, {}, false, "Key 186"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    EXPECT_EQ(lockdown_rule_holds(c.vk, c.flags, c.held), c.swallow);
    EXPECT_EQ(blocked_key_names(c.vk, c.flags, c.held), c.names);
  }
}

// The Windows key press is swallowed before the desktop records it, yet the guard still marks it
// as held. The release reaches the hook and clears the held flag even though the press never got
// through.
TEST_F(KeyboardGuardTest, SwallowedKeysLeaveTheKeyStateAlone) {
  flags.lockdown_active = true;
  desktop.press_physical(VK_LWIN);
  EXPECT_FALSE(desktop.key_down(VK_LWIN));
  EXPECT_TRUE(guard.held().win);
  desktop.release_physical(VK_LWIN);
  EXPECT_FALSE(guard.held().win);
  flags.lockdown_active = false;
}

// Outside lockdown, a marked Windows key is counted by hook_events but blocks nothing, sets no
// held modifier and leaves no record.
TEST_F(KeyboardGuardTest, MarkedEventsAreCountedButChangeNothing) {
  const auto events = guard.hook_events();
  send(injected_press(VK_LWIN, keyboard_guard_marker));
  EXPECT_EQ(guard.hook_events(), events + 1);
  EXPECT_EQ(guard.hook_blocks(), 0u);
  EXPECT_FALSE(guard.held().win);
  // Advance past the hold-back, so that a deferred record, if any, would now be due.
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(guard.take_blocked_key_event().has_value());
}

// The probe, an injected F24 with self_test_probe_marker, is swallowed and counted as a block in
// and outside lockdown, but it never reaches the watchdog. An unmarked injected F24 is reported as
// a screenshot attempt.
TEST_F(KeyboardGuardTest, TheSelfTestProbeIsSwallowedAndNeverReported) {
  for (bool lockdown : {false, true}) {
    SCOPED_TRACE(lockdown ? "in lockdown" : "outside lockdown");
    flags.lockdown_active = lockdown;
    const auto blocks = guard.hook_blocks();
    EXPECT_FALSE(run({injected_press(VK_F24, self_test_probe_marker)}));
    EXPECT_EQ(guard.hook_blocks(), blocks + 1);
    // A watchdog cycle comes before the self-test discards its probe: it finds no violation.
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(guard.take_blocked_key_event().has_value());
    EXPECT_FALSE(guard.discard_self_test_probe());
    // The same key from another program is one.
    EXPECT_FALSE(run({injected_press(VK_F24)}));
    // No clock advance is needed here: this key is not a bare modifier, so its record is handed
    // out at once.
    auto taken = guard.take_blocked_key_event();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->reason, "Attempted to take a screenshot with F24.");
  }
  flags.lockdown_active = false;
}

// Outside lockdown the blocked injected A changes neither watchdog counter. In lockdown it raises
// recapture_requests by one and sets dismiss_ticks to 10.
TEST_F(KeyboardGuardTest, OnlyLockdownWakesTheWatchdog) {
  send(injected_press(VK_A));
  EXPECT_EQ(flags.recapture_requests.load(), 0u);
  flags.lockdown_active = true;
  send(injected_press(VK_A));
  EXPECT_EQ(flags.recapture_requests.load(), 1u);
  EXPECT_EQ(flags.dismiss_ticks.load(), 10u);
  flags.lockdown_active = false;
}

TEST_F(KeyboardGuardTest, BareModifierIsHeldBack150ms) {
  flags.lockdown_active = true;
  desktop.press_physical(VK_LMENU);
  EXPECT_FALSE(guard.take_blocked_key_event().has_value());
  // At 149 ms the bare Alt is still held back; at 150 ms its record is handed out.
  clock.advance(std::chrono::milliseconds(149));
  EXPECT_FALSE(guard.take_blocked_key_event().has_value());
  clock.advance(std::chrono::milliseconds(1));
  auto taken = guard.take_blocked_key_event();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->reason, "Attempted to leave the window with Alt.");

  // A combination within the hold-back replaces the bare modifier and is handed out at once.
  desktop.press_physical(VK_LMENU);
  clock.advance(std::chrono::milliseconds(100));
  // Tab comes 100 ms after Alt, inside the hold-back, so the take yields Alt + Tab at once instead
  // of Alt at 150 ms.
  desktop.press_physical(VK_TAB);
  taken = guard.take_blocked_key_event();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->vk, VK_TAB);
  EXPECT_EQ(taken->reason, "Attempted to leave the window with Alt + Tab.");
  flags.lockdown_active = false;
}

// Each sender goes through SendInput with a marker, so the hook passes every event (no blocks) and
// the editor receives them in call order.
TEST_F(KeyboardGuardTest, SendersReachTheDesktopAsMarkedInjectedEvents) {
  guard.release_modifier_keys("lockdown_enter");
  ASSERT_TRUE(guard.send_touchpad_toggle("lockdown_touchpad.disable").ok());
  guard.dismiss_shell("watchdog");
  std::vector<std::tuple<DWORD, bool, ULONG_PTR>> got;
  for (const DeliveredKey& k : desktop.delivered_to(editor)) {
    EXPECT_TRUE(k.injected());
    got.emplace_back(k.vk, k.up(), k.extra_info);
  }
  const ULONG_PTR g = keyboard_guard_marker, t = touchpad_chord_marker;
  // Expected order starts with the key-ups of all eleven modifier codes, marked as the guard's.
  // Next comes the touchpad toggle: Ctrl, Windows key and F24 down, then up in reverse, with the
  // touchpad marker. Last is the shell dismissal as an Escape press and release.
  const std::vector<std::tuple<DWORD, bool, ULONG_PTR>> want = {
      {VK_LMENU, true, g}, {VK_RMENU, true, g}, {VK_MENU, true, g}, {VK_LCONTROL, true, g}, {VK_RCONTROL, true, g},
      {VK_CONTROL, true, g}, {VK_LSHIFT, true, g}, {VK_RSHIFT, true, g}, {VK_SHIFT, true, g}, {VK_LWIN, true, g},
      {VK_RWIN, true, g},
      {VK_CONTROL, false, t}, {VK_LWIN, false, t}, {VK_F24, false, t}, {VK_F24, true, t}, {VK_LWIN, true, t},
      {VK_CONTROL, true, t},
      {VK_ESCAPE, false, g}, {VK_ESCAPE, true, g}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(guard.hook_blocks(), 0u);
  // This line comes last, so the touchpad toggle and shell dismissal that ran after it added no
  // log line when they succeeded.
  EXPECT_EQ(debug_log_events(home).back(), "synthetic_keyboard_guard.modifiers_released lockdown_enter");
}

// When SendInput fails outright, each sender logs its reason, the count sent (0) and the Win32
// error (5 for ERROR_ACCESS_DENIED). The touchpad toggle instead returns that text as a failed
// Status.
TEST_F(KeyboardGuardTest, FailedSendInputIsReportedWithReasonCountAndError) {
  desktop.set_fault(Fault::SendInput, ERROR_ACCESS_DENIED);
  guard.release_modifier_keys("lockdown_enter");
  guard.dismiss_shell("watchdog");
  auto lines = debug_log_events(home);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "synthetic_keyboard_guard.modifier_release_failed reason=lockdown_enter reason=lockdown_enter sent=0 error=5");
  EXPECT_EQ(lines.back(), "lockdown_shell.dismiss_failed reason=watchdog reason=watchdog sent=0 error=5");
  desktop.clear_fault(Fault::SendInput);

  // Two events get through, then SendInput fails with error 87 (ERROR_INVALID_PARAMETER), so the
  // six-event touchpad chord stops after two.
  desktop.limit_send_input(2, ERROR_INVALID_PARAMETER);
  Status st = guard.send_touchpad_toggle("lockdown_touchpad.restore");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "reason=lockdown_touchpad.restore sent=2 error=87");
}

// The watchdog takes records while the hook writes them: each record it gets belongs to one event.
TEST_F(KeyboardGuardTest, BlockedKeyRecordIsNeverTornBetweenTwoEvents) {
  std::atomic<bool> done{false};
  // The typist alternates injected A and key 186 while the main thread takes records. A torn
  // record would pair one key's code with the other's reason.
  std::thread typist([&] {
    for (int i = 0; i < 3000; ++i) send(injected_press(i % 2 ? VK_A : DWORD{186}));
    done = true;
  });
  int taken = 0;
  // Takes can miss records among the 3000 sends, so polling stops once the typist is done and at
  // least one record was seen.
  while (!done || taken == 0) {
    if (auto e = guard.take_blocked_key_event()) {
      ++taken;
      EXPECT_EQ(e->reason, e->vk == VK_A ? "Attempted to leave the window with A." : "Attempted to leave the window with Key 186.");
      EXPECT_NE(e->flags & LLKHF_INJECTED, 0u);
    }
  }
  typist.join();
  EXPECT_GT(taken, 0);
}

// Without a fixture: a failing SetWindowsHookEx leaves the hook flag down and logs the error.
// After the fault is cleared, a second start() installs the hook, and a third start() while active
// logs nothing new.
TEST(KeyboardGuardStart, HookInstallFailureLeavesTheGuardUnavailableUntilRetried) {
  pw::test::TempHome home;
  VirtualClock clock;
  EmulatedDesktop desktop{clock};
  // The inert lockdown supplies the flags and input_monitoring_status, which reads
  // keyboard_hook_active and keyboard_self_test_observed.
  auto machine_lock = make_inert_lockdown();
  KeyboardGuard guard{machine_lock->flags, desktop, desktop, clock};
  desktop.set_fault(Fault::SetWindowsHookEx, ERROR_ACCESS_DENIED);
  guard.start();
  ASSERT_TRUE(eventually([&] { return !guard.starting(); }));
  EXPECT_FALSE(machine_lock->flags.keyboard_hook_active.load());
  EXPECT_EQ(machine_lock->input_monitoring_status(), "Software input blocking unavailable");
  EXPECT_EQ(debug_log_events(home),
            std::vector<std::string>{"synthetic_keyboard_guard.unavailable could not create WH_KEYBOARD_LL hook error=5"});

  desktop.clear_fault(Fault::SetWindowsHookEx);
  guard.start();
  ASSERT_TRUE(eventually([&] { return machine_lock->flags.keyboard_hook_active.load(); }));
  // The hook thread raises the flag before it logs that it is active.
  ASSERT_TRUE(eventually([&] { return debug_log_events(home).size() == 2u && !guard.starting(); }));
  EXPECT_EQ(machine_lock->input_monitoring_status(), "Software input blocking active; Windows self-test not observed");
  machine_lock->flags.keyboard_self_test_observed = true;
  EXPECT_EQ(machine_lock->input_monitoring_status(), "Software input blocking active");
  // A second start while active starts nothing.
  guard.start();
  ASSERT_TRUE(eventually([&] { return !guard.starting(); }));
  // The log still has two lines: the unavailable line and the second start's active line.
  EXPECT_EQ(debug_log_events(home).size(), 2u);
}

// With a 20 ms hook time-out, the desktop gives up on the hook chain, counts one time-out and
// delivers the key.
TEST_F(KeyboardGuardTest, HookThatDoesNotAnswerInTimeLetsTheEventPass) {
  // Another hook on a thread that never pumps messages replaces ours, as a stalled hook would.
  desktop.set_hook_timeout(std::chrono::milliseconds(20));
  // The thread installs its hook and exits without a message loop. The hook returns 1, which would
  // swallow the key if it ever ran.
  std::thread stalled([&] { desktop.SetWindowsHookExW(WH_KEYBOARD_LL, [](int, WPARAM, const KBDLLHOOKSTRUCT*) -> LRESULT { return 1; }); });
  stalled.join();
  send(injected_press(VK_A));
  EXPECT_EQ(desktop.hook_timeouts(), 1u);
  ASSERT_FALSE(desktop.delivered_to(editor).empty());
  EXPECT_EQ(desktop.delivered_to(editor).back().vk, VK_A);
}

}  // namespace
}  // namespace pw::lockdown
