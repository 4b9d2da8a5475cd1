// The lockdown of the Windows desktop, working through the platform's Win32-shaped facilities:
// the gate, the assignment environment, the watchdog with its violation checks, and the machine
// settings it changes and puts back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lockdown/game_bar.h"
#include "lockdown/keyboard_guard.h"
#include "lockdown/lockdown.h"
#include "lockdown/machine_state.h"
#include "lockdown/registry_tool.h"
#include "lockdown/vm_check.h"
#include "platform/windows/tools.h"
#include "platform/windows/win32.h"

namespace pw::lockdown {

struct LockdownHotkey {
  std::uint32_t id;
  std::uint32_t modifiers;
  std::uint32_t vk;
  std::string_view label;
};

inline constexpr LockdownHotkey kLockdownHotkeys[] = {
    {9101, platform::win32::MOD_ALT, platform::win32::VK_TAB, "alt-tab"},
    {9102, platform::win32::MOD_ALT, platform::win32::VK_ESCAPE, "alt-escape"},
    {9103, platform::win32::MOD_ALT, platform::win32::VK_F4, "alt-f4"},
    {9104, platform::win32::MOD_CONTROL, platform::win32::VK_ESCAPE, "ctrl-escape"},
    {9105, platform::win32::MOD_CONTROL | platform::win32::MOD_SHIFT, platform::win32::VK_ESCAPE, "ctrl-shift-escape"},
    {9106, platform::win32::MOD_WIN, platform::win32::VK_TAB, "win-tab"},
    {9107, platform::win32::MOD_WIN, 0x43, "win-c"},
    {9108, platform::win32::MOD_WIN, 0x53, "win-s"},
    {9111, platform::win32::MOD_WIN, 0x47, "win-g"},
    {9109, platform::win32::MOD_WIN | platform::win32::MOD_SHIFT, 0x53, "win-shift-s"},
    {9110, platform::win32::MOD_WIN | platform::win32::MOD_SHIFT, platform::win32::VK_F23, "win-shift-f23"},
};

inline constexpr std::string_view kGameBarReason = "Attempted to leave the window with Windows key + G (Xbox Game Bar).";
inline constexpr std::string_view kWindowsKeyReason = "Attempted to leave the window with the Windows key.";
inline constexpr std::string_view kLeftWindowReason = "Attempted to leave the secure writing window.";
inline constexpr std::string_view kLeftFullscreenReason = "Attempted to leave fullscreen.";

// What a foreground check or a Game Bar scan found.
struct ForegroundFinding {
  std::string reason;
  std::string title;
  std::string window_class;
  std::optional<std::string> process;
};

// The Game Bar reason for a window, or none.
std::optional<std::string> game_bar_violation_reason(std::string_view title, std::string_view window_class,
                                                     std::optional<std::string_view> image);
// The reason for a foreign foreground window that is not the Game Bar.
std::string foreground_reason(std::string_view title, std::string_view window_class);
// The number of virtual desktops in "reg query" output of VirtualDesktopIDs; none when unusable.
std::optional<std::uint64_t> virtual_desktop_count_of(std::string_view output);

class DesktopLockdown : public Lockdown {
 public:
  // How long a check waits for the window to show what the environment asked for before it
  // judges the window's state.
  static constexpr std::chrono::milliseconds kCheckGrace{3000};

  DesktopLockdown(platform::win32::Desktop desktop, platform::win32::WindowsTools tools);
  ~DesktopLockdown() override;

  KeyboardGuard& keyboard_guard() { return guard_; }
  GameBar& game_bar() { return game_bar_; }
  RegistryTool& registry() { return registry_; }
  VmCheck& vm_check() { return vm_; }
  MachineState& machine() { return machine_; }

  // The window that stands for window "main" on the desktop when the shell's window has no Win32
  // handle of its own (a real Linux window).
  void set_main_window_standin(platform::win32::HWND window) { main_standin_ = window; }

