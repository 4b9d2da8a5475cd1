#include "platform/shell/window_lock_gtk.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstring>

#include "base/debug_log.h"

namespace pw::shell {

namespace {

constexpr guint kGrabRetryMs = 100;
// How long the lock waits for a selection's owner to hand over the text it gives back at the end.
// The selection is emptied at once whatever the owner does; an owner that answers later (or never:
// GTK waits 30 s per text format) only loses its text.
constexpr guint kSnapshotBoundMs = 500;

const char* grab_status_text(GdkGrabStatus status) {
  switch (status) {
    case GDK_GRAB_SUCCESS: return "success";
    case GDK_GRAB_ALREADY_GRABBED: return "already_grabbed";
    case GDK_GRAB_INVALID_TIME: return "invalid_time";
    case GDK_GRAB_NOT_VIEWABLE: return "not_viewable";
    case GDK_GRAB_FROZEN: return "frozen";
    case GDK_GRAB_FAILED: return "failed";
  }
  return "unknown";
}

using Token = std::weak_ptr<WindowLockGtk*>;

gboolean key_cb(GtkWidget*, GdkEventKey* event, gpointer data) {
  return static_cast<WindowLockGtk*>(data)->on_key(event);
}
gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<WindowLockGtk*>(data)->on_window_state(event);
  return FALSE;
}
gboolean grab_broken_cb(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowLockGtk*>(data)->on_grab_broken();
  return FALSE;
}
void map_cb(GtkWidget*, gpointer data) { static_cast<WindowLockGtk*>(data)->on_map(); }
void destroy_cb(GtkWidget*, gpointer data) { static_cast<WindowLockGtk*>(data)->forget_window(); }
void owner_change_cb(GtkClipboard* clipboard, GdkEvent* event, gpointer data) {
  static_cast<WindowLockGtk*>(data)->on_owner_change(clipboard, &event->owner_change);
}
gboolean retry_cb(gpointer data) { return static_cast<WindowLockGtk*>(data)->on_retry(); }

// The targets of the snapshot's text formats, in the lock's order of preference.
const char* const kSnapshotTargets[] = {"UTF8_STRING", "STRING"};

// One snapshot request of one selection, for the answer in one format and for the end of the wait.
struct SnapshotAsk {
  Token token;
  GdkAtom atom;
  unsigned request;
  int format = 0;
};

void snapshot_contents_cb(GtkClipboard* clipboard, GtkSelectionData* data, gpointer p) {
  auto* ask = static_cast<SnapshotAsk*>(p);
  if (auto self = ask->token.lock()) {
    guchar* text = data ? gtk_selection_data_get_text(data) : nullptr;
    (*self)->on_snapshot_answer(clipboard, ask->request, ask->format,
                                text ? std::optional<std::string>(reinterpret_cast<const char*>(text)) : std::nullopt);
    g_free(text);
  }
  delete ask;
}
gboolean snapshot_bound_cb(gpointer data) {
  auto* ask = static_cast<SnapshotAsk*>(data);
  if (auto self = ask->token.lock()) (*self)->on_snapshot_bound(gtk_clipboard_get(ask->atom), ask->request);
  return G_SOURCE_REMOVE;
}

void empty_text_cb(GtkClipboard*, GtkSelectionData* data, guint, gpointer) { gtk_selection_data_set_text(data, "", 0); }
void empty_text_cleared_cb(GtkClipboard*, gpointer) {}

const char* selection_name(GdkAtom atom) { return atom == GDK_SELECTION_PRIMARY ? "primary" : "clipboard"; }

// The root window's property changes: the window manager's active window.
GdkFilterReturn root_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  static Atom active = None;
  if (active == None) active = XInternAtom(ev->xproperty.display, "_NET_ACTIVE_WINDOW", False);
  if (ev->xproperty.atom == active) static_cast<WindowLockGtk*>(data)->on_active_window_changed();
  return GDK_FILTER_CONTINUE;
}

std::optional<::Window> window_property(Display* d, ::Window w, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<::Window> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                         &data) == Success &&
      data && items == 1 && format == 32) {
    out = *reinterpret_cast<::Window*>(data);
  }
  if (data) XFree(data);
  return out;
}

std::optional<unsigned long> cardinal_property(Display* d, ::Window w, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data && items == 1 && format == 32) {
    out = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return out;
}

std::string text_property(Display* d, ::Window w, const char* name, Atom type_wanted) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type_wanted, &type, &format, &items, &after,
                         &data) == Success &&
      data && format == 8) {
    out.assign(reinterpret_cast<char*>(data), items);
  }
  if (data) XFree(data);
  return out;
}

