// The window part of the GTK shell: window handles, building a window from its configuration,
// window signals and the window events they become, window and monitor facts.
#include <string>

#include "platform/shell/gtk_shell.h"
#include "platform/shell/placement.h"

namespace pw::shell::gtk {

AppHandle& GtkWindowHandle::app() const { return *app_; }

// On the UI thread f runs at once, and a closed window is reported as an error; from any other
// thread f is posted and ok is answered before it runs, so a closed window is then never reported.
Status GtkWindowHandle::on_ui(std::function<void(GtkWindow*)> f) {
  if (app_->on_ui_thread()) {
    if (!gtk_) return error("window " + label_ + " is closed");
    f(gtk_);
    return ok();
  }
  // The closure holds a shared_ptr to the handle, keeping it alive until the task runs even if the
  // window is destroyed first; a cleared gtk_ then skips f.
  app_->post_to_ui([self = shared_from_this(), f = std::move(f)] {
    if (self->gtk_) f(self->gtk_);
  });
  return ok();
}

// ------------------------------------------------------------------ signals

namespace {

// The app pointer comes from the "pw-app" data set in create_window; returning TRUE from a
// delete-event stops GTK's default handler, so on_close_requested decides whether the window
// really closes.
gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer h) {
  auto* handle = static_cast<GtkWindowHandle*>(h);
  return static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(handle->gtk()), "pw-app"))->on_close_requested(handle);
}

void destroy_cb(GtkWidget* w, gpointer h) {
  static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(w), "pw-app"))->on_destroyed(static_cast<GtkWindowHandle*>(h));
}

// FALSE lets GTK's own focus handling and any other handlers still run.
gboolean focus_in_cb(GtkWidget* w, GdkEvent*, gpointer h) {
  static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(w), "pw-app"))->on_focus(static_cast<GtkWindowHandle*>(h), true);
  return FALSE;
}

gboolean focus_out_cb(GtkWidget* w, GdkEvent*, gpointer h) {
  static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(w), "pw-app"))->on_focus(static_cast<GtkWindowHandle*>(h), false);
  return FALSE;
}

// Child views sit where their bounds say, above the window's own page, cut to the window's content
// (the overlay lays its children out again whenever the window's size changes).
gboolean child_position_cb(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* at, gpointer) {
  // A child with no "pw-bounds" data answers FALSE, leaving the overlay to place it by its default
  // rule.
  auto* wanted = static_cast<PixelRect*>(g_object_get_data(G_OBJECT(child), "pw-bounds"));
  if (!wanted) return FALSE;
  // The wanted rectangle is cut to the overlay's current allocation, so a child asking for 0,0
  // 800x600 inside a 640x480 window gets at most 640x480.
  PixelRect placed = visible_part(*wanted, gtk_widget_get_allocated_width(GTK_WIDGET(overlay)),
                                  gtk_widget_get_allocated_height(GTK_WIDGET(overlay)));
  *at = GdkRectangle{placed.x, placed.y, placed.width, placed.height};
  return TRUE;
}

}  // namespace

// ------------------------------------------------------------------ building

