// The lockdown as the program sees it: one object holding the lockdown's flags and operations,
// handed to the program through the shell's managed state. The desktop lockdown locks the
// (emulated) Windows desktop; the inert one never locks anything, for builds and tests that need none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "lockdown/state.h"
#include "platform/shell/app_handle.h"

namespace pw::records {
struct Assignment;
}

namespace pw::lockdown {

class Lockdown {
 public:
  virtual ~Lockdown() = default;

  LockdownFlags flags;

  virtual void start_keyboard_guard() = 0;
  // "Software input blocking active" and its two other forms.
  virtual std::string input_monitoring_status() const;
  // The virtual-machine block reason, worked out once at first use; none when the program may run.
  virtual std::optional<std::string> security_block_reason() = 0;
  // The gate the workflow passes for every assignment it opens (none: a session closed). Fails
  // only with a text for the student.
  virtual Status apply_assignment_lockdown(shell::AppHandle& app, const records::Assignment* assignment) = 0;
  // Held while the export dialog is open.
  virtual void set_lockdown_suspended(bool on) { flags.lockdown_suspended = on; }
  // No assignment: the unlocked state.
  virtual Status apply_assignment_environment(shell::AppHandle& app, const records::Assignment* assignment) = 0;
  virtual void window_capture_affinity(shell::Window& main) = 0;
  virtual void request_lockdown_reinforce(shell::AppHandle& app) = 0;
  // The watchdog thread's body.
  virtual void lockdown_watchdog(shell::AppHandle* app, std::uint64_t recapture_at_start) = 0;
  virtual void close_session_on_exit() = 0;
  virtual void restore_clipboard() = 0;
  virtual void restore_touchpad() = 0;
  virtual void restore_shell_windows() = 0;
  // Where window "main" reports the keys and focus changes it catches while it holds the student;
  // none when this lockdown takes no part in them.
  virtual std::shared_ptr<shell::InputLockListener> input_lock_listener() { return nullptr; }
};

// Locks nothing, blocks nothing, starts no thread.
std::shared_ptr<Lockdown> make_inert_lockdown();

// The lockdown the program manages in its shell state; an inert one when it manages none.
Lockdown& lockdown_of(const shell::AppHandle& app);

}  // namespace pw::lockdown