// WM_CLASS holds instance and class, each NUL-terminated: the class is what names the program.
std::string window_class_of(Display* d, ::Window w) {
  std::string both = text_property(d, w, "WM_CLASS", XA_STRING);
  size_t nul = both.find('\0');
  if (nul == std::string::npos) return both;
  std::string cls = both.substr(nul + 1);
  if (!cls.empty() && cls.back() == '\0') cls.pop_back();
  return cls;
}

std::string title_of(Display* d, ::Window w) {
  std::string t = text_property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
  return t.empty() ? text_property(d, w, "WM_NAME", XA_STRING) : t;
}

bool from_test_extension(GdkEventKey* event) {
  GdkDevice* source = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(event));
  const char* name = source ? gdk_device_get_name(source) : nullptr;
  return name && std::strstr(name, "XTEST") != nullptr;
}

}  // namespace

WindowLockGtk::WindowLockGtk(GtkWindow* window)
    : window_(window),
      on_x11_(GDK_IS_X11_DISPLAY(gdk_display_get_default())),
      self_(std::make_shared<WindowLockGtk*>(this)),
      empty_text_owner_(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))) {
  g_signal_connect(window_, "key-press-event", G_CALLBACK(key_cb), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(key_cb), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(window_state_cb), this);
  g_signal_connect(window_, "grab-broken-event", G_CALLBACK(grab_broken_cb), this);
  g_signal_connect(window_, "map", G_CALLBACK(map_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(destroy_cb), this);
  for (const Selection& s : selections_) {
    g_signal_connect(gtk_clipboard_get(s.atom), "owner-change", G_CALLBACK(owner_change_cb), this);
  }
}

WindowLockGtk::~WindowLockGtk() {
  for (const Selection& s : selections_) {
    g_signal_handlers_disconnect_by_data(gtk_clipboard_get(s.atom), this);
    if (s.bound_source) g_source_remove(s.bound_source);
  }
  // A selection still holding the empty text is given up with it.
  g_object_unref(empty_text_owner_);
  if (retry_source_) g_source_remove(retry_source_);
  if (window_) {
    watch_active_window(false);
    g_signal_handlers_disconnect_by_data(window_, this);
  }
}

void WindowLockGtk::forget_window() {
  watch_active_window(false);
  if (retry_source_) g_source_remove(retry_source_);
  retry_source_ = 0;
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
}

bool WindowLockGtk::x11() const { return on_x11_; }

std::optional<bool> WindowLockGtk::input_held() const {
  if (!on_x11_) return std::nullopt;
  if (grabbed_.load()) return true;
  if (refused_.load()) return false;
  return std::nullopt;
}

std::optional<bool> WindowLockGtk::fullscreen() const {
  const int v = fullscreen_.load();
  if (v < 0) return std::nullopt;
  return v == 1;
}

void WindowLockGtk::set_locked(bool on) {
  if (!window_) return;
  if (!x11()) {
    static bool said = false;
    if (on && !said) {
      said = true;
      student_debug_log("window_lock.unavailable", "reason=no X11 display; the window is not held");
    }
    return;
  }
  if (on == locked_) {
    if (on && !grabbed_) try_grab();
    return;
  }
  locked_ = on;
  if (on) {
    announced_ = false;
    failed_attempts_ = 0;
    watch_active_window(true);
    try_grab();
    snapshot_and_empty_selections();
    return;
  }
  release_grab();
  watch_active_window(false);
  for (Selection& s : selections_) restore_selection(s);
  student_debug_log("window_lock.released", "");
}

// --- Grab ---

void WindowLockGtk::try_grab() {
  if (!locked_ || grabbed_ || !window_) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window_)) || iconified_) {
    schedule_retry();
    return;
  }
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  // Keyboard and pointer both: a keyboard-only grab lets the window manager's pointer bindings
  // (Alt + wheel) switch desktops and silently drop the grab. Owner events keep clicks on the page.
  GdkGrabStatus st = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr);
  if (st != GDK_GRAB_SUCCESS) {
    refused_ = true;
    note_grab_failed(st);
    schedule_retry();
    return;
  }
  grabbed_ = true;
  refused_ = false;
  note_grab_taken();
}

// Another program holding the keyboard or pointer keeps the window manager's shortcuts working:
// said once per failing stretch, and the watchdog reports the missing hold.
void WindowLockGtk::note_grab_failed(GdkGrabStatus status) {
  if (failed_attempts_++ > 0) return;
  student_debug_log("window_lock.grab_failed", std::string("status=") + grab_status_text(status) + " retry_ms=" +
                                                   std::to_string(kGrabRetryMs));
}