Status GtkShellApp::create_window(const WindowConfig& cfg) {
  // "pw-app" is set first because every signal callback finds the app through it.
  GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_set_data(G_OBJECT(w), "pw-app", this);
  gtk_window_set_title(w, cfg.title.c_str());
  gtk_window_set_default_size(w, cfg.width, cfg.height);
  gtk_window_set_resizable(w, cfg.resizable);
  gtk_window_set_decorated(w, cfg.decorations);
  gtk_window_set_deletable(w, cfg.closable);
  gtk_window_set_keep_above(w, cfg.always_on_top);
  gtk_window_set_keep_below(w, cfg.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, cfg.skip_taskbar);
  gtk_window_set_accept_focus(w, cfg.focus);
  // These are requests on a window not yet shown; GTK applies them when it maps the window.
  if (cfg.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (cfg.maximized) gtk_window_maximize(w);
  if (cfg.fullscreen) gtk_window_fullscreen(w);
  if (cfg.visible_on_all_workspaces) gtk_window_stick(w);

  // A cfg.url of "index.html" gives kAppOrigin followed by "/index.html".
  const std::string url = std::string(kAppOrigin) + "/" + cfg.url;
  WebKitWebView* view = create_view(cfg.label, cfg.label, url);
  GtkOverlay* overlay = GTK_OVERLAY(gtk_overlay_new());
  // The web view is the overlay's main child and fills it; only widgets added as overlays go
  // through child_position_cb.
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(child_position_cb), nullptr);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(overlay));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(overlay));

  // make_shared is required because on_ui calls shared_from_this; windows_ holds the owning
  // reference while signals receive only the raw pointer.
  auto handle = std::make_shared<GtkWindowHandle>(this, cfg.label, w);
  handle->attach_lock();
  handle->set_overlay(overlay);
  windows_[cfg.label] = handle;
  g_signal_connect(w, "delete-event", G_CALLBACK(delete_cb), handle.get());
  g_signal_connect(w, "destroy", G_CALLBACK(destroy_cb), handle.get());
  g_signal_connect(w, "focus-in-event", G_CALLBACK(focus_in_cb), handle.get());
  g_signal_connect(w, "focus-out-event", G_CALLBACK(focus_out_cb), handle.get());

  // The load starts only after the view sits in its window and the handle is registered.
  webkit_web_view_load_uri(view, url.c_str());
  // A focusable window is presented (shown and raised with focus); otherwise it is only shown, and
  // a non-visible config leaves it hidden.
  if (cfg.visible) {
    if (cfg.focus) gtk_window_present(w);
    else gtk_widget_show(GTK_WIDGET(w));
  }
  return ok();
}

// ------------------------------------------------------------------ window and monitor facts

std::vector<std::string> GtkShellApp::window_labels() {
  // Handles whose GtkWindow has been cleared by forget() are left out.
  std::vector<std::string> out;
  for (const auto& [label, h] : windows_) {
    if (h->gtk()) out.push_back(label);
  }
  return out;
}

// Sizes and positions are physical pixels, GTK's logical values times the integer scale factor: an
// 800x600 window at scale 2 reports 1600x1200.
std::optional<WindowFacts> GtkShellApp::window_facts(std::string_view label) {
  GtkWindowHandle* h = handle(label);
  if (!h) return std::nullopt;
  GtkWindow* w = h->gtk();
  GtkWidget* widget = GTK_WIDGET(w);
  WindowFacts f;
  const int scale = gtk_widget_get_scale_factor(widget);
  f.scale_factor = scale;
  f.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(w, &width, &height);
  gtk_window_get_position(w, &x, &y);
  f.inner_size = {int64_t{width} * scale, int64_t{height} * scale};
  f.outer_size = f.inner_size;
  f.outer_position = {int64_t{x} * scale, int64_t{y} * scale};
  f.inner_position = f.outer_position;
  // Without a GdkWindow the window was never realized: outer facts equal the inner ones, and
  // fullscreen and minimized keep their defaults.
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    GdkRectangle frame;
    // Frame extents include the window manager's decorations, while the origin below is the
    // content's top-left corner.
    gdk_window_get_frame_extents(gdk, &frame);
    f.outer_position = {int64_t{frame.x} * scale, int64_t{frame.y} * scale};
    f.outer_size = {int64_t{frame.width} * scale, int64_t{frame.height} * scale};
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    f.inner_position = {int64_t{ox} * scale, int64_t{oy} * scale};
    GdkWindowState state = gdk_window_get_state(gdk);
    f.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    f.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  }
  f.maximized = gtk_window_is_maximized(w);
  f.focused = gtk_window_is_active(w);
  f.decorated = gtk_window_get_decorated(w);
  f.resizable = gtk_window_get_resizable(w);
  f.maximizable = f.resizable;  // GTK offers maximizing exactly for resizable windows
  f.minimizable = true;
  f.closable = gtk_window_get_deletable(w);
  f.visible = gtk_widget_get_visible(widget);
  f.enabled = gtk_widget_get_sensitive(widget);
  // Read from the handle's own record rather than from GTK.
  f.always_on_top = h->keep_above();
  gboolean dark = FALSE;
  // A global GTK setting, so every window reports the same theme.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  f.theme = dark ? "dark" : "light";
  return f;
}

