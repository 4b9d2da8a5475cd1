/*
 * Drives an EmulatedDesktop from the test thread and checks what a hook running on its own thread
 * saw, which key events reached windows, how the fault switches fail calls, and how the clipboard,
 * hotkey, window, affinity and clip calls behave. A last test checks that VirtualClock sleepers
 * wake only at their deadline. Each fixture creates one window, `editor`, which the tests expect
 * to be the foreground window and the receiver of delivered keys.
 */
#include "platform/windows/emulated_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pw::platform::win32 {
namespace {

constexpr DWORD VK_A = 0x41;

struct Desktop : ::testing::Test {
  // A loaded test machine may be slow to schedule a hook thread.
  Desktop() { desktop.set_hook_timeout(std::chrono::seconds(30)); }
  // Members are initialized in declaration order, so `clock` must come before `desktop`, which
  // holds a reference to it, and `desktop` before `editor`, which it creates.
  VirtualClock clock;
  EmulatedDesktop desktop{clock};
  HWND editor = desktop.create_window("PenwrightWindow", "Penwright", "quillbox.exe");
};

// A hook on its own thread with a message loop, as a program installs it.
class HookThread {
 public:
  // The constructor spins until the thread has published its id and install result, so a test can
  // press keys right after construction and the hook is already in place.
  HookThread(EmulatedDesktop& d, LowLevelKeyboardProc proc) : d_(d) {
    thread_ = std::thread([this, proc] {
      // Mirrors the Windows practice of calling PeekMessage before anything posts to the thread,
      // so the thread has a message queue.
      d_.PeekMessageW();
      id_ = d_.GetCurrentThreadId();
      installed_ = d_.SetWindowsHookExW(WH_KEYBOARD_LL, proc) != 0;
      ready_ = true;
      MSG msg;
      // The hook procedure runs only while this thread waits in GetMessageW. The loop ends when
      // GetMessageW returns 0 after WM_QUIT, or -1.
      while (d_.GetMessageW(msg) > 0) {
      }
    });
    while (!ready_) std::this_thread::yield();
  }
  // Posts WM_QUIT to the id the thread recorded, then joins. Join would hang if the loop never saw
  // the quit.
  ~HookThread() {
    d_.PostThreadMessageW(id_, WM_QUIT);
    thread_.join();
  }
  bool installed() const { return installed_; }

 private:
  EmulatedDesktop& d_;
  std::thread thread_;
  std::atomic<DWORD> id_{0};
  std::atomic<bool> installed_{false}, ready_{false};
};

// Alt is held across a Tab tap, so the Tab events are system keys carrying LLKHF_ALTDOWN.
// Releasing Alt itself is a plain WM_KEYUP carrying only LLKHF_UP. The injected A is fifth.
TEST_F(Desktop, HookSeesWindowsLikeFlagsAndRunsOnItsOwnThread) {
  std::vector<std::pair<WPARAM, KBDLLHOOKSTRUCT>> seen;
  std::thread::id hook_thread;
  HookThread hook(desktop, [&](int code, WPARAM message, const KBDLLHOOKSTRUCT* e) -> LRESULT {
    EXPECT_EQ(code, HC_ACTION);
    hook_thread = std::this_thread::get_id();
    seen.emplace_back(message, *e);
    return 0;
  });
  ASSERT_TRUE(hook.installed());
  desktop.press_physical(VK_LMENU);
  desktop.tap_physical(VK_TAB);
  desktop.release_physical(VK_LMENU);
  INPUT in;
  in.ki.wVk = VK_A;
  in.ki.dwExtraInfo = 0x1234;
  // SendInput returns how many events it inserted: one here. The hook should see the extra info
  // and the virtual clock's time.
  ASSERT_EQ(desktop.SendInput({in}), 1u);

  // The hook ran on HookThread's thread, not on the thread that typed the keys.
  EXPECT_NE(hook_thread, std::this_thread::get_id());
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].first, WM_SYSKEYDOWN);
  EXPECT_EQ(seen[0].second.flags, LLKHF_ALTDOWN);
  EXPECT_EQ(seen[1].first, WM_SYSKEYDOWN);
  EXPECT_EQ(seen[1].second.flags, LLKHF_ALTDOWN);
  EXPECT_EQ(seen[2].first, WM_SYSKEYUP);
  EXPECT_EQ(seen[2].second.flags, LLKHF_ALTDOWN | LLKHF_UP);
  EXPECT_EQ(seen[3].first, WM_KEYUP);
  EXPECT_EQ(seen[3].second.flags, LLKHF_UP);
  EXPECT_EQ(seen[4].first, WM_KEYDOWN);
  EXPECT_EQ(seen[4].second.flags, LLKHF_INJECTED);
  EXPECT_EQ(seen[4].second.dwExtraInfo, 0x1234u);
  EXPECT_EQ(seen[4].second.time, static_cast<DWORD>(clock.unix_ms()));
  EXPECT_EQ(desktop.delivered_to(editor).size(), 5u);
}

// The hook returns nonzero only for the left Windows key, which swallows that press. Both presses
// still appear in hooked_events.
TEST_F(Desktop, SwallowedEventsReachNoWindowAndChangeNoKeyState) {
  HookThread hook(desktop, [](int, WPARAM, const KBDLLHOOKSTRUCT* e) -> LRESULT { return e->vkCode == VK_LWIN; });
  desktop.press_physical(VK_LWIN);
  desktop.press_physical(VK_A);
  EXPECT_FALSE(desktop.key_down(VK_LWIN));
  EXPECT_TRUE(desktop.key_down(VK_A));
  auto keys = desktop.delivered_to(editor);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].vk, VK_A);
  EXPECT_EQ(desktop.hooked_events().size(), 2u);
}

