/*
 * Two clocks behind one interface: SystemClock reads wall time and really sleeps, while
 * VirtualClock's time moves only through advance(). A sleeper blocks until advance() reaches its
 * deadline, and wait_for_sleepers() lets a test wait until n threads sleep before advancing.
 */
#include <chrono>
#include <thread>

#include "platform/windows/win32.h"

namespace pw::platform::win32 {

std::int64_t SystemClock::unix_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::int64_t VirtualClock::unix_ms() const {
  std::lock_guard g(lock_);
  return now_;
}

void VirtualClock::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock g(lock_);
  const std::int64_t deadline = now_ + duration.count();
  ++sleepers_;
  // Wakes wait_for_sleepers, which waits on the same condition variable.
  changed_.notify_all();
  changed_.wait(g, [&] { return now_ >= deadline; });
  --sleepers_;
}

void VirtualClock::advance(std::chrono::milliseconds duration) {
  std::lock_guard g(lock_);
  now_ += duration.count();
  changed_.notify_all();
}

void VirtualClock::wait_for_sleepers(int n) {
  std::unique_lock g(lock_);
  changed_.wait(g, [&] { return sleepers_ >= n; });
}

}  // namespace pw::platform::win32
