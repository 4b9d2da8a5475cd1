// The lockdown's process-wide flags, counters and the watchdog's wake-up signal, shared by the
// keyboard guard, the watchdog and the program's callbacks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pw::lockdown {

struct LockdownFlags {
  std::atomic<bool> lockdown_active{false};
  std::atomic<bool> lockdown_suspended{false};
  std::atomic<bool> keyboard_hook_active{false};
  std::atomic<bool> keyboard_self_test_observed{false};
  std::atomic<std::uint64_t> recapture_requests{0};
  std::atomic<std::uint64_t> dismiss_ticks{0};
  std::atomic<bool> foreground_violation_latch{false};
  std::atomic<bool> fullscreen_violation_latch{false};
  std::mutex watchdog_mutex;
  std::condition_variable watchdog_signal;

  // Wakes the watchdog for a recapture; nothing while lockdown is off.
  void request_recapture() {
    if (!lockdown_active.load()) return;
    recapture_requests.fetch_add(1);
    dismiss_ticks.store(10);
    watchdog_signal.notify_all();
  }
};

}  // namespace pw::lockdown