void WindowLockGtk::note_grab_taken() {
  if (failed_attempts_ > 0) {
    student_debug_log("window_lock.grab_taken", "failed_attempts=" + std::to_string(failed_attempts_));
    failed_attempts_ = 0;
  }
  if (!announced_) {
    announced_ = true;
    student_debug_log("window_lock.locked", "grab=keyboard,pointer");
  }
}

void WindowLockGtk::schedule_retry() {
  if (retry_source_ == 0) retry_source_ = g_timeout_add(kGrabRetryMs, retry_cb, this);
}

gboolean WindowLockGtk::on_retry() {
  retry_source_ = 0;
  try_grab();
  return G_SOURCE_REMOVE;
}

void WindowLockGtk::release_grab() {
  if (retry_source_) g_source_remove(retry_source_);
  retry_source_ = 0;
  refused_ = false;
  if (!grabbed_) return;
  grabbed_ = false;
  if (window_) gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_))));
}

void WindowLockGtk::on_grab_broken() {
  grabbed_ = false;
  if (locked_) schedule_retry();
}

void WindowLockGtk::on_map() {
  if (locked_) try_grab();
}

// --- Keys ---

gboolean WindowLockGtk::on_key(GdkEventKey* event) {
  if (!locked_ || !listener_) return FALSE;
  // WebKit hands a key the page did not handle back to the window: the same event again.
  if (event->time == last_key_time_ && event->hardware_keycode == last_key_code_ && event->type == last_key_type_) {
    return last_verdict_;
  }
  last_key_time_ = event->time;
  last_key_code_ = event->hardware_keycode;
  last_key_type_ = event->type;
  LockedKey key{event->keyval, event->type == GDK_KEY_RELEASE, from_test_extension(event)};
  last_verdict_ = listener_->on_key(key) ? TRUE : FALSE;
  return last_verdict_;
}

// --- Window state ---

void WindowLockGtk::on_window_state(GdkEventWindowState* event) {
  const bool fs = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  fullscreen_ = fs ? 1 : 0;
  iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (!locked_ || !window_) return;
  // While locked the window stays fullscreen and on screen, whatever asked otherwise.
  if (iconified_) {
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  }
  if (!fs) gtk_window_fullscreen(window_);
  if (!iconified_ && !grabbed_) try_grab();
}

// --- Active window ---

void WindowLockGtk::watch_active_window(bool on) {
  if (on == watching_ || !window_) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (!GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window_)));
  watching_ = on;
  if (on) {
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, root_filter, this);
  } else {
    gdk_window_remove_filter(root, root_filter, this);
  }
}

void WindowLockGtk::on_active_window_changed() {
  if (!locked_ || !window_) return;
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!own) return;
  Display* d = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)));
  ::Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window_))));
  std::optional<::Window> active = window_property(d, root, "_NET_ACTIVE_WINDOW");
  if (!active || *active == None) return;
  if (*active == GDK_WINDOW_XID(own)) {
    if (listener_) listener_->on_own_focus();
    return;
  }
  // Our own dialogs (the export save dialog) may take the focus.
  if (auto pid = cardinal_property(d, *active, "_NET_WM_PID"); pid && *pid == static_cast<unsigned long>(getpid())) return;
  if (listener_) listener_->on_foreign_focus(title_of(d, *active), window_class_of(d, *active));
  gtk_window_present_with_time(window_, gdk_x11_get_server_time(own));
}

// --- Clipboard and PRIMARY ---

WindowLockGtk::Selection* WindowLockGtk::selection_of(GtkClipboard* clipboard) {
  for (Selection& s : selections_) {
    if (gtk_clipboard_get(s.atom) == clipboard) return &s;
  }
  return nullptr;
}

// The selections are emptied at once; what they held is asked for just before, and given back at
// the end if their owners answered in time. The requests reach the owner before the selection is
// taken from it (one connection, in order), so an owner that answers at all still can.
void WindowLockGtk::snapshot_and_empty_selections() {
  for (Selection& s : selections_) {
    if (s.snapshot == Snapshot::NotTaken) ask_for_snapshot(s);
    empty_selection(s);
  }
}

