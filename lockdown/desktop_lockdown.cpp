/*
 * Puts the student desktop into and out of an assignment's lockdown and watches it while locked.
 * apply_assignment_lockdown checks the gate (fewer than two virtual desktops, a working keyboard
 * guard) on the caller's thread and sets the shared flags. It then posts
 * apply_assignment_environment to the UI thread, which changes the clipboard, game bar, touchpad,
 * shell windows, hotkeys and main window. The watchdog loop wakes every 50 ms or when signalled,
 * takes recapture requests, blocked keys and dismiss ticks, and runs the foreground and fullscreen
 * checks. Each check reports through a latch, so a violation is emitted once until the latch is
 * cleared. The flags object and the atomic members are shared by the watchdog, the UI thread and
 * the caller.
 */
#include "lockdown/desktop_lockdown.h"

#include <cstdio>
#include <memory>
#include <thread>

#include "base/debug_log.h"
#include "json/writer.h"
#include "lockdown/text.h"
#include "records/assignment.h"

namespace pw::lockdown {

using namespace platform::win32;

namespace {

// Registry key whose VirtualDesktopIDs value virtual_desktop_count reads.
constexpr std::string_view kVirtualDesktopsKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VirtualDesktops";
// Twenty rounds of 50 ms: waits of about one second, for the hook to become active and for the
// self-test event.
constexpr int kWaitRounds = 20;
constexpr std::chrono::milliseconds kWaitStep{50};
// Enumerating every window is costly, so the game bar scan runs at most once per 250 ms.
constexpr std::uint64_t kGameBarScanSpacingMs = 250;

const char* flag(bool b) { return b ? "true" : "false"; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Everything before the first token and after the last one is white space. That makes find and
// rfind land on the token's first and last places, so "  a  b " gives "a  b". Text with no tokens
// gives an empty string.
std::string trim_unicode(std::string_view text) {
  std::vector<std::string> tokens = white_space_tokens(text);
  if (tokens.empty()) return {};
  // The text between the first and the last token, inner white space kept as it is.
  const size_t begin = text.find(tokens.front());
  const size_t end = text.rfind(tokens.back()) + tokens.back().size();
  return std::string(text.substr(begin, end - begin));
}

// Lowers ASCII letters only. It is used for the exact image name match, while the substring search
// uses unicode_lower.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string hwnd_text(HWND h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace

// Lowers the trimmed title, class and image name, joined by spaces, and searches them for any of
// three words, or looks for an exact match of one of two image names. With no image, the image
// part is empty and can never match exactly.
std::optional<std::string> game_bar_violation_reason(std::string_view title, std::string_view window_class,
                                                     std::optional<std::string_view> image) {
  const std::string t = trim_unicode(title), c = trim_unicode(window_class), i = trim_unicode(image.value_or(""));
  const std::string haystack = unicode_lower(t + " " + c + " " + i);
  const std::string image_lower = ascii_lower(i);
  const bool image_match = image_lower == "gamebar.exe" || image_lower == "xboxgamebarwidgets.exe";
  if (haystack.find("gamebar") != std::string::npos || haystack.find("game bar") != std::string::npos ||
      haystack.find("xbox") != std::string::npos || image_match) {
    return std::string(kGameBarReason);
  }
  return std::nullopt;
}

// Checks in order: first the game bar, then the start menu and search words, which give the
// Windows key reason, and otherwise the left-window reason. For example, the class
// "Windows.UI.Core.CoreWindow" lowers to text holding "windows.ui".
std::string foreground_reason(std::string_view title, std::string_view window_class) {
  if (auto gb = game_bar_violation_reason(title, window_class, std::nullopt)) return *gb;
  const std::string text = unicode_lower(trim_unicode(title) + " " + trim_unicode(window_class));
  for (std::string_view word : {"start", "searchhost", "windows.ui"}) {
    if (text.find(word) != std::string::npos) return std::string(kWindowsKeyReason);
  }
  return std::string(kLeftWindowReason);
}

// Reads the output of a registry query. Only the first line whose first two fields are the value
// name and REG_BINARY is used, and the fields after those are joined as hex. The count is bytes /
// 16: 64 hex characters are 32 bytes, giving 2. An odd length, a non-hex character, a byte count
// that is not a multiple of 16, or no such line gives nullopt.
std::optional<std::uint64_t> virtual_desktop_count_of(std::string_view output) {
  for (const std::string& line : output_lines(decode_utf8_lossy(output))) {
    std::vector<std::string> fields = white_space_tokens(line);
    if (fields.size() < 2 || !equals_ignoring_ascii_case(fields[0], "VirtualDesktopIDs") ||
        !equals_ignoring_ascii_case(fields[1], "REG_BINARY")) {
      continue;
    }
    std::string hex;
    for (size_t i = 2; i < fields.size(); ++i) hex += fields[i];
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    for (char c : hex) {
      if (!is_hex_digit(c)) return std::nullopt;
    }
    const std::uint64_t bytes = hex.size() / 2;
    if (bytes % 16 != 0) return std::nullopt;
    return bytes / 16;
  }
  return std::nullopt;
}

DesktopLockdown::DesktopLockdown(Desktop desktop, WindowsTools tools)
    : desktop_(desktop),
      registry_(desktop.processes, tools),
      game_bar_(registry_),
      vm_(desktop.processes, tools),
      guard_(flags, desktop.hooks, desktop.input, desktop.clock),
      machine_(desktop, registry_, guard_) {}

DesktopLockdown::~DesktopLockdown() { stop_watchdog(); }

// Wakes any watchdog waiting on the signal so it sees the stop without finishing its 50 ms wait.
// It then polls every millisecond until no loop is running, which lets the destructor free members
// only after they stop.
void DesktopLockdown::stop_watchdog() {
  stop_watchdog_ = true;
  flags.watchdog_signal.notify_all();
  while (watchdogs_running_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void DesktopLockdown::start_keyboard_guard() { guard_.start(); }
std::optional<std::string> DesktopLockdown::security_block_reason() { return vm_.get_security_block_reason(); }

// Prefers the window's own native handle. Otherwise it uses main_standin_ when that is nonzero.
std::optional<HWND> DesktopLockdown::main_handle(const shell::Window& main) const {
  if (auto own = main.native_handle()) return *own;
  if (main_standin_ != 0) return main_standin_;
  return std::nullopt;
}

// Focuses through the shell and also through SetForegroundWindow. Both results are ignored.
void DesktopLockdown::focus_main(shell::Window& main) {
  (void)main.focus();
  if (auto h = main_handle(main)) (void)desktop_.windows.SetForegroundWindow(*h);
}

// ------------------------------------------------------------------ gate

std::optional<std::uint64_t> DesktopLockdown::virtual_desktop_count() {
  // A failed run or a nonzero exit gives an unknown count, and the gate does not block on that.
  auto run = registry_.query_output(kVirtualDesktopsKey, "VirtualDesktopIDs");
  if (!run || run->exit_code != 0) return std::nullopt;
  return virtual_desktop_count_of(run->stdout_text);
}

// Runs at most once per object: self_test_started_ is set here and not cleared, so a failed test
// is not tried again. The check after the exchange covers another thread that marked the test
// observed meanwhile. The check passes when the hook's event count rises within the wait.
void DesktopLockdown::keyboard_self_test() {
  if (flags.keyboard_self_test_observed.load()) return;
  if (self_test_started_.exchange(true)) return;
  if (flags.keyboard_self_test_observed.load()) return;
  const std::uint64_t before = guard_.hook_events();
  // F24 down, then F24 up, both tagged with self_test_probe_marker so the guard can tell the probe
  // from the student's keys.
  std::vector<INPUT> probe(2);
  for (int i = 0; i < 2; ++i) {
    probe[i].ki.wVk = static_cast<std::uint16_t>(VK_F24);
    probe[i].ki.dwFlags = i == 0 ? 0 : KEYEVENTF_KEYUP;
    probe[i].ki.dwExtraInfo = self_test_probe_marker;
  }
  const std::uint32_t sent = desktop_.input.SendInput(probe);
  // SendInput returns how many events it injected. Fewer than 2 ends the test without marking it
  // observed; only a warning is logged.
  if (sent < 2) {
    student_debug_log("synthetic_keyboard_guard.self_test_warning",
                      "Windows keyboard hook self-test could not send probe input sent=" + std::to_string(sent) +
                          " error=" + std::to_string(desktop_.input.GetLastError()));
    return;
  }
  bool observed = false;
  for (int i = 0; i < kWaitRounds; ++i) {
    if (guard_.hook_events() > before) {
      observed = true;
      break;
    }
    desktop_.clock.sleep_for(kWaitStep);
  }
  const std::string counts =
      "events=" + std::to_string(guard_.hook_events()) + " blocks=" + std::to_string(guard_.hook_blocks());
  if (observed) {
    flags.keyboard_self_test_observed = true;
    student_debug_log("synthetic_keyboard_guard.self_test_passed", counts);
    return;
  }
  // A failed self-test is only logged; the lockdown goes on.
  student_debug_log("synthetic_keyboard_guard.self_test_failed", counts);
  student_debug_log("synthetic_keyboard_guard.self_test_warning",
                    "Windows keyboard guard installed but did not receive its self-test event. Restart Penwright EDU "
                    "Student; if this repeats, Windows is preventing the lockdown hook.");
}

Status DesktopLockdown::apply_assignment_lockdown(shell::AppHandle& app, const records::Assignment* assignment) {
  // The assignment is copied so that the closure posted below does not depend on the caller's
  // pointer still being valid.
  std::optional<records::Assignment> owned;
  if (assignment) owned = *assignment;
  const bool required = assignment && assignment->policy.require_lockdown;
  // Without a required lockdown, the latches and the active flag are cleared and the machine is
  // restored right away. The posted environment step then does its own restore as well.
  if (!required) {
    flags.fullscreen_violation_latch = false;
    flags.foreground_violation_latch = false;
    flags.lockdown_active = false;
    machine_.restore_clipboard();
    game_bar_.restore_game_bar();
    machine_.restore_touchpad();
  } else {
    // Two or more desktops block the lockdown. An unknown count (nullopt) does not block it.
    if (auto count = virtual_desktop_count(); count && *count >= 2) {
      return error("Close extra Windows desktops before opening this lockdown assignment. Detected " +
                   std::to_string(*count) + " desktops.");
    }
    if (!flags.keyboard_hook_active.load()) start_keyboard_guard();
    bool active = false;
    for (int i = 0; i < kWaitRounds; ++i) {
      if (flags.keyboard_hook_active.load()) {
        active = true;
        break;
      }
      desktop_.clock.sleep_for(kWaitStep);
    }
    // The hook did not report active within about one second.
    if (!active) return error("Windows lockdown keyboard guard is unavailable. Restart Penwright EDU Student and try again.");
    keyboard_self_test();
    // The probe is our own key: it must never reach the page as the student's violation.
    guard_.discard_self_test_probe();
    // Until the environment has asked for fullscreen and focus, the window cannot be judged.
    fullscreen_armed_ = false;
    // -1 means fullscreen has not been asked for yet, so check_fullscreen cannot arm until
    // apply_assignment_environment stores the time.
    fullscreen_asked_at_ms_ = -1;
    foreground_armed_ = false;
    foreground_disarmed_at_ms_ = desktop_.clock.unix_ms();
    rearm_input_hold();
    flags.fullscreen_violation_latch = false;
    flags.foreground_violation_latch = false;
    // Set last, after the checks are disarmed, so a watchdog cycle that sees the lockdown active
    // finds them already disarmed.
    flags.lockdown_active = true;
  }
  // The closure keeps a reference to app, so app must outlive the posted closure.
  app.post_to_ui([this, &app, a = std::move(owned)] { (void)apply_assignment_environment(app, a ? &*a : nullptr); });
  return ok();
}

void DesktopLockdown::set_lockdown_suspended(bool on) {
  // Only a change from suspended to resumed disarms the foreground check and restarts its grace.
  // Suspending itself only sets the flag, which the checks read.
  if (!on && flags.lockdown_suspended.load()) {
    // The export dialog just closed: focus comes back to the window only a moment later.
    foreground_armed_ = false;
    foreground_disarmed_at_ms_ = desktop_.clock.unix_ms();
    rearm_input_hold();
  }
  flags.lockdown_suspended = on;
}

// ------------------------------------------------------------------ environment

Status DesktopLockdown::apply_assignment_environment(shell::AppHandle& app, const records::Assignment* assignment) {
  const bool lockdown = assignment && assignment->policy.require_lockdown;
  // Lockdown always implies fullscreen; otherwise the policy's own fullscreen flag decides.
  const bool fullscreen = lockdown || (assignment && assignment->policy.require_fullscreen);
  student_debug_log("assignment_environment.apply", "assignment_id=" + (assignment ? debug_quoted(assignment->id) : std::string("none")) +
                                                        " lockdown=" + flag(lockdown) + " fullscreen=" + flag(fullscreen));
  // The latches are cleared so that the new environment can report its first violation.
  flags.foreground_violation_latch = false;
  flags.fullscreen_violation_latch = false;
  flags.lockdown_active = lockdown;
  if (lockdown) {
    // Held modifier keys are released on both entry and exit.
    guard_.release_modifier_keys("lockdown_enter");
    machine_.snapshot_clipboard();
    machine_.clear_clipboard();
    game_bar_.disable_game_bar();
    machine_.capture_touchpad_gestures();
    machine_.capture_touchpad_status();
    machine_.hide_shell_windows();
  } else {
    guard_.release_modifier_keys("lockdown_exit");
    machine_.restore_clipboard();
    game_bar_.restore_game_bar();
    machine_.restore_touchpad();
    machine_.restore_shell_windows();
  }
  std::shared_ptr<shell::Window> main = app.window("main");
  // Without a main window, the machine state is still changed but the window steps are skipped,
  // and the result is still ok.
  if (!main) return ok();
  window_capture_affinity(*main);
  apply_hotkeys(*main, lockdown);
  set_raw_keyboard_hotkeys(*main, lockdown);
  (void)main->set_keep_above(lockdown);
  (void)main->set_fullscreen(fullscreen);
  if (lockdown) {
    fullscreen_armed_ = false;
    // Storing a time of 0 or more is what lets check_fullscreen arm. Its grace is counted from
    // here.
    fullscreen_asked_at_ms_ = desktop_.clock.unix_ms();
    foreground_armed_ = false;
    foreground_disarmed_at_ms_ = desktop_.clock.unix_ms();
    rearm_input_hold();
  }
  (void)main->set_input_lock(lockdown);
  if (lockdown) focus_main(*main);
  return ok();
}

// The exchange makes registering and unregistering each happen once per change of state. A
// registration that fails still counts as done, so unregistering later tries every hotkey.
// MOD_NOREPEAT keeps a held key from firing the hotkey again and again.
void DesktopLockdown::apply_hotkeys(shell::Window& main, bool lockdown) {
  auto h = main_handle(main);
  // With no handle, nothing is done and the registered flag is left as it is.
  if (!h) return;
  if (lockdown) {
    if (hotkeys_registered_.exchange(true)) return;
    for (const LockdownHotkey& k : kLockdownHotkeys) {
      const std::string detail = "label=" + std::string(k.label) + " id=" + std::to_string(k.id);
      if (desktop_.hotkeys.RegisterHotKey(*h, static_cast<int>(k.id), k.modifiers | MOD_NOREPEAT, k.vk)) {
        student_debug_log("lockdown_hotkey.registered", detail);
      } else {
        student_debug_log("lockdown_hotkey.register_failed",
                          detail + " error=" + std::to_string(desktop_.hotkeys.GetLastError()));
      }
    }
    return;
  }
  if (!hotkeys_registered_.exchange(false)) return;
  for (const LockdownHotkey& k : kLockdownHotkeys) {
    if (desktop_.hotkeys.UnregisterHotKey(*h, static_cast<int>(k.id))) continue;
    student_debug_log("lockdown_hotkey.unregister_failed", "label=" + std::string(k.label) + " id=" + std::to_string(k.id) +
                                                               " error=" + std::to_string(desktop_.hotkeys.GetLastError()));
  }
}

void DesktopLockdown::window_capture_affinity(shell::Window& main) {
  auto h = main_handle(main);
  if (!h) return;
  // Applied on every call so that reinforcement renews it. With WDA_MONITOR the window is shown
  // only on the monitor and is kept out of screen captures. Only the first outcome is logged.
  const bool done = desktop_.affinity.SetWindowDisplayAffinity(*h, WDA_MONITOR);
  if (capture_affinity_logged_.exchange(true)) return;
  if (done) {
    student_debug_log("window_capture_affinity.active", "hwnd=" + hwnd_text(*h));
  } else {
    student_debug_log("window_capture_affinity.failed",
                      "hwnd=" + hwnd_text(*h) + " error=" + std::to_string(desktop_.affinity.GetLastError()));
  }
}

void DesktopLockdown::set_raw_keyboard_hotkeys(shell::Window& main, bool active) {
  // A call that matches the current state does nothing.
  if (active == raw_sink_active_.load()) return;
  HWND target = 0;
  // Removal passes a null target, as RIDEV_REMOVE requires. RIDEV_INPUTSINK delivers keys even
  // when the window is not in the foreground.
  const DWORD dw_flags = active ? (RIDEV_NOHOTKEYS | RIDEV_INPUTSINK) : RIDEV_REMOVE;
  if (active) {
    auto h = main_handle(main);
    if (!h) return;
    target = *h;
  }
  if (desktop_.raw_input.RegisterRawKeyboardInput(target, dw_flags)) {
    // The state changes only when the call succeeds, so a failed call is tried again on the next
    // request.
    raw_sink_active_ = active;
    student_debug_log("lockdown_raw_keyboard_hotkeys.applied",
                      std::string("active=") + flag(active) + " flags=" + std::to_string(dw_flags));
  } else {
    student_debug_log("lockdown_raw_keyboard_hotkeys.failed", std::string("active=") + flag(active) +
                                                                  " error=" + std::to_string(desktop_.raw_input.GetLastError()));
  }
}

void DesktopLockdown::close_session_on_exit() {
  if (!flags.lockdown_active.load()) return;
  // The close callback may be unset, and then the close is logged as missing.
  std::optional<ExitClose> closed = close_active_assignment ? close_active_assignment() : std::nullopt;
  if (!closed) {
    student_debug_log("run_event.exit_assignment_close_missing", "lockdown_active=true");
    return;
  }
  if (closed->outcome) {
    student_debug_log("run_event.exit_assignment_close_recorded", "assignment_id=" + debug_quoted(closed->assignment_id));
  } else {
    student_debug_log("run_event.exit_assignment_close_failed",
                      "assignment_id=" + debug_quoted(closed->assignment_id) + " error=" + debug_quoted(closed->outcome.error()));
  }
}

void DesktopLockdown::restore_machine() {
  machine_.restore_clipboard();
  machine_.restore_touchpad();
  machine_.restore_shell_windows();
}

// ------------------------------------------------------------------ watchdog

void DesktopLockdown::dismiss_while_locked(std::string_view reason) {
  if (flags.lockdown_active.load()) guard_.dismiss_shell(reason);
}

void DesktopLockdown::post_reinforce(shell::AppHandle& app) {
  // A reinforcement still waiting for the UI thread serves every request made before it runs. The
  // watchdog asks every cycle while its ticks last, and a reinforcement (four tool runs, each a
  // child process) can take longer than a cycle: posting each request would queue a backlog that
  // keeps the window from answering the student for seconds after every blocked key.
  std::uint64_t none = 0;
  // Each request gets a new ticket, and the compare-exchange from 0 lets only one waiting post
  // hold the slot. For example, while ticket 7 waits, ticket 8 returns here. Once closure 7 starts
  // and clears the slot, ticket 9 posts again.
  const std::uint64_t ticket = ++reinforce_tickets_;
  if (!reinforce_waiting_.compare_exchange_strong(none, ticket)) return;
  // The mark goes when the closure starts, so that a request made while it runs is posted anew, or
  // when the closure is dropped unrun (the event loop gone).
  auto unmark = [this, ticket] {
    std::uint64_t mine = ticket;
    reinforce_waiting_.compare_exchange_strong(mine, 0);
  };
  // A shared_ptr made from nullptr with a deleter still calls the deleter when its last copy goes.
  // Dropping the closure unrun therefore clears the slot. After a run, this second unmark finds a
  // value that is no longer its ticket and changes nothing.
  std::shared_ptr<void> dropped(nullptr, [unmark](void*) { unmark(); });
  app.post_to_ui([this, &app, unmark, dropped = std::move(dropped)] {
    unmark();
    reinforce_lockdown_on_main(app);
  });
}

void DesktopLockdown::request_lockdown_reinforce(shell::AppHandle& app) {
  if (flags.lockdown_active.load() && !flags.lockdown_suspended.load()) post_reinforce(app);
}

void DesktopLockdown::reinforce_lockdown_on_main(shell::AppHandle& app) {
  // The flags are checked again on the UI thread, because the lockdown may have ended or been
  // suspended since the post.
  if (!flags.lockdown_active.load() || flags.lockdown_suspended.load()) return;
  machine_.hide_shell_windows();
  machine_.clear_clipboard();
  game_bar_.disable_game_bar();
  game_bar_.kill_game_bar_processes("lockdown_reinforce");
  std::shared_ptr<shell::Window> main = app.window("main");
  if (!main) return;
  if (auto h = main_handle(*main); h && *h != desktop_.windows.GetForegroundWindow()) {
    // Judged before the focus is taken back below: the watchdog may not have looked yet, and the
    // excursion would then go unreported.
    foreground_watchdog_tick(app);
    dismiss_while_locked("foreground_not_student");
  }
  (void)main->show();
  (void)main->set_keep_above(true);
  (void)main->set_fullscreen(true);
  (void)main->set_input_lock(true);
  focus_main(*main);
  window_capture_affinity(*main);
  set_raw_keyboard_hotkeys(*main, true);
}

// Waits up to 50 ms or until notified; an early or spurious wake does no harm. It returns true
// only when recapture_requests has moved since last_seen, and records the new value.
bool DesktopLockdown::watchdog_wait(std::uint64_t& last_seen) {
  {
    std::unique_lock g(flags.watchdog_mutex);
    flags.watchdog_signal.wait_for(g, std::chrono::milliseconds(50));
  }
  const std::uint64_t now = flags.recapture_requests.load();
  if (now == last_seen) return false;
  last_seen = now;
  return true;
}

// A null app returns before the running count is raised. Requests made before the start are
// counted as already seen.
void DesktopLockdown::lockdown_watchdog(shell::AppHandle* app, std::uint64_t recapture_at_start) {
  if (!app) return;
  watchdogs_running_.fetch_add(1);
  std::uint64_t last_seen = recapture_at_start;
  while (!stop_watchdog_.load()) {
    const bool changed = watchdog_wait(last_seen);
    // Checked again after the wait, so a stop during the wait skips the cycle.
    if (stop_watchdog_.load()) break;
    watchdog_cycle(*app, changed, last_seen);
  }
  watchdogs_running_.fetch_sub(1);
}

void DesktopLockdown::watchdog_cycle(shell::AppHandle& app, bool changed, std::uint64_t last_seen) {
  // One blocked key is taken per cycle. A request, a blocked key or a dismiss tick each lead to a
  // reinforcement only while locked and not suspended.
  std::optional<BlockedKeyEvent> blocked = guard_.take_blocked_key_event();
  if (changed || blocked) {
    if (!flags.lockdown_suspended.load()) dismiss_while_locked("recapture_requested");
    if (blocked) {
      student_debug_log("synthetic_keyboard_guard.blocked", "vk=" + std::to_string(blocked->vk) +
                                                                " flags=" + std::to_string(blocked->flags) +
                                                                " reason=" + blocked->reason);
      if (flags.lockdown_active.load()) emit_lockdown_violation(app, "lockdown-violation", blocked->reason);
    }
    if (changed) student_debug_log("lockdown_watchdog.recapture_requested", "requests=" + std::to_string(last_seen));
    if (flags.lockdown_active.load() && !flags.lockdown_suspended.load()) post_reinforce(app);
  }
  std::uint64_t ticks = flags.dismiss_ticks.load();
  bool took = false;
  // Takes one tick per cycle. A failed compare_exchange_weak reloads ticks, and the loop ends at
  // zero. The 10 ticks set by check_fullscreen give about ten cycles of dismissal, roughly half a
  // second at 50 ms each.
  while (ticks > 0) {
    if (flags.dismiss_ticks.compare_exchange_weak(ticks, ticks - 1)) {
      took = true;
      break;
    }
  }
  if (took && !flags.lockdown_suspended.load()) {
    dismiss_while_locked("dismiss_tick");
    if (flags.lockdown_active.load() && !flags.lockdown_suspended.load()) post_reinforce(app);
  }
  // The foreground and fullscreen checks run on every cycle, whether or not anything was
  // requested.
  foreground_watchdog_tick(app);
  check_fullscreen(app);
}

// ------------------------------------------------------------------ violation checks

void DesktopLockdown::emit_lockdown_violation(shell::AppHandle& app, std::string_view state, std::string_view reason) {
  student_debug_log("lockdown_violation.detected", "state=" + std::string(state) + " reason=" + std::string(reason));
  // The payload is an object such as {"state":"fullscreen-exited","reason":"..."}.
  json::Writer w;
  w.begin_object();
  w.key("state");
  w.string(state);
  w.key("reason");
  w.string(reason);
  w.end_object();
  (void)app.emit("lockdown_violation", w.take());
}

std::optional<ForegroundFinding> DesktopLockdown::scan_for_game_bar() {
  for (HWND w : desktop_.windows.EnumWindows()) {
    if (!desktop_.windows.IsWindowVisible(w)) continue;
    std::string title = desktop_.windows.GetWindowTextW(w);
    std::string cls = desktop_.windows.GetClassNameW(w);
    std::optional<std::string> image;
    std::string path = desktop_.windows.GetWindowProcessImageName(w);
    // The image is the file name after the last slash or backslash of the process path. An empty
    // path gives no image.
    if (!path.empty()) image = path.substr(path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/") + 1);
    if (auto reason = game_bar_violation_reason(title, cls, image)) {
      return ForegroundFinding{*reason, std::move(title), std::move(cls), std::move(image)};
    }
  }
  return std::nullopt;
}

// An unknown or held input resets the timer. The first missing observation starts the timer, and a
// report comes only once the hold has been missing for kCheckGrace. The report carries how long
// the hold has been missing.
std::optional<std::int64_t> DesktopLockdown::input_hold_missing_ms(const shell::Window& main, std::int64_t now_ms) {
  const std::optional<bool> held = main.is_input_held();
  if (!held || *held) {
    hold_missing_since_ms_ = -1;
    return std::nullopt;
  }
  // A hold taken within the grace is no excursion: right after the lockdown starts the window
  // manager's own switcher may hold the keyboard for a moment.
  const std::int64_t since = hold_missing_since_ms_.load();
  if (since < 0) {
    hold_missing_since_ms_ = now_ms;
    return std::nullopt;
  }
  if (now_ms - since < kCheckGrace.count()) return std::nullopt;
  return now_ms - since;
}

void DesktopLockdown::report_lost_foreground(shell::AppHandle& app, const std::string& reason,
                                             std::string_view log_event, const std::string& log_detail) {
  // Only the first report until the latch is cleared gets through. The latch is cleared by
  // apply_assignment_environment or when the lockdown is no longer active. request_recapture at
  // the end wakes the watchdog.
  if (flags.foreground_violation_latch.exchange(true)) return;
  student_debug_log(log_event, log_detail);
  dismiss_while_locked("foreground_violation");
  game_bar_.kill_game_bar_processes("foreground_violation");
  emit_lockdown_violation(app, "foreground-lost", reason);
  flags.request_recapture();
}

void DesktopLockdown::foreground_watchdog_tick(shell::AppHandle& app) {
  // When not locked, the latch, the scan time and the hold timer are reset, so the next lockdown
  // starts fresh.
  if (!flags.lockdown_active.load()) {
    flags.foreground_violation_latch = false;
    last_game_bar_scan_ms_ = 0;
    rearm_input_hold();
    return;
  }
  if (flags.lockdown_suspended.load()) return;
  if (flags.foreground_violation_latch.load()) return;
  std::shared_ptr<shell::Window> main = app.window("main");
  if (!main) return;
  const std::int64_t clock_ms = desktop_.clock.unix_ms();
  if (auto missing = input_hold_missing_ms(*main, clock_ms)) {
    // Another program holds the keyboard or pointer: the window manager's shortcuts leave the window.
    const std::string reason(kLeftWindowReason);
    report_lost_foreground(app, reason, "lockdown_input_hold.violation",
                           "reason=" + reason + " missing_ms=" + std::to_string(*missing));
    return;
  }
  std::optional<HWND> own = main_handle(*main);
  const HWND foreground = desktop_.windows.GetForegroundWindow();
  // Judging starts either once the window has the focus it was given or once kCheckGrace has
  // passed since it was disarmed.
  if (!foreground_armed_.load()) {
    // Judged only once the window had the focus it was given, or the grace ran out.
    if ((own && foreground == *own) || clock_ms - foreground_disarmed_at_ms_.load() >= kCheckGrace.count()) {
      foreground_armed_ = true;
    } else {
      return;
    }
  }
  std::optional<ForegroundFinding> finding;
  // A foreign window in the foreground is judged by its title and class. When the window is ours,
  // or there is no foreground or no handle, the game bar scan runs instead, because the game bar
  // can show over the window.
  if (own && foreground != 0 && foreground != *own) {
    std::string title = desktop_.windows.GetWindowTextW(foreground);
    std::string cls = desktop_.windows.GetClassNameW(foreground);
    finding = ForegroundFinding{foreground_reason(title, cls), std::move(title), std::move(cls), std::nullopt};
  } else {
    // A negative clock counts as 0, and a last scan time ahead of now gives 0 elapsed. For
    // example, with the last scan at 1000, a scan happens at 1250 but not at 1200. The
    // compare-exchange lets only one caller scan, because the watchdog and reinforcement both
    // reach this code.
    const std::uint64_t now = clock_ms < 0 ? 0 : static_cast<std::uint64_t>(clock_ms);
    std::uint64_t last = last_game_bar_scan_ms_.load();
    const std::uint64_t elapsed = now > last ? now - last : 0;
    if (elapsed < kGameBarScanSpacingMs) return;
    if (!last_game_bar_scan_ms_.compare_exchange_strong(last, now)) return;
    finding = scan_for_game_bar();
    if (!finding) return;
  }
  report_lost_foreground(app, finding->reason, "lockdown_foreground.violation",
                         "reason=" + finding->reason + " title=" + debug_quoted(finding->title) +
                             " class=" + debug_quoted(finding->window_class) + " process=" +
                             (finding->process ? "Some(" + debug_quoted(*finding->process) + ")" : "None"));
}

// Unknown fullscreen state is never a violation. While asked is -1, the check never arms, even if
// the window reports fullscreen.
void DesktopLockdown::check_fullscreen(shell::AppHandle& app) {
  if (!flags.lockdown_active.load()) {
    flags.fullscreen_violation_latch = false;
    return;
  }
  std::shared_ptr<shell::Window> main = app.window("main");
  if (!main) return;
  const std::optional<bool> fullscreen = main->is_fullscreen();
  if (!fullscreen_armed_.load()) {
    // The window is judged once it reported the fullscreen it was asked for, or the grace ran out.
    const std::int64_t asked = fullscreen_asked_at_ms_.load();
    if (fullscreen && *fullscreen) {
      if (asked >= 0) fullscreen_armed_ = true;
      return;
    }
    if (asked < 0 || desktop_.clock.unix_ms() - asked < kCheckGrace.count()) return;
    fullscreen_armed_ = true;
  }
  if (!fullscreen || *fullscreen) return;
  if (flags.fullscreen_violation_latch.exchange(true)) return;
  emit_lockdown_violation(app, "fullscreen-exited", kLeftFullscreenReason);
  // After emitting, asks for a recapture, sets ten dismiss ticks and wakes the watchdog so it acts
  // without waiting out its 50 ms.
  if (flags.lockdown_active.load()) {
    flags.recapture_requests.fetch_add(1);
    flags.dismiss_ticks.store(10);
    flags.watchdog_signal.notify_all();
  }
}

// Builds a lockdown driven by this machine's real Win32 desktop and the given tools.
std::shared_ptr<DesktopLockdown> make_desktop_lockdown(platform::win32::WindowsTools tools) {
  return std::make_shared<DesktopLockdown>(platform::win32::this_machine(), std::move(tools));
}

}  // namespace pw::lockdown
