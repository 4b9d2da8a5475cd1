/*
 * Saves and puts back what the lockdown changes on the machine: clipboard text, touchpad gesture
 * registry values and on/off status, and the shell's windows and cursor bounds.
 * snapshot_clipboard, capture_touchpad_gestures and capture_touchpad_status each return early when
 * their state is already captured, so the first snapshot is the one restored. The restores take
 * the saved state out under its lock and then act on their copy. Turning the touchpad on or off
 * goes through the keyboard guard's toggle chord. Registry and clipboard failures are logged and
 * the remaining steps still run.
 */
#include "lockdown/machine_state.h"

#include "base/debug_log.h"

namespace pw::lockdown {

using namespace platform::win32;

namespace {

// The cursor is clipped this many pixels inside each edge of the virtual screen.
constexpr std::int32_t kCursorMargin = 32;

std::string name_error(std::string_view name, const std::string& error_text) {
  return "name=" + std::string(name) + " error=" + error_text;
}

}  // namespace

// --- Clipboard ---

void MachineState::snapshot_clipboard() {
  {
    std::lock_guard g(clipboard_lock_);
    // Only the first snapshot counts, so a restore puts back what was there before the first
    // capture.
    if (clipboard_.state != ClipboardSnapshot::State::NotTaken) return;
    // Starts as NoText, so if the clipboard cannot be opened or holds no text, the restore empties
    // it.
    clipboard_ = ClipboardSnapshot{ClipboardSnapshot::State::NoText, {}};
    if (desktop_.clipboard.OpenClipboard()) {
      if (auto text = desktop_.clipboard.GetClipboardText()) clipboard_ = {ClipboardSnapshot::State::Text, *text};
      desktop_.clipboard.CloseClipboard();
    }
  }
  student_debug_log("lockdown_clipboard.snapshot", "");
}

void MachineState::clear_clipboard() {
  if (!desktop_.clipboard.OpenClipboard()) {
    student_debug_log("lockdown_clipboard.clear_failed", "open_clipboard");
    return;
  }
  const bool emptied = desktop_.clipboard.EmptyClipboard();
  // Closed whether or not emptying worked, so a failed empty never leaves the clipboard open.
  desktop_.clipboard.CloseClipboard();
  if (!emptied) student_debug_log("lockdown_clipboard.clear_failed", "empty_clipboard");
}

void MachineState::restore_clipboard() {
  ClipboardSnapshot saved;
  {
    std::lock_guard g(clipboard_lock_);
    // Takes the snapshot out under the lock, so the clipboard calls below run without holding
    // clipboard_lock_.
    std::swap(saved, clipboard_);
  }
  switch (saved.state) {
    case ClipboardSnapshot::State::NotTaken: return;
    case ClipboardSnapshot::State::NoText:
      clear_clipboard();
      student_debug_log("lockdown_clipboard.restored_empty", "");
      return;
    case ClipboardSnapshot::State::Text: break;
  }
  if (!desktop_.clipboard.OpenClipboard()) {
    student_debug_log("lockdown_clipboard.restore_failed", "");
    return;
  }
  // With &&, the text is set only after emptying succeeds; the clipboard is closed either way.
  const bool put = desktop_.clipboard.EmptyClipboard() && desktop_.clipboard.SetClipboardText(saved.text);
  desktop_.clipboard.CloseClipboard();
  student_debug_log(put ? "lockdown_clipboard.restored" : "lockdown_clipboard.restore_failed", "");
}

ClipboardSnapshot MachineState::clipboard_snapshot() const {
  std::lock_guard g(clipboard_lock_);
  return clipboard_;
}

// --- Touchpad ---

void MachineState::capture_touchpad_gestures() {
  std::lock_guard g(gestures_lock_);
  if (gestures_) return;
  std::vector<RegistrySnapshot> saved;
  // Every value is read before any is written, so no snapshot can hold a 0 that this function
  // wrote itself.
  for (const RegistryValueName& v : kTouchpadGestureValues) {
    Result<DwordQuery> q = registry_.query_dword(v.key, v.name);
    if (!q) student_debug_log("lockdown_touchpad.snapshot_failed", name_error(v.name, q.error()));
    saved.push_back(snapshot_of(v, q));
  }
  for (const RegistrySnapshot& s : saved) {
    // A value that could not be read has nothing sound to go back to, so it is left as it is.
    if (s.prior == RegistrySnapshot::Prior::Unknown) continue;
    // Each value with a usable prior is set to 0; a failed write is logged and the loop goes on.
    if (Status st = registry_.reg_add_dword(s.key, s.name, 0); !st) {
      student_debug_log("lockdown_touchpad.disable_failed", name_error(s.name, st.error()));
    }
  }
  // Broadcast after all the writes, so listeners reread the new values.
  notify_touchpad_settings("disable");
  // Stored only after the values are disabled; the lock is held throughout.
  gestures_ = std::move(saved);
}

void MachineState::capture_touchpad_status() {
  std::lock_guard g(touchpad_lock_);
  if (touchpad_ != TouchpadState::NotCaptured) return;
  auto status = registry_.reg_query_dword(kTouchpadStatusValue.key, kTouchpadStatusValue.name);
  // Three checks in turn: the query succeeded, it produced a value, and that value is nonzero. A
  // nonzero value records WasOn, and the chord turns the touchpad off. If the chord fails, WasOn
  // still stays, so the restore will try to toggle back.
  if (status && *status && **status != 0) {
    touchpad_ = TouchpadState::WasOn;
    if (Status st = guard_.send_touchpad_toggle("lockdown_touchpad.disable"); !st) {
      student_debug_log("lockdown_touchpad.toggle_disable_failed", st.error());
    }
    return;
  }
  // A zero value means the touchpad was already off, so nothing is toggled now or at restore.
  if (status && *status) {
    touchpad_ = TouchpadState::WasOff;
    return;
  }
  if (!status) student_debug_log("lockdown_touchpad.status_failed", status.error());
  // After an error or an empty value, the state is Unavailable, so the restore sends no chord and
  // only the gesture values keep the touchpad disabled.
  touchpad_ = TouchpadState::Unavailable;
  student_debug_log("lockdown_touchpad.status_unavailable",
                    "Precision Touchpad status key unavailable; keeping gesture registry fallback active");
}

void MachineState::restore_touchpad() {
  std::optional<std::vector<RegistrySnapshot>> saved;
  {
    std::lock_guard g(gestures_lock_);
    // Leaves gestures_ empty, so a later capture snapshots afresh.
    saved.swap(gestures_);
  }
  if (saved) {
    for (const RegistrySnapshot& s : *saved) {
      Status st;
      // Prior::Value gets its old DWORD back and Prior::Absent is deleted again; any other prior,
      // such as Unknown, makes no registry call.
      if (s.prior == RegistrySnapshot::Prior::Value) st = registry_.reg_add_dword(s.key, s.name, *s.previous);
      else if (s.prior == RegistrySnapshot::Prior::Absent) st = registry_.reg_delete_value(s.key, s.name);
      if (!st) {
        student_debug_log("lockdown_touchpad.restore_failed",
                          "key=" + std::string(s.key) + " name=" + std::string(s.name) + " error=" + st.error());
      }
    }
    // Broadcast only when a gesture snapshot was restored.
    notify_touchpad_settings("restore");
  }
  TouchpadState was;
  {
    std::lock_guard g(touchpad_lock_);
    was = touchpad_;
    // Reset in every case, so the next capture reads the status again.
    touchpad_ = TouchpadState::NotCaptured;
  }
  if (was != TouchpadState::WasOn) return;
  auto status = registry_.reg_query_dword(kTouchpadStatusValue.key, kTouchpadStatusValue.name);
  // If the touchpad is already on, the chord is skipped, since a second toggle would turn it off.
  if (status && *status && **status != 0) return;
  if (Status st = guard_.send_touchpad_toggle("lockdown_touchpad.restore"); !st) {
    student_debug_log("lockdown_touchpad.toggle_restore_failed", st.error());
  }
}

void MachineState::notify_touchpad_settings(std::string_view reason) {
  // Broadcasts WM_SETTINGCHANGE for the PrecisionTouchPad section with a 100 ms time-out; on
  // failure it logs the reason and the Win32 error.
  if (desktop_.broadcast.SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, "PrecisionTouchPad", 100)) return;
  student_debug_log("lockdown_touchpad.notify_failed",
                    "reason=" + std::string(reason) + " error=" + std::to_string(desktop_.broadcast.GetLastError()));
}

