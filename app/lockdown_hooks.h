// What start-up and the event callbacks need of the lockdown: process-wide flags and operations.
// Until the lockdown lands, app/lockdown_stub.cpp provides inert versions of all of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/shell/app_handle.h"

namespace pw::records {
struct Assignment;
}

namespace pw::lockdown {

extern std::atomic<bool> keyboard_hook_active;
extern std::atomic<bool> lockdown_active;
extern std::atomic<bool> lockdown_suspended;
extern std::atomic<uint64_t> recapture_counter;

// The virtual-machine block reason: worked out once, at first use; none when the program may run.
// Blocked commands fail with this text.
const std::optional<std::string>& security_block_reason();

void start_keyboard_guard();
// No assignment: the unlocked state.
Status apply_assignment_environment(shell::AppHandle& app, const records::Assignment* assignment);
void window_capture_affinity(shell::Window& main);
void request_lockdown_reinforce(shell::AppHandle& app);
// The watchdog thread's body; runs for the life of the process once the lockdown lands.
void lockdown_watchdog(shell::AppHandle* app, uint64_t recapture_at_start);
void close_session_on_exit();
void restore_clipboard();
void restore_touchpad();
void restore_shell_windows();

}  // namespace pw::lockdown
