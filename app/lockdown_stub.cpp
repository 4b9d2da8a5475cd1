// Inert stand-ins for the lockdown until it lands: nothing is ever locked down, so every
// operation leaves the machine as it is.
#include "app/lockdown_hooks.h"

namespace pw::lockdown {

std::atomic<bool> keyboard_hook_active{false};
std::atomic<bool> lockdown_active{false};
std::atomic<bool> lockdown_suspended{false};
std::atomic<uint64_t> recapture_counter{0};

const std::optional<std::string>& security_block_reason() {
  static const std::optional<std::string> none;
  return none;
}

void start_keyboard_guard() {}
Status apply_assignment_environment(shell::AppHandle&, const records::Assignment*) { return ok(); }
void window_capture_affinity(shell::Window&) {}
void request_lockdown_reinforce(shell::AppHandle&) {}
void lockdown_watchdog(shell::AppHandle*, uint64_t) {}
void close_session_on_exit() {}
void restore_clipboard() {}
void restore_touchpad() {}
void restore_shell_windows() {}

}  // namespace pw::lockdown
