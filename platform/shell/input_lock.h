// What a window that holds the student in it reports while it does: the keys it caught before the
// page and whether another program took the focus. Free of GTK.
#pragma once

#include <cstdint>
#include <string>

namespace pw::shell {

// One key press or release caught by the window's own key handler.
struct LockedKey {
  std::uint32_t keysym = 0;  // the X keysym of the key, as the keyboard layout gives it
  bool release = false;
  bool synthetic = false;  // sent by a program (the X test extension), not typed
};

class InputLockListener {
 public:
  virtual ~InputLockListener() = default;
  // True keeps the key from the page. Called on the UI thread, once per key event.
  virtual bool on_key(const LockedKey& key) = 0;
  // Another window became the active one (title and class as the window manager knows them).
  virtual void on_foreign_focus(const std::string& title, const std::string& window_class) = 0;
  // This window is the active one again.
  virtual void on_own_focus() = 0;
};

}  // namespace pw::shell