  void start_keyboard_guard() override;
  std::optional<std::string> security_block_reason() override;
  Status apply_assignment_lockdown(shell::AppHandle& app, const records::Assignment* assignment) override;
  void set_lockdown_suspended(bool on) override;
  Status apply_assignment_environment(shell::AppHandle& app, const records::Assignment* assignment) override;
  void window_capture_affinity(shell::Window& main) override;
  void set_raw_keyboard_hotkeys(shell::Window& main, bool active);
  void request_lockdown_reinforce(shell::AppHandle& app) override;
  void reinforce_lockdown_on_main(shell::AppHandle& app);
  // Ends every watchdog loop and waits until they have left (the lockdown's end; tests).
  void stop_watchdog();
  // Never returns while the lockdown lives.
  void lockdown_watchdog(shell::AppHandle* app, std::uint64_t recapture_at_start) override;
  // Waits up to 50 ms for a recapture request; true when one came (last_seen then follows it).
  bool watchdog_wait(std::uint64_t& last_seen);
  // One cycle after a wait: the swallowed key, the recapture, a tick, the two checks.
  void watchdog_cycle(shell::AppHandle& app, bool changed, std::uint64_t last_seen);
  void foreground_watchdog_tick(shell::AppHandle& app);
  void check_fullscreen(shell::AppHandle& app);
  void emit_lockdown_violation(shell::AppHandle& app, std::string_view state, std::string_view reason);
  std::optional<std::uint64_t> virtual_desktop_count();
  void keyboard_self_test();
  void close_session_on_exit() override;
  void restore_machine() override;

  // At exit under lockdown: takes the active assignment out and reports its close to the teacher
  // service, answering its id and the outcome; none when no assignment was active. Set by the
  // program (the workflow owns the active assignment).
  struct ExitClose {
    std::string assignment_id;
    Status outcome;
  };
  std::function<std::optional<ExitClose>()> close_active_assignment;

 private:
  std::optional<platform::win32::HWND> main_handle(const shell::Window& main) const;
  void focus_main(shell::Window& main);
  // Escapes go to other programs only while the lockdown holds the desktop.
  void dismiss_while_locked(std::string_view reason);
  void post_reinforce(shell::AppHandle& app);
  void apply_hotkeys(shell::Window& main, bool lockdown);
  std::optional<ForegroundFinding> scan_for_game_bar();
  // How long window "main" has been without its input hold, once that is the whole grace; none
  // while it is held, or for a shorter time, or when the window cannot tell.
  std::optional<std::int64_t> input_hold_missing_ms(const shell::Window& main, std::int64_t now_ms);
  // A new stretch of lockdown: the hold is judged afresh.
  void rearm_input_hold() { hold_missing_since_ms_ = -1; }
  // The one "foreground-lost" report of a lockdown period; log_line is written only when the latch
  // was still clear.
  void report_lost_foreground(shell::AppHandle& app, const std::string& reason, std::string_view log_event,
                              const std::string& log_detail);

  platform::win32::Desktop desktop_;
  RegistryTool registry_;
  GameBar game_bar_;
  VmCheck vm_;
  KeyboardGuard guard_;
  MachineState machine_;
  platform::win32::HWND main_standin_ = 0;

  std::atomic<bool> self_test_started_{false};
  std::atomic<bool> hotkeys_registered_{false};
  std::atomic<bool> raw_sink_active_{false};
  std::atomic<bool> capture_affinity_logged_{false};
  std::atomic<std::uint64_t> last_game_bar_scan_ms_{0};
  // The checks judge the window only once it showed what was asked of it, or the grace ran out.
  std::atomic<bool> fullscreen_armed_{false};
  std::atomic<std::int64_t> fullscreen_asked_at_ms_{-1};
  std::atomic<bool> foreground_armed_{true};
  std::atomic<std::int64_t> foreground_disarmed_at_ms_{0};
  // Since when the watchdog has seen window "main" without its input hold; -1 while it is held.
  std::atomic<std::int64_t> hold_missing_since_ms_{-1};

  std::atomic<bool> stop_watchdog_{false};
  std::atomic<int> watchdogs_running_{0};
  // The posted reinforcement that has not started yet (its ticket), 0 when none waits.
  std::atomic<std::uint64_t> reinforce_waiting_{0};
  std::atomic<std::uint64_t> reinforce_tickets_{0};
};

// The lockdown of this machine's desktop (on Linux the platform's emulated one) with the Windows
// tools the program found beside itself.
std::shared_ptr<DesktopLockdown> make_desktop_lockdown(platform::win32::WindowsTools tools);

}  // namespace pw::lockdown
