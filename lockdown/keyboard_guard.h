// The keyboard guard: a low-level keyboard hook on a thread of its own that always swallows
// injected input and, while lockdown is in force, the keys that leave or capture the window.
// Every swallowed key is kept in a one-slot record that the watchdog takes and reports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "lockdown/state.h"
#include "platform/windows/win32.h"

namespace pw::lockdown {

namespace win32 = platform::win32;

// Stamped into dwExtraInfo of our own synthetic keys. The first two pass the hook; the self-test
// probe is treated like any other injected key, which is what the self-test checks.
inline constexpr win32::ULONG_PTR keyboard_guard_marker = 0x50574b4755415244;   // "PWKGUARD"
inline constexpr win32::ULONG_PTR touchpad_chord_marker = 0x505754504348524e;   // "PWTPCHRN"
inline constexpr win32::ULONG_PTR self_test_probe_marker = 0x505753454c465450;  // "PWSELFTP"

// One flag per modifier group, as the hook last saw them.
struct HeldModifiers {
  bool alt = false, ctrl = false, shift = false, win = false;
};

struct BlockedKeyEvent {
  std::uint32_t vk = 0;
  std::uint32_t flags = 0;
  std::string reason;
  bool operator==(const BlockedKeyEvent&) const = default;
};

// One synthetic key: the virtual key and whether it is a release.
struct MarkedKey {
  win32::DWORD vk = 0;
  bool up = false;
};

bool is_modifier_key(win32::DWORD vk);
// Whether one of the lockdown's rules swallows the key (held: after this event).
bool lockdown_rule_holds(win32::DWORD vk, win32::DWORD flags, const HeldModifiers& held);
std::string key_name(win32::DWORD vk);
// The joined names ("Alt + Tab") and the description the watchdog reports.
std::string blocked_key_names(win32::DWORD vk, win32::DWORD flags, const HeldModifiers& held);
std::string blocked_key_reason(win32::DWORD vk, win32::DWORD flags, const HeldModifiers& held);

class KeyboardGuard {
 public:
  KeyboardGuard(LockdownFlags& flags, win32::KeyboardHookHost& hooks, win32::InputInjector& input, win32::Clock& clock);
  // Ends the guard's message loop and waits for its thread (the program's guard lives until exit).
  ~KeyboardGuard();
  KeyboardGuard(const KeyboardGuard&) = delete;
  KeyboardGuard& operator=(const KeyboardGuard&) = delete;

  // Starts the guard thread unless the guard is active or being started.
  void start();
  // The last swallowed key, once; a bare modifier only after 150 ms without a newer event.
  std::optional<BlockedKeyEvent> take_blocked_key_event();
  // Drops the self-test probe's record if it is still waiting, so it is never taken for the
  // student's key. Answers whether there was one.
  bool discard_self_test_probe();
  void release_modifier_keys(std::string_view reason);
  Status send_touchpad_toggle(std::string_view reason);
  void dismiss_shell(std::string_view reason);
  Status send_marked_keys(const std::vector<MarkedKey>& keys, win32::ULONG_PTR marker, std::string_view reason);

  // The hook procedure (called by the desktop from the guard thread's message loop).
  win32::LRESULT hook(int code, win32::WPARAM message, const win32::KBDLLHOOKSTRUCT* event);

  HeldModifiers held() const;
  std::uint64_t hook_events() const { return events_.load(); }
  std::uint64_t hook_blocks() const { return blocks_.load(); }
  bool starting() const { return starting_.load(); }

 private:
  struct Slot {
    win32::DWORD vk = 0;
    win32::DWORD flags = 0;
    std::uint64_t recorded_at_ms = 0;
    std::optional<std::string> reason;
    bool probe = false;  // our own self-test key
  };

  void thread_body();
  void update_held(win32::WPARAM message, win32::DWORD vk);
  void clear_held();
  void record(const Slot& slot);

  LockdownFlags& flags_;
  win32::KeyboardHookHost& hooks_;
  win32::InputInjector& input_;
  win32::Clock& clock_;

  std::atomic<bool> starting_{false};
  std::atomic<bool> alt_{false}, ctrl_{false}, shift_{false}, win_{false};
  std::atomic<std::uint64_t> events_{0}, blocks_{0};
  std::atomic<win32::HHOOK> handle_{0};

  // The blocked key is written and taken as one unit, so a record never mixes two events.
  std::mutex slot_lock_;
  Slot slot_;

  std::mutex thread_lock_;
  std::condition_variable thread_changed_;
  std::optional<win32::DWORD> loop_thread_;  // set once the thread runs
  bool thread_done_ = true;
  std::thread thread_;
};

}  // namespace pw::lockdown