Status GtkShellApp::toggle_maximize(std::string_view label) {
  GtkWindowHandle* h = handle(label);
  if (!h) return error("window not found");
  // A non-resizable window is left alone and still answers ok, matching maximizable = resizable
  // above.
  if (!gtk_window_get_resizable(h->gtk())) return ok();
  if (gtk_window_is_maximized(h->gtk())) gtk_window_unmaximize(h->gtk());
  else gtk_window_maximize(h->gtk());
  return ok();
}


// Geometry and work area are scaled by the integer factor, 1920x1080 at scale 2 giving 3840x2160;
// a monitor without a model gets an empty name.
MonitorFacts monitor_facts(GdkMonitor* m) {
  MonitorFacts f;
  const int64_t scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  f.name = model ? model : "";
  f.scale_factor = static_cast<double>(scale);
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  f.position = {g.x * scale, g.y * scale};
  f.size = {g.width * scale, g.height * scale};
  f.work_position = {wa.x * scale, wa.y * scale};
  f.work_size = {wa.width * scale, wa.height * scale};
  return f;
}

// The primary monitor comes first, then the rest in GDK's order with the primary skipped so it
// appears once; with no primary only GDK's order remains, and no display gives an empty list.
std::vector<MonitorFacts> GtkShellApp::monitors() {
  std::vector<MonitorFacts> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary) out.push_back(monitor_facts(primary));
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m != primary) out.push_back(monitor_facts(m));
  }
  return out;
}

// The answer is an index into monitors(), primary first, found by matching position and size; two
// monitors with the same geometry resolve to the first, and a window never realized gives nullopt.
std::optional<size_t> GtkShellApp::monitor_of_window(std::string_view label) {
  GtkWindowHandle* h = handle(label);
  GdkWindow* gdk = h ? gtk_widget_get_window(GTK_WIDGET(h->gtk())) : nullptr;
  if (!gdk) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* at = gdk_display_get_monitor_at_window(display, gdk);
  if (!at) return std::nullopt;
  MonitorFacts want = monitor_facts(at);
  auto all = monitors();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].position.x == want.position.x && all[i].position.y == want.position.y &&
        all[i].size.width == want.size.width && all[i].size.height == want.size.height) {
      return i;
    }
  }
  return std::nullopt;
}

// GDK's logical pointer position is scaled by the monitor under it, or by 1 when none is found; no
// pointer device gives a default position.
PhysicalPosition GtkShellApp::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return {};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  const int64_t scale = m ? gdk_monitor_get_scale_factor(m) : 1;
  return {x * scale, y * scale};
}
// ------------------------------------------------------------------ window and run events

WindowEvent GtkShellApp::window_event(GtkWindowHandle* h, const WindowEvent& we) {
  return deliver_window_event(on_window_, on_run_, *h, *this, we);
}

void GtkShellApp::on_destroyed(GtkWindowHandle* h) {
  auto keep = windows_[h->label()];  // the handle outlives its removal below
  // Forgetting first makes posted on_ui tasks and window_labels treat the window as gone before
  // any event handler runs.
  h->forget();
  for (auto& b : views_) {
    if (b->window_label == h->label()) b->view = nullptr;  // the binding stays: late signals may still name it
  }
  WindowEvent we;
  we.kind = WindowEvent::Kind::Destroyed;
  // The event is delivered while the window is still in windows_, and only then removed.
  window_event(h, we);
  windows_.erase(h->label());
  closing_windows_.erase(h->label());
  // Closing the last window ends the run with no exit code.
  if (windows_.empty()) request_exit(std::nullopt);
}

void GtkShellApp::on_focus(GtkWindowHandle* h, bool focused) {
  WindowEvent we;
  we.kind = WindowEvent::Kind::Focused;
  // True for a focus-in signal, false for a focus-out signal.
  we.focused = focused;
  window_event(h, we);
}

}  // namespace pw::shell::gtk
