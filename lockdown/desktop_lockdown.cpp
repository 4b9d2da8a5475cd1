#include "lockdown/desktop_lockdown.h"

namespace pw::lockdown {

DesktopLockdown::DesktopLockdown(platform::win32::Desktop desktop, platform::win32::WindowsTools tools)
    : desktop_(desktop),
      registry_(desktop.processes, tools),
      game_bar_(registry_),
      vm_(desktop.processes, tools),
      guard_(flags, desktop.hooks, desktop.input, desktop.clock) {}

void DesktopLockdown::start_keyboard_guard() { guard_.start(); }
std::optional<std::string> DesktopLockdown::security_block_reason() { return vm_.get_security_block_reason(); }
Status DesktopLockdown::apply_assignment_environment(shell::AppHandle&, const records::Assignment*) { return ok(); }
void DesktopLockdown::window_capture_affinity(shell::Window&) {}
void DesktopLockdown::request_lockdown_reinforce(shell::AppHandle&) {}
void DesktopLockdown::lockdown_watchdog(shell::AppHandle*, std::uint64_t) {}
void DesktopLockdown::close_session_on_exit() {}
void DesktopLockdown::restore_clipboard() {}
void DesktopLockdown::restore_touchpad() {}
void DesktopLockdown::restore_shell_windows() {}

std::shared_ptr<Lockdown> make_desktop_lockdown() {
  return std::make_shared<DesktopLockdown>(platform::win32::this_machine(), platform::win32::WindowsTools::installed());
}

}  // namespace pw::lockdown
