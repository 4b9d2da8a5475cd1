// The lockdown as the program sees it: one object holding the lockdown's flags, handed to the
// program through the shell's managed state. It is the gate the workflow passes
// (workflow::LockdownGate: the block reason, the keyboard guard's state, the assignment environment
// and its suspension while a dialog is open) and its part in the program's life (LockdownLife).
// The desktop lockdown locks the (emulated) Windows desktop; the inert one never locks anything,
// for builds and tests that need none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "lockdown/state.h"
#include "platform/shell/app_handle.h"
#include "workflow/ports.h"

namespace pw::records {
struct Assignment;
}

namespace pw::lockdown {

// The lockdown's part in the program's life, apart from the gate the workflow passes: the keyboard
// guard and the watchdog it starts, the window it holds, what it leaves and puts back at the exit.
class LockdownLife {
 public:
  virtual ~LockdownLife() = default;

  virtual void start_keyboard_guard() = 0;
  // The environment itself, without the gate's checks; no assignment: the unlocked state, as at
  // start-up and at the exit.
  virtual Status apply_assignment_environment(shell::AppHandle& app, const records::Assignment* assignment) = 0;
  virtual void window_capture_affinity(shell::Window& main) = 0;
  virtual void request_lockdown_reinforce(shell::AppHandle& app) = 0;
  // The watchdog thread's body.
  virtual void lockdown_watchdog(shell::AppHandle* app, std::uint64_t recapture_at_start) = 0;
  virtual void close_session_on_exit() = 0;
  // Puts back what the lockdown changed on the machine: the clipboard, the touchpad, the shell's
  // windows.
  virtual void restore_machine() = 0;
};

// Both parts over one set of flags: what the gate reads is what the program-life part sets.
class Lockdown : public workflow::LockdownGate, public LockdownLife {
 public:
  LockdownFlags flags;

  // The gate's reading of the keyboard guard, from the flags.
  bool keyboard_hook_active() const override { return flags.keyboard_hook_active.load(); }
  std::string input_monitoring_status() const override;
  void set_lockdown_suspended(bool on) override { flags.lockdown_suspended = on; }
};

// Locks nothing, blocks nothing, starts no thread.
std::shared_ptr<Lockdown> make_inert_lockdown();

// The lockdown the program manages in its shell state; an inert one when it manages none.
Lockdown& lockdown_of(const shell::AppHandle& app);

}  // namespace pw::lockdown
