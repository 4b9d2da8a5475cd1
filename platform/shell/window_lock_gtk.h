// Holding the student in a GTK window on X11: a seat grab so window-manager shortcuts reach the
// window's key handler, a watch on the window manager's active window, undoing of window-state
// changes, and the clipboard emptied while locked and given back afterwards. UI thread only, except
// fullscreen(). Under Wayland nothing of this is possible; the lock says so once and does nothing.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/input_lock.h"

namespace pw::shell {

class WindowLockGtk {
 public:
  explicit WindowLockGtk(GtkWindow* window);
  ~WindowLockGtk();
  WindowLockGtk(const WindowLockGtk&) = delete;
  WindowLockGtk& operator=(const WindowLockGtk&) = delete;

  void set_listener(std::shared_ptr<InputLockListener> listener) { listener_ = std::move(listener); }
  void set_locked(bool on);
  bool locked() const { return locked_; }
  // Whether the grab is held right now.
  bool grabbed() const { return grabbed_; }
  // As the window's state events last said; none before the first one. Any thread.
  std::optional<bool> fullscreen() const;

  // Signal handlers (public for the C callbacks).
  gboolean on_key(GdkEventKey* event);
  void on_window_state(GdkEventWindowState* event);
  void on_grab_broken();
  void on_map();
  void on_active_window_changed();
  void on_clipboard_owner_change();
  void on_snapshot_text(const gchar* text);
  void on_clipboard_check(const gchar* text);
  gboolean on_retry();
  void forget_window();

 private:
  bool x11() const;
  void try_grab();
  void schedule_retry();
  void release_grab();
  void watch_active_window(bool on);
  void empty_clipboard();
  void restore_clipboard();

  GtkWindow* window_;
  std::shared_ptr<InputLockListener> listener_;
  bool locked_ = false;
  bool grabbed_ = false;
  bool announced_ = false;  // the "locked" line for this lock was written
  guint retry_source_ = 0;
  bool watching_ = false;
  std::atomic<int> fullscreen_{-1};  // -1 unknown, 0 no, 1 yes
  bool iconified_ = false;
  // The last key seen, so WebKit's re-sent copy of an unhandled key is not counted twice.
  guint32 last_key_time_ = 0;
  guint16 last_key_code_ = 0;
  GdkEventType last_key_type_ = GDK_NOTHING;
  gboolean last_verdict_ = FALSE;
  // Clipboard: the text found when the lock began (none: it held no text), once the answer came.
  enum class Snapshot { NotTaken, Pending, Taken };
  Snapshot snapshot_ = Snapshot::NotTaken;
  std::optional<std::string> saved_text_;
  // Each asynchronous clipboard answer checks this token, so answers that arrive after the window
  // is gone or the lock changed are dropped.
  std::shared_ptr<WindowLockGtk*> self_;
};

}  // namespace pw::shell
