/*
 * Derives the gate's input-monitoring text from the shared flags, and supplies an inert lockdown
 * whose every operation does nothing and, where a Status is returned, succeeds. lockdown_of falls
 * back to the inert lockdown when the shell state holds none.
 */
#include "lockdown/lockdown.h"

namespace pw::lockdown {

// Checked in order: no hook means unavailable whatever the self-test flag says. A hook with an
// observed self-test is active; otherwise it is active but unconfirmed.
std::string Lockdown::input_monitoring_status() const {
  if (!flags.keyboard_hook_active.load()) return "Software input blocking unavailable";
  if (flags.keyboard_self_test_observed.load()) return "Software input blocking active";
  return "Software input blocking active; Windows self-test not observed";
}

namespace {

class InertLockdown final : public Lockdown {
 public:
  void start_keyboard_guard() override {}
  std::optional<std::string> security_block_reason() override { return std::nullopt; }
  Status apply_assignment_lockdown(shell::AppHandle&, const records::Assignment*) override { return ok(); }
  Status apply_assignment_environment(shell::AppHandle&, const records::Assignment*) override { return ok(); }
  void window_capture_affinity(shell::Window&) override {}
  void request_lockdown_reinforce(shell::AppHandle&) override {}
  void lockdown_watchdog(shell::AppHandle*, std::uint64_t) override {}
  void close_session_on_exit() override {}
  void restore_machine() override {}
};

}  // namespace

std::shared_ptr<Lockdown> make_inert_lockdown() { return std::make_shared<InertLockdown>(); }

Lockdown& lockdown_of(const shell::AppHandle& app) {
  if (Lockdown* managed = app.state<Lockdown>()) return *managed;
  // A function-local static, created on first use and shared by every caller whose shell manages
  // no lockdown.
  static InertLockdown inert;
  return inert;
}

}  // namespace pw::lockdown
