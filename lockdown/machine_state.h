// The machine settings a lockdown changes besides the Game Bar: the clipboard text, the touchpad
// (its gestures and its own on/off state) and the taskbar and task-switcher windows with the
// cursor clip. What the first entry of a lockdown period found is held in memory and put back when
// the period ends.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lockdown/game_bar.h"
#include "lockdown/keyboard_guard.h"
#include "lockdown/registry_tool.h"
#include "platform/windows/win32.h"

namespace pw::lockdown {

inline constexpr std::string_view kTouchpadGestureKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad";
inline constexpr RegistryValueName kTouchpadGestureValues[] = {
    {kTouchpadGestureKey, "ThreeFingerSlideEnabled"},
    {kTouchpadGestureKey, "FourFingerSlideEnabled"},
};
inline constexpr RegistryValueName kTouchpadStatusValue = {
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad\\Status", "Enabled"};

inline constexpr std::string_view kShellTrayClass = "Shell_TrayWnd";
// Every top-level window of these classes is shown or hidden (of the tray only the first).
inline constexpr std::string_view kShellWindowClasses[] = {"Shell_SecondaryTrayWnd", "MultitaskingViewFrame",
                                                           "TaskSwitcherWnd", "XamlExplorerHostIslandWindow"};

struct ClipboardSnapshot {
  enum class State { NotTaken, NoText, Text };
  State state = State::NotTaken;
  std::string text;
  bool operator==(const ClipboardSnapshot&) const = default;
};

enum class TouchpadState { NotCaptured, WasOff, WasOn, Unavailable };

class MachineState {
 public:
  MachineState(platform::win32::Desktop desktop, RegistryTool& registry, KeyboardGuard& guard)
      : desktop_(desktop), registry_(registry), guard_(guard) {}

  void snapshot_clipboard();
  void clear_clipboard();
  void restore_clipboard();

  void capture_touchpad_gestures();
  void capture_touchpad_status();
  void restore_touchpad();
  void notify_touchpad_settings(std::string_view reason);

  void hide_shell_windows();
  void restore_shell_windows();
  void set_shell_windows_visible(bool show);
  void show_windows_of_class(std::string_view window_class, int command);

  ClipboardSnapshot clipboard_snapshot() const;
  std::optional<std::vector<RegistrySnapshot>> touchpad_snapshot() const;
  TouchpadState touchpad_state() const;

 private:
  platform::win32::Desktop desktop_;
  RegistryTool& registry_;
  KeyboardGuard& guard_;

  mutable std::mutex clipboard_lock_;
  ClipboardSnapshot clipboard_;
  mutable std::mutex gestures_lock_;
  std::optional<std::vector<RegistrySnapshot>> gestures_;
  mutable std::mutex touchpad_lock_;
  TouchpadState touchpad_ = TouchpadState::NotCaptured;
};

}  // namespace pw::lockdown