// Every format is asked for at once, each on its own: GTK's text request would ask for the next
// format only after an answer without text, and by then the selection is the lock's own empty text.
void WindowLockGtk::ask_for_snapshot(Selection& s) {
  s.snapshot = Snapshot::Pending;
  ++s.request;
  for (auto& answer : s.answers) answer.reset();
  s.answered = 0;
  if (s.bound_source) g_source_remove(s.bound_source);
  s.bound_source = g_timeout_add_full(G_PRIORITY_DEFAULT, kSnapshotBoundMs, snapshot_bound_cb,
                                      new SnapshotAsk{self_, s.atom, s.request},
                                      [](gpointer p) { delete static_cast<SnapshotAsk*>(p); });
  const unsigned request = s.request;
  for (int format = 0; format < kSnapshotFormats; ++format) {
    // An owner inside this program answers at once, before this call returns: a text in the first
    // format ends the snapshot, and the rest need not be asked for.
    if (s.snapshot != Snapshot::Pending || s.request != request) return;
    gtk_clipboard_request_contents(gtk_clipboard_get(s.atom), gdk_atom_intern_static_string(kSnapshotTargets[format]),
                                   snapshot_contents_cb, new SnapshotAsk{self_, s.atom, request, format});
  }
}

void WindowLockGtk::on_snapshot_answer(GtkClipboard* clipboard, unsigned request, int format,
                                       std::optional<std::string> text) {
  Selection* s = selection_of(clipboard);
  if (!s || s->snapshot != Snapshot::Pending || s->request != request) return;
  s->answers[format] = std::move(text);
  s->answered |= 1u << format;
  // The first format with a text is taken once every format before it has answered without one.
  for (int f = 0; f < kSnapshotFormats; ++f) {
    if (!(s->answered & (1u << f))) return;
    if (s->answers[f]) return finish_snapshot(*s, s->answers[f]);
  }
  finish_snapshot(*s, std::nullopt);
}

void WindowLockGtk::on_snapshot_bound(GtkClipboard* clipboard, unsigned request) {
  Selection* s = selection_of(clipboard);
  if (!s || s->snapshot != Snapshot::Pending || s->request != request) return;
  s->bound_source = 0;  // removed by returning from the callback
  // A text that came in a less preferred format is better than none.
  for (const auto& answer : s->answers) {
    if (answer) return finish_snapshot(*s, answer);
  }
  // Some format is still unanswered (else the snapshot would be finished): the owner is stalled.
  student_debug_log("window_lock.selection_snapshot_failed",
                    std::string("selection=") + selection_name(s->atom) +
                        " reason=\"its owner did not answer within " + std::to_string(kSnapshotBoundMs) +
                        " ms; it is emptied and not given back\"");
  finish_snapshot(*s, std::nullopt);
}

void WindowLockGtk::finish_snapshot(Selection& s, std::optional<std::string> text) {
  if (s.bound_source) g_source_remove(s.bound_source);
  s.bound_source = 0;
  s.snapshot = Snapshot::Taken;
  s.saved_text = std::move(text);
  for (auto& answer : s.answers) answer.reset();
  if (!locked_) restore_selection(s);  // unlocked before the answer came
}

void WindowLockGtk::empty_selection(Selection& s) {
  // An empty text, not a clear: clearing leaves other programs' last text readable. Its owner
  // object tells it apart from every other text (the page's copies, other programs').
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gtk_clipboard_set_with_owner(gtk_clipboard_get(s.atom), targets, static_cast<guint>(n), empty_text_cb,
                               empty_text_cleared_cb, empty_text_owner_);
  gtk_target_table_free(targets, n);
  gtk_target_list_unref(list);
}

bool WindowLockGtk::holds_own_empty_text(Selection& s) {
  return gtk_clipboard_get_owner(gtk_clipboard_get(s.atom)) == empty_text_owner_;
}

// Whoever else claims a selection while locked loses it at once: nothing is asked of the new owner,
// which might never answer.
void WindowLockGtk::on_owner_change(GtkClipboard* clipboard, GdkEventOwnerChange* event) {
  Selection* s = selection_of(clipboard);
  if (!locked_ || !s || holds_own_empty_text(*s)) return;
  // Only a claim by another program counts there. Our own claims name one of our windows; an
  // owner GDK could not look up (none) may be another program's and is taken.
  if (s->keeps_own_claims && event->owner && gdk_window_get_window_type(event->owner) != GDK_WINDOW_FOREIGN) return;
  empty_selection(*s);
}

void WindowLockGtk::restore_selection(Selection& s) {
  // An answer still on its way (or the end of the wait for it) restores when it comes.
  if (s.snapshot != Snapshot::Taken) return;
  s.snapshot = Snapshot::NotTaken;
  GtkClipboard* cb = gtk_clipboard_get(s.atom);
  if (s.saved_text) {
    gtk_clipboard_set_text(cb, s.saved_text->c_str(), static_cast<gint>(s.saved_text->size()));
  } else if (holds_own_empty_text(s)) {
    // Only the lock's own empty text is given up: a claim made since (the page's text selection in
    // PRIMARY) stays, since taking it away would collapse that selection.
    gtk_clipboard_clear(cb);
  }
  s.saved_text.reset();
}

}  // namespace pw::shell
