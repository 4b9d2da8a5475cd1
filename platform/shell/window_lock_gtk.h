// Holding the student in a GTK window on X11: a seat grab so window-manager shortcuts reach the
// window's key handler, a watch on the window manager's active window, undoing of window-state
// changes, and the clipboard and the PRIMARY selection emptied while locked and given back
// afterwards. UI thread only, except fullscreen() and input_held(). Under Wayland nothing of this
// is possible; the lock says so once and does nothing.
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
  // From any thread: true while the grab is held, false once the display refused it (another
  // program holds the keyboard or pointer) until it is taken; none while it has not been tried
  // yet (the window is still being mapped) or where there is no grab to take (not X11).
  std::optional<bool> input_held() const;
  // As the window's state events last said; none before the first one. Any thread.
  std::optional<bool> fullscreen() const;

  // Signal handlers (public for the C callbacks).
  gboolean on_key(GdkEventKey* event);
  void on_window_state(GdkEventWindowState* event);
  void on_grab_broken();
  void on_map();
  void on_active_window_changed();
  void on_owner_change(GtkClipboard* clipboard, GdkEventOwnerChange* event);
  void on_snapshot_answer(GtkClipboard* clipboard, unsigned request, int format, std::optional<std::string> text);
  void on_snapshot_bound(GtkClipboard* clipboard, unsigned request);
  gboolean on_retry();
  void forget_window();

 private:
  bool x11() const;
  void try_grab();
  void schedule_retry();
  void release_grab();
  void note_grab_failed(GdkGrabStatus status);
  void note_grab_taken();
  void watch_active_window(bool on);

  // One selection (CLIPBOARD or PRIMARY) while locked: the text found when the lock began (none:
  // it held no text, or its owner did not answer in time), once the answer came or the time for it
  // passed.
  enum class Snapshot { NotTaken, Pending, Taken };
  // The text formats asked for, in order of preference: UTF-8, then Latin-1 (STRING).
  static constexpr int kSnapshotFormats = 2;
  struct Selection {
    Selection(GdkAtom a, bool keeps) : atom(a), keeps_own_claims(keeps) {}
    GdkAtom atom;
    // Claims made inside this program are left alone: for PRIMARY that is the page's own text
    // selection, which WebKit collapses when it loses the selection.
    bool keeps_own_claims;
    Snapshot snapshot = Snapshot::NotTaken;
    std::optional<std::string> saved_text;
    // The answers for each format so far (none: no text in it), and which formats have answered.
    std::optional<std::string> answers[kSnapshotFormats];
    unsigned answered = 0;
    // Names the snapshot request being waited for: an answer to an older one is dropped.
    unsigned request = 0;
    guint bound_source = 0;
  };
  Selection* selection_of(GtkClipboard* clipboard);
  void snapshot_and_empty_selections();
  void ask_for_snapshot(Selection& s);
  void finish_snapshot(Selection& s, std::optional<std::string> text);
  void empty_selection(Selection& s);
  bool holds_own_empty_text(Selection& s);
  void restore_selection(Selection& s);

  GtkWindow* window_;
  const bool on_x11_;
  std::shared_ptr<InputLockListener> listener_;
  bool locked_ = false;
  std::atomic<bool> grabbed_{false};
  std::atomic<bool> refused_{false};  // the last grab attempt failed
  bool announced_ = false;  // the "locked" line for this lock was written
  // Failed attempts since the grab was last held; the first one is logged, the rest are not.
  unsigned failed_attempts_ = 0;
  guint retry_source_ = 0;
  bool watching_ = false;
  std::atomic<int> fullscreen_{-1};  // -1 unknown, 0 no, 1 yes
  bool iconified_ = false;
  // The last key seen, so WebKit's re-sent copy of an unhandled key is not counted twice.
  guint32 last_key_time_ = 0;
  guint16 last_key_code_ = 0;
  GdkEventType last_key_type_ = GDK_NOTHING;
  gboolean last_verdict_ = FALSE;
  Selection selections_[2] = {{GDK_SELECTION_CLIPBOARD, false}, {GDK_SELECTION_PRIMARY, true}};
  // Each asynchronous selection answer checks this token, so answers that arrive after the window
  // is gone are dropped.
  std::shared_ptr<WindowLockGtk*> self_;
  // Owns the empty text the lock puts into a selection, so that text is told apart from any other.
  GObject* empty_text_owner_;
};

}  // namespace pw::shell