TEST_F(Desktop, HookWithoutARunningLoopTimesOutAndTheEventPasses) {
  // Shortened so the unanswered hook gives up quickly.
  desktop.set_hook_timeout(std::chrono::milliseconds(10));
  // Installed here, on the test's thread, whose loop never runs: the hook is never called.
  std::atomic<int> calls{0};
  ASSERT_NE(desktop.SetWindowsHookExW(WH_KEYBOARD_LL, [&](int, WPARAM, const KBDLLHOOKSTRUCT*) -> LRESULT {
    ++calls;
    return 1;
  }), 0u);
  // Pressed from a second thread, so the thread waiting out the timeout is not the one that owns
  // the hook.
  std::thread other([&] { desktop.press_physical(VK_A); });
  other.join();
  EXPECT_EQ(calls, 0);
  // One timeout is counted and the event passes, so A is down even though the hook would have
  // returned 1.
  EXPECT_EQ(desktop.hook_timeouts(), 1u);
  EXPECT_TRUE(desktop.key_down(VK_A));
}

TEST_F(Desktop, FaultSwitchesFailTheirCallsWithTheGivenError) {
  desktop.set_fault(Fault::SetWindowsHookEx, ERROR_ACCESS_DENIED);
  EXPECT_EQ(desktop.SetWindowsHookExW(WH_KEYBOARD_LL, [](int, WPARAM, const KBDLLHOOKSTRUCT*) -> LRESULT { return 0; }), 0u);
  EXPECT_EQ(desktop.GetLastError(), ERROR_ACCESS_DENIED);
  desktop.set_fault(Fault::OpenClipboard, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(desktop.OpenClipboard());
  desktop.set_fault(Fault::SendInput, ERROR_INVALID_PARAMETER);
  // A failing SendInput reports zero events inserted and leaves the given error for GetLastError.
  EXPECT_EQ(desktop.SendInput({INPUT{}}), 0u);
  EXPECT_EQ(desktop.GetLastError(), ERROR_INVALID_PARAMETER);
  desktop.set_fault(Fault::SendMessageTimeout, ERROR_TIMEOUT);
  EXPECT_FALSE(desktop.SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, "Policy", 5000));
  // A failed broadcast is not recorded. Once the switch is cleared, the same call is recorded.
  EXPECT_TRUE(desktop.broadcasts().empty());
  desktop.clear_fault(Fault::SendMessageTimeout);
  EXPECT_TRUE(desktop.SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, "Policy", 5000));
  EXPECT_EQ(desktop.broadcasts().size(), 1u);
}

TEST_F(Desktop, ClipboardHotkeysAndWindows) {
  // Puts text on the clipboard as if another program owned it.
  desktop.set_clipboard_owner_text("secret");
  ASSERT_TRUE(desktop.OpenClipboard());
  EXPECT_FALSE(desktop.OpenClipboard());  // already open
  EXPECT_EQ(desktop.GetClipboardText(), "secret");
  ASSERT_TRUE(desktop.EmptyClipboard());
  ASSERT_TRUE(desktop.CloseClipboard());
  // EmptyClipboard cleared the text, so nothing remains after closing.
  EXPECT_EQ(desktop.clipboard_text(), std::nullopt);

  ASSERT_TRUE(desktop.RegisterHotKey(editor, 7, MOD_ALT, VK_TAB));
  // The same Alt+Tab combination is refused under a second id while id 7 holds it.
  EXPECT_FALSE(desktop.RegisterHotKey(editor, 8, MOD_ALT, VK_TAB));
  EXPECT_EQ(desktop.GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
  // Alt down followed by Tab down matches the registered modifiers and key, so hotkey 7 fires.
  desktop.press_physical(VK_LMENU);
  desktop.press_physical(VK_TAB);
  ASSERT_EQ(desktop.fired_hotkeys().size(), 1u);
  EXPECT_EQ(desktop.fired_hotkeys()[0].id, 7);

  HWND taskbar = desktop.create_window("Shell_TrayWnd", "", "explorer.exe");
  EXPECT_EQ(desktop.FindWindowW("Shell_TrayWnd", ""), taskbar);
  EXPECT_TRUE(desktop.ShowWindow(taskbar, SW_HIDE));
  EXPECT_FALSE(desktop.IsWindowVisible(taskbar));
  // Creating a second window did not take the foreground from `editor`.
  EXPECT_EQ(desktop.GetForegroundWindow(), editor);
  ASSERT_TRUE(desktop.SetForegroundWindow(taskbar));
  EXPECT_EQ(desktop.GetWindowProcessImageName(desktop.GetForegroundWindow()), "explorer.exe");
  ASSERT_TRUE(desktop.SetWindowDisplayAffinity(editor, WDA_EXCLUDEFROMCAPTURE));
  EXPECT_EQ(desktop.display_affinity(editor), WDA_EXCLUDEFROMCAPTURE);
  ASSERT_TRUE(desktop.ClipCursor(RECT{0, 0, 800, 600}));
  EXPECT_EQ(desktop.cursor_clip(), (RECT{0, 0, 800, 600}));
}

TEST(VirtualClockTest, SleepersWakeExactlyAtTheirDeadline) {
  VirtualClock clock(1000);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(std::chrono::milliseconds(50));
    woke = true;
  });
  // Waits until the sleeper has registered its deadline (1000 + 50). An advance made earlier could
  // pass before the sleep starts.
  clock.wait_for_sleepers(1);
  // 49 ms leaves the clock 1 ms short. The real 5 ms pause gives a wrongly woken sleeper time to
  // set the flag.
  clock.advance(std::chrono::milliseconds(49));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(woke);
  clock.advance(std::chrono::milliseconds(1));
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.unix_ms(), 1050);
}

}  // namespace
}  // namespace pw::platform::win32
