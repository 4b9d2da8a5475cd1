// An in-process Windows desktop: windows, foreground, keyboard input with a low-level hook,
// clipboard, hotkeys, raw input, display affinity, cursor clip and setting broadcasts. It is
// deterministic and internally locked, has a fault switch for every call that can fail, and lets
// tests observe what reached the windows.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/win32.h"

namespace pw::platform::win32 {

// Calls that a test can make fail; each failing call sets the given error code.
enum class Fault {
  SetWindowsHookEx,
  GetMessage,
  SendInput,
  SetForegroundWindow,
  ShowWindow,
  OpenClipboard,
  EmptyClipboard,
  SetClipboardData,
  RegisterHotKey,
  UnregisterHotKey,
  RegisterRawInputDevices,
  SetWindowDisplayAffinity,
  ClipCursor,
  SendMessageTimeout,
  // Not a failing call: the hook is left out of the input stream, as Windows silently does with a
  // hook that kept timing out.
  HookSkipped,
};

// A key event as a window received it.
struct DeliveredKey {
  HWND window = 0;
  DWORD vk = 0;
  DWORD flags = 0;  // LLKHF_* as the hook saw them
  ULONG_PTR extra_info = 0;
  bool up() const { return (flags & LLKHF_UP) != 0; }
  bool injected() const { return (flags & LLKHF_INJECTED) != 0; }
};

struct FiredHotkey {
  HWND window = 0;
  int id = 0;
};

struct Broadcast {
  DWORD message = 0;
  std::string area;
};

class EmulatedDesktop final : public KeyboardHookHost,
                              public InputInjector,
                              public WindowManager,
                              public Clipboard,
                              public Hotkeys,
                              public RawInput,
                              public DisplayAffinity,
                              public CursorClip,
                              public SettingBroadcast {
 public:
  explicit EmulatedDesktop(Clock& clock);
  ~EmulatedDesktop() override;

  Desktop desktop(ProcessRunner& processes);

  // LastError
  DWORD GetLastError() const override;
  // KeyboardHookHost
  void PeekMessageW() override;
  HHOOK SetWindowsHookExW(int idHook, LowLevelKeyboardProc proc) override;
  int GetMessageW(MSG& msg) override;
  void TranslateMessage(const MSG&) override {}
  void DispatchMessageW(const MSG&) override {}
  LRESULT CallNextHookEx(HHOOK hook, int nCode, WPARAM wParam, const KBDLLHOOKSTRUCT* event) override;
  DWORD GetCurrentThreadId() const override;
  bool PostThreadMessageW(DWORD threadId, DWORD message) override;
  // InputInjector
  std::uint32_t SendInput(const std::vector<INPUT>& inputs) override;
  // WindowManager
  HWND GetForegroundWindow() const override;
  bool SetForegroundWindow(HWND window) override;
  std::vector<HWND> EnumWindows() const override;
  HWND FindWindowW(const std::string& className, const std::string& title) const override;
  HWND FindWindowExW(HWND after, const std::string& className, const std::string& title) const override;
  std::string GetClassNameW(HWND window) const override;
  std::string GetWindowTextW(HWND window) const override;
  std::string GetWindowProcessImageName(HWND window) const override;
  bool ShowWindow(HWND window, int command) override;
  bool IsWindowVisible(HWND window) const override;
  // Clipboard
  bool OpenClipboard() override;
  bool CloseClipboard() override;
  bool EmptyClipboard() override;
  std::optional<std::string> GetClipboardText() const override;
  bool SetClipboardText(const std::string& text) override;
  // Hotkeys
  bool RegisterHotKey(HWND window, int id, DWORD modifiers, DWORD vk) override;
  bool UnregisterHotKey(HWND window, int id) override;
  // RawInput
  bool RegisterRawKeyboardInput(HWND window, DWORD flags) override;
  // DisplayAffinity
  bool SetWindowDisplayAffinity(HWND window, DWORD affinity) override;
  // CursorClip
  bool ClipCursor(const std::optional<RECT>& rect) override;
  int GetSystemMetrics(int index) const override;
  // SettingBroadcast
  bool SendMessageTimeoutW(HWND window, DWORD message, const std::string& area, DWORD timeoutMs) override;

  // --- Driving the desktop (tests) ---
  HWND create_window(std::string class_name, std::string title, std::string image_name, bool visible = true);
  // A key typed on the physical keyboard; returns once the hook (if any) has decided or timed out.
  void press_physical(DWORD vk);
  void release_physical(DWORD vk);
  void tap_physical(DWORD vk) {
    press_physical(vk);
    release_physical(vk);
  }
  void set_fault(Fault fault, DWORD error_code);
  void clear_fault(Fault fault);
  // How long a hook may take before its event passes without it (Windows' LowLevelHooksTimeout).
  void set_hook_timeout(std::chrono::milliseconds timeout);
  // SendInput inserts at most this many events of one call, then fails (a partial insertion).
  void limit_send_input(std::uint32_t events, DWORD error_code);
  void set_clipboard_owner_text(std::optional<std::string> text);
  void set_virtual_screen(RECT screen);
  // A key from a real keyboard (or, injected, from a program) going through the hook: whether it
  // reached the foreground window (false: the hook swallowed it).
  bool feed_key(DWORD vk, bool up, bool injected);

  // --- Observing the desktop (tests) ---
  std::vector<DeliveredKey> delivered_keys() const;
  std::vector<DeliveredKey> delivered_to(HWND window) const;
  // Events passed to the hook, swallowed or not, in order.
  std::vector<KBDLLHOOKSTRUCT> hooked_events() const;
  bool key_down(DWORD vk) const;
  std::vector<FiredHotkey> fired_hotkeys() const;
  std::optional<std::string> clipboard_text() const;
  std::vector<Broadcast> broadcasts() const;
  std::optional<RECT> cursor_clip() const;
  DWORD display_affinity(HWND window) const;
  std::set<HWND> raw_input_windows() const;
  std::uint64_t hook_timeouts() const;

 private:
  struct WindowInfo {
    std::string class_name, title, image_name;
    bool visible = true;
    DWORD affinity = WDA_NONE;
  };
  struct Hotkey {
    HWND window = 0;
    int id = 0;
    DWORD modifiers = 0, vk = 0;
  };
  struct Pending {
    KBDLLHOOKSTRUCT event;
    WPARAM message = 0;
    bool taken = false, done = false;
    LRESULT verdict = 0;
  };

  bool fails(Fault fault) const;  // with lock_ held; sets the error
  void set_error(DWORD code) const;
  // Whether the event passed the hook.
  bool deliver(DWORD vk, bool up, bool injected, ULONG_PTR extra);
  void apply_locked(const KBDLLHOOKSTRUCT& event);
  bool alt_down_locked() const;
  DWORD modifiers_locked() const;

  Clock& clock_;
  std::mutex input_order_;  // one event at a time through the input stream
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<Fault, DWORD> faults_;
  std::chrono::milliseconds hook_timeout_{1000};
  std::optional<std::pair<std::uint32_t, DWORD>> send_limit_;
  // Hook
  LowLevelKeyboardProc hook_;
  HHOOK hook_handle_ = 0;
  DWORD hook_thread_ = 0;
  std::deque<std::shared_ptr<Pending>> hook_queue_;
  std::set<DWORD> quit_posted_;
  std::uint64_t hook_timeouts_ = 0;
  // Input state
  std::array<bool, 256> down_{};
  std::vector<DeliveredKey> delivered_;
  std::vector<KBDLLHOOKSTRUCT> hooked_;
  // Windows
  std::map<HWND, WindowInfo> windows_;
  HWND next_window_ = 0x10010;
  HWND foreground_ = 0;
  // Clipboard
  bool clipboard_open_ = false;
  std::optional<std::string> clipboard_;
  // The rest
  std::vector<Hotkey> hotkeys_;
  std::vector<FiredHotkey> fired_;
  std::set<HWND> raw_input_;
  std::optional<RECT> clip_;
  RECT screen_{0, 0, 1920, 1080};
  std::vector<Broadcast> broadcasts_;
};

// The emulated desktop behind this_machine(): the program binds its real windows and keys to it.
EmulatedDesktop& this_machine_desktop();

}  // namespace pw::platform::win32
