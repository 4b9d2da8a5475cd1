// The Windows facilities the lockdown calls, shaped after the Win32 functions they stand for, so
// the lockdown reads like Windows code and runs against any implementation: the emulated desktop
// here, or the real API on Windows. Every failing call leaves its code for GetLastError on the
// calling thread, as Windows does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/windows/win32_constants.h"

namespace pw::platform::win32 {

struct KBDLLHOOKSTRUCT {
  DWORD vkCode = 0;
  DWORD scanCode = 0;
  DWORD flags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};

struct KEYBDINPUT {
  std::uint16_t wVk = 0;
  std::uint16_t wScan = 0;
  DWORD dwFlags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};

struct INPUT {
  DWORD type = INPUT_KEYBOARD;
  KEYBDINPUT ki;
};

struct MSG {
  HWND hwnd = 0;
  DWORD message = 0;
  WPARAM wParam = 0;
};

struct RECT {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const RECT&) const = default;
};

inline constexpr DWORD WM_QUIT = 0x0012;
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
inline constexpr HWND HWND_BROADCAST = 0xFFFF;

// The hook procedure: code, message identifier, the event. Returns non-zero to swallow the event.
using LowLevelKeyboardProc = std::function<LRESULT(int nCode, WPARAM wParam, const KBDLLHOOKSTRUCT* event)>;

class LastError {
 public:
  virtual ~LastError() = default;
  virtual DWORD GetLastError() const = 0;
};

// The low-level keyboard hook and the message loop that runs it: the hook procedure is called
// only from inside GetMessageW on the thread that installed it.
class KeyboardHookHost : public virtual LastError {
 public:
  // Gives the calling thread a message queue (PeekMessageW with PM_NOREMOVE).
  virtual void PeekMessageW() = 0;
  // 0 on failure.
  virtual HHOOK SetWindowsHookExW(int idHook, LowLevelKeyboardProc proc) = 0;
  // > 0 for a message, 0 for WM_QUIT, -1 on error.
  virtual int GetMessageW(MSG& msg) = 0;
  virtual void TranslateMessage(const MSG& msg) = 0;
  virtual void DispatchMessageW(const MSG& msg) = 0;
  virtual LRESULT CallNextHookEx(HHOOK hook, int nCode, WPARAM wParam, const KBDLLHOOKSTRUCT* event) = 0;
  virtual DWORD GetCurrentThreadId() const = 0;
  virtual bool PostThreadMessageW(DWORD threadId, DWORD message) = 0;
};

class InputInjector : public virtual LastError {
 public:
  // The number of events inserted into the input stream.
  virtual std::uint32_t SendInput(const std::vector<INPUT>& inputs) = 0;
};

class WindowManager : public virtual LastError {
 public:
  virtual HWND GetForegroundWindow() const = 0;
  virtual bool SetForegroundWindow(HWND window) = 0;
  virtual std::vector<HWND> EnumWindows() const = 0;
  // 0 when none matches; an empty class or title matches any.
  virtual HWND FindWindowW(const std::string& className, const std::string& title) const = 0;
  // The next top-level window after `after` (0: the first) that matches; 0 when there is none.
  virtual HWND FindWindowExW(HWND after, const std::string& className, const std::string& title) const = 0;
  virtual std::string GetClassNameW(HWND window) const = 0;
  virtual std::string GetWindowTextW(HWND window) const = 0;
  // The image name of the process that owns the window ("explorer.exe").
  virtual std::string GetWindowProcessImageName(HWND window) const = 0;
  virtual bool ShowWindow(HWND window, int command) = 0;
  virtual bool IsWindowVisible(HWND window) const = 0;
};

class Clipboard : public virtual LastError {
 public:
  virtual bool OpenClipboard() = 0;
  virtual bool CloseClipboard() = 0;
  virtual bool EmptyClipboard() = 0;
  // Must be open. None when it holds no text.
  virtual std::optional<std::string> GetClipboardText() const = 0;
  virtual bool SetClipboardText(const std::string& text) = 0;
};

class Hotkeys : public virtual LastError {
 public:
  virtual bool RegisterHotKey(HWND window, int id, DWORD modifiers, DWORD vk) = 0;
  virtual bool UnregisterHotKey(HWND window, int id) = 0;
};

class RawInput : public virtual LastError {
 public:
  // Keyboard raw input (usage page 1, usage 6) for the window; flags as RAWINPUTDEVICE.dwFlags.
  virtual bool RegisterRawKeyboardInput(HWND window, DWORD flags) = 0;
};

class DisplayAffinity : public virtual LastError {
 public:
  virtual bool SetWindowDisplayAffinity(HWND window, DWORD affinity) = 0;
};

class CursorClip : public virtual LastError {
 public:
  // None releases the clip.
  virtual bool ClipCursor(const std::optional<RECT>& rect) = 0;
  virtual int GetSystemMetrics(int index) const = 0;
};

class SettingBroadcast : public virtual LastError {
 public:
  // SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, area, flags, timeout).
  virtual bool SendMessageTimeoutW(HWND window, DWORD message, const std::string& area, DWORD timeoutMs) = 0;
};

// The wall clock and the waits of the lockdown's threads.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch; negative when the clock reads earlier.
  virtual std::int64_t unix_ms() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SystemClock : public Clock {
 public:
  std::int64_t unix_ms() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

// A clock that moves only when told: sleepers wake exactly when advance() passes their deadline.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::int64_t start_unix_ms = 1'700'000'000'000) : now_(start_unix_ms) {}
  std::int64_t unix_ms() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
  void advance(std::chrono::milliseconds duration);
  // Blocks until at least n threads are asleep on this clock (so a test knows a wait has begun).
  void wait_for_sleepers(int n);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t now_;
  int sleepers_ = 0;
};

struct ProcessOutput {
  int exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// Starts a program and waits for it, with no time limit. The program is an absolute path: nothing
// is looked up in PATH or the working folder.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // creation_flags as CreateProcessW's (CREATE_NO_WINDOW). capture: collect standard output and
  // error; otherwise the child shares ours. Fails with the OS error text when it cannot run.
  virtual Result<ProcessOutput> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    DWORD creation_flags, bool capture) = 0;
};

class PosixProcessRunner : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                            DWORD creation_flags, bool capture) override;
};

// Everything the lockdown calls, as one set of references.
struct Desktop {
  KeyboardHookHost& hooks;
  InputInjector& input;
  WindowManager& windows;
  Clipboard& clipboard;
  Hotkeys& hotkeys;
  RawInput& raw_input;
  DisplayAffinity& affinity;
  CursorClip& cursor;
  SettingBroadcast& broadcast;
  Clock& clock;
  ProcessRunner& processes;
};

// This machine's facilities, for the life of the process: on Linux an emulated desktop of its
// own with the system clock and POSIX processes.
Desktop this_machine();

}  // namespace pw::platform::win32
