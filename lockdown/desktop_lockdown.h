// The lockdown of the Windows desktop, working through the platform's Win32-shaped facilities.
#pragma once

#include <memory>

#include "lockdown/game_bar.h"
#include "lockdown/keyboard_guard.h"
#include "lockdown/lockdown.h"
#include "lockdown/registry_tool.h"
#include "lockdown/vm_check.h"
#include "platform/windows/tools.h"
#include "platform/windows/win32.h"

namespace pw::lockdown {

class DesktopLockdown : public Lockdown {
 public:
  DesktopLockdown(platform::win32::Desktop desktop, platform::win32::WindowsTools tools);

  KeyboardGuard& keyboard_guard() { return guard_; }
  GameBar& game_bar() { return game_bar_; }
  RegistryTool& registry() { return registry_; }
  VmCheck& vm_check() { return vm_; }

  void start_keyboard_guard() override;
  std::optional<std::string> security_block_reason() override;
  // Entering and leaving the assignment environment, the watchdog and the restores at exit are
  // not part of this lockdown yet: they leave the machine as it is.
  Status apply_assignment_environment(shell::AppHandle& app, const records::Assignment* assignment) override;
  void window_capture_affinity(shell::Window& main) override;
  void request_lockdown_reinforce(shell::AppHandle& app) override;
  void lockdown_watchdog(shell::AppHandle* app, std::uint64_t recapture_at_start) override;
  void close_session_on_exit() override;
  void restore_clipboard() override;
  void restore_touchpad() override;
  void restore_shell_windows() override;

 private:
  platform::win32::Desktop desktop_;
  RegistryTool registry_;
  GameBar game_bar_;
  VmCheck vm_;
  KeyboardGuard guard_;  // last: its thread ends before the rest goes
};

// The lockdown of this machine's desktop (on Linux the platform's emulated one) with the Windows
// tools of this build.
std::shared_ptr<Lockdown> make_desktop_lockdown();

}  // namespace pw::lockdown