std::optional<std::vector<RegistrySnapshot>> MachineState::touchpad_snapshot() const {
  std::lock_guard g(gestures_lock_);
  return gestures_;
}

TouchpadState MachineState::touchpad_state() const {
  std::lock_guard g(touchpad_lock_);
  return touchpad_;
}

// --- Shell windows and cursor ---

void MachineState::hide_shell_windows() {
  set_shell_windows_visible(false);
  const int x = desktop_.cursor.GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int y = desktop_.cursor.GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int w = desktop_.cursor.GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int h = desktop_.cursor.GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // Example: a 1920×1080 virtual screen at (0,0) is clipped to (32,32)–(1888,1048). A side shorter
  // than 65 pixels leaves no room, so no clip is set.
  if (w < 2 * kCursorMargin + 1 || h < 2 * kCursorMargin + 1) return;
  (void)desktop_.cursor.ClipCursor(RECT{x + kCursorMargin, y + kCursorMargin, x + w - kCursorMargin, y + h - kCursorMargin});
}

void MachineState::restore_shell_windows() {
  (void)desktop_.cursor.ClipCursor(std::nullopt);
  set_shell_windows_visible(true);
}

void MachineState::set_shell_windows_visible(bool show) {
  const int command = show ? SW_SHOW : SW_HIDE;
  // The tray is a single window found by class; each other class may have several windows, and
  // every one is shown or hidden.
  if (HWND tray = desktop_.windows.FindWindowW(std::string(kShellTrayClass), ""); tray != 0) {
    (void)desktop_.windows.ShowWindow(tray, command);
  }
  for (std::string_view c : kShellWindowClasses) show_windows_of_class(c, command);
}

void MachineState::show_windows_of_class(std::string_view window_class, int command) {
  const std::string cls(window_class);
  // Each search starts after the previous match, stepping through every window of the class until
  // the search returns 0.
  for (HWND w = desktop_.windows.FindWindowExW(0, cls, ""); w != 0; w = desktop_.windows.FindWindowExW(w, cls, "")) {
    (void)desktop_.windows.ShowWindow(w, command);
  }
}

}  // namespace pw::lockdown
