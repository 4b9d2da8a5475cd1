// GTK 3 + WebKitGTK implementation of the shell. Everything that touches GTK runs on the UI thread
// (the thread that built the application); other threads reach it through post_to_ui.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "json/writer.h"
#include "platform/shell/builtins.h"
#include "platform/shell/page_shim.h"
#include "platform/shell/router.h"
#include "platform/shell/shell.h"

namespace pw::shell {

// Runs the desktop shell on GTK 3 and WebKitGTK. The builder checks for a display, initialises GTK
// and constructs the application, which builds one top-level window with one web view for each
// configured window and serves page assets from an in-memory table under the application's own URI
// scheme. Each web view gets a fresh random token baked into its top-frame shim; a bridge message
// must carry that token before it is routed to a built-in or application command, and the answer
// goes back through a referenced reply object on the UI thread. Events go the other way as a
// dispatch script evaluated in every view whose page registered a listener. Window handles and
// view bindings outlive their GTK widgets, so late signals and queued closures find a null pointer
// instead of a freed widget.
bool automation_compiled_in() {
#ifdef PW_ALLOW_AUTOMATION
  return true;
#else
  return false;
#endif
}

namespace {

class GtkShellApp;

// Thread-neutral front for one GTK window; every mutating call goes through on_ui, so callers on
// any thread get the same behaviour.
class GtkWindowHandle : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkShellApp* app, std::string label, GtkWindow* w) : app_(app), label_(std::move(label)), gtk_(w) {}

  const std::string& label() const override { return label_; }
  AppHandle& app() const override;
  Status set_title(std::string title) override {
    return on_ui([title](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
  }
  Status show() override {
    return on_ui([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  Status hide() override {
    return on_ui([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  Status focus() override {
    return on_ui([](GtkWindow* w) { gtk_window_present(w); });
  }
  Status set_fullscreen(bool on) override {
    // The ternary only picks which GTK call runs; both return void.
    return on_ui([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
  }
  Status set_keep_above(bool on) override {
    // Recorded at once on the calling thread, before the posted GTK call runs, so keep_above()
    // already answers with the new value.
    keep_above_ = on;
    return on_ui([on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
  }
  // GTK never reports the window manager's "above" state, so the last request stands for it.
  bool keep_above() const { return keep_above_; }
  Status close() override {
    return on_ui([](GtkWindow* w) { gtk_window_close(w); });
  }

  GtkWindow* gtk() const { return gtk_; }
  // Called from on_destroyed; afterwards on_ui reports the window as closed and already queued
  // closures skip their work.
  void forget() { gtk_ = nullptr; }

 private:
  // Runs f now on the UI thread, or queues it when called from another thread.
  Status on_ui(std::function<void(GtkWindow*)> f);

  GtkShellApp* app_;
  std::string label_;
  GtkWindow* gtk_;
  // Atomic because set_keep_above may run on any thread while window_facts reads it on the UI
  // thread.
  std::atomic<bool> keep_above_{false};
};

// One web view with its place, for the bridge's callers and for event delivery.
struct ViewBinding {
  GtkShellApp* app;
  std::string window_label;
  std::string webview_label;
  // Set to nullptr by on_destroyed when its window goes; every loop over views_ checks it before
  // use.
  WebKitWebView* view;
  std::string token;  // the secret only the top frame's shim holds
  // Counter for log_refused's cap; it only ever grows.
  unsigned refusals_logged = 0;
};

// 256 random bits as hex, from the kernel's CSPRNG.
std::string new_view_token() {
  // 32 bytes make 256 bits, which become 64 hex characters.
  unsigned char raw[32];
  size_t got = 0;
  while (got < sizeof raw) {
    // getrandom may return fewer bytes than asked, or fail with EINTR when a signal arrives, so
    // the loop keeps asking until all 32 bytes are filled.
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) std::abort();  // no randomness: no safe bridge either
  }
  // Each byte becomes two characters, high nibble first: 0xA7 gives "a7".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Returns DISPLAY when set and non-empty, else WAYLAND_DISPLAY, else an empty string; build treats
// empty as no graphical session.
std::string display_name() {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if (d && *d) return d;
  if (w && *w) return w;
  return {};
}

// The running application: owns every window handle and view binding, answers the bridge, and
// gives the built-in commands the platform facts they ask for.
class GtkShellApp : public App, private BuiltinPlatform {
 public:
  // Records the constructing thread as the UI thread, so the object must be built on the thread
  // that later calls run.
  GtkShellApp(Context ctx, StateRegistry states, WindowEventHandler on_window, SetupHandler setup,
              CommandHandler handler, bool dialogs, bool automation)
      : ctx_(std::move(ctx)),
        states_(std::move(states)),
        on_window_(std::move(on_window)),
        setup_(std::move(setup)),
        handler_(std::move(handler)),
        dialogs_(dialogs),
        automation_(automation),
        ui_thread_(std::this_thread::get_id()) {
    // Common built-ins broadcast through emit; the shell built-ins below can aim an event at one
    // window or view through emit_to_views.
    builtins_ = common_builtins(ctx_, listeners_, [this](std::string_view ev, std::string payload) {
      return emit(ev, std::move(payload));
    });
    add_shell_builtins(
        builtins_, ctx_, *this,
        [this](std::optional<std::string> target, std::string_view ev, std::string payload) {
          return emit_to_views(std::move(target), ev, std::move(payload));
        },
        dialogs_);
  }

  Status create();

  // AppHandle
  std::shared_ptr<Window> window(std::string_view label) override {
    // Unknown labels give nullptr; the handle is shared, so a caller can keep it past the window's
    // destruction.
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  Status emit(std::string_view event, std::string payload_json) override;
  void post_to_ui(std::function<void()> closure) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  // Always posted, even from the UI thread, so exit returns before the exit request is handled.
  void exit(int code) override {
    post_to_ui([this, code] { request_exit(code); });
  }
  Result<std::optional<std::string>> save_file_dialog(std::string proposed_name) override;
  const StateRegistry& states() const override { return states_; }

  [[noreturn]] void run(RunEventHandler on_run_event) override;

  // Signal handlers.
  void serve(WebKitURISchemeRequest* req);
  void on_message(ViewBinding* b, JSCValue* value, WebKitScriptMessageReply* reply);
  void log_refused(ViewBinding* b, const std::string& command);
  gboolean on_close_requested(GtkWindowHandle* h);
  void on_destroyed(GtkWindowHandle* h);
  void on_focus(GtkWindowHandle* h, bool focused);
  // A committed load means a new document replaced the old one, whose listener registrations are
  // therefore dropped.
  void on_page_committed(ViewBinding* b) { listeners_.forget_view(b->webview_label); }
  // Used for automation sessions; nullptr once the main window's view has been destroyed.
  WebKitWebView* main_view() const {
    for (const auto& b : views_) {
      if (b->webview_label == "main" && b->view) return b->view;
    }
    return nullptr;
  }
  // Runs once, from the idle source that run() schedules; a failing setup ends the process with
  // code 101 without unwinding, and Ready fires only after setup succeeds.
  void started() {
    if (setup_) {
      Status st = setup_(*this);
      if (!st) {
        std::fprintf(stderr, "error while setting up %s: %s\n", ctx_.product_name.c_str(), st.error().c_str());
        std::fflush(nullptr);
        _exit(101);
      }
    }
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    fire(ready);
  }

 private:
  Status create_window(const WindowConfig& cfg);
  WebKitWebView* create_view(const std::string& window_label, const std::string& webview_label);
  void request_exit(std::optional<int> code);
  // Does nothing before run() has stored the callback.
  void fire(RunEvent& ev) {
    if (on_run_) on_run_(*this, ev);
  }
  // The listener first, then the run-event callback; answers the event as the listener left it.
  WindowEvent window_event(GtkWindowHandle* h, const WindowEvent& we);
  Status emit_to_views(std::optional<std::string> target, std::string_view event, std::string payload_json);
  // Also gives nullptr for a window that is destroyed but still in the map, so callers may use
  // h->gtk() without checking it.
  GtkWindowHandle* handle(std::string_view label) const {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() || !it->second->gtk() ? nullptr : it->second.get();
  }
  // Parent for dialogs; nullptr leaves a dialog without a parent.
  GtkWindow* main_gtk_window() const {
    GtkWindowHandle* h = handle("main");
    return h ? h->gtk() : nullptr;
  }

  // BuiltinPlatform
  std::vector<std::string> window_labels() override;
  std::vector<std::pair<std::string, std::string>> webviews() override;
  std::optional<WindowFacts> window_facts(std::string_view label) override;
  std::optional<std::pair<PhysicalPosition, PhysicalSize>> webview_bounds(std::string_view label) override;
  Status toggle_maximize(std::string_view label) override;
  std::vector<MonitorFacts> monitors() override;
  std::optional<size_t> monitor_of_window(std::string_view label) override;
  PhysicalPosition cursor_position() override;
  bool run_message_dialog(const MessageDialog& dialog) override;
  std::vector<std::string> run_file_dialog(const FileDialog& dialog) override;

  Context ctx_;
  StateRegistry states_;
  WindowEventHandler on_window_;
  SetupHandler setup_;
  CommandHandler handler_;
  RunEventHandler on_run_;
  bool dialogs_;
  bool automation_;
  std::thread::id ui_thread_;
  ListenerRegistry listeners_;
  BuiltinTable builtins_;
  WebKitWebContext* web_ctx_ = nullptr;
  // Shared ownership lets closures queued by GtkWindowHandle::on_ui keep their handle alive after
  // removal from this map.
  std::map<std::string, std::shared_ptr<GtkWindowHandle>> windows_;
  // Entries are never erased, so the raw ViewBinding pointers handed to signal connections stay
  // valid for the application's life.
  std::vector<std::unique_ptr<ViewBinding>> views_;
  // Makes request_exit act only on its first call.
  bool exiting_ = false;
  int exit_code_ = 0;
};

AppHandle& GtkWindowHandle::app() const { return *app_; }

// Off the UI thread the result is always ok, even when the window closes before the queued closure
// runs; the closure then does nothing.
Status GtkWindowHandle::on_ui(std::function<void(GtkWindow*)> f) {
  if (app_->on_ui_thread()) {
    if (!gtk_) return error("window " + label_ + " is closed");
    f(gtk_);
    return ok();
  }
  // shared_from_this needs the handle to be owned by a shared_ptr, which create_window ensures
  // with make_shared.
  app_->post_to_ui([self = shared_from_this(), f = std::move(f)] {
    if (self->gtk_) f(self->gtk_);
  });
  return ok();
}

// ------------------------------------------------------------------ C callbacks

void serve_cb(WebKitURISchemeRequest* req, gpointer app) { static_cast<GtkShellApp*>(app)->serve(req); }

// Returning TRUE marks the message as handled; on_message takes its own reference on the reply so
// it can answer later.
gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer b) {
  auto* binding = static_cast<ViewBinding*>(b);
  binding->app->on_message(binding, value, reply);
  return TRUE;
}

// The application comes from the "pw-app" data set in create_window; a TRUE result keeps the
// window open.
gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer h) {
  auto* handle = static_cast<GtkWindowHandle*>(h);
  return static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(handle->gtk()), "pw-app"))->on_close_requested(handle);
}

void destroy_cb(GtkWidget* w, gpointer h) {
  static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(w), "pw-app"))->on_destroyed(static_cast<GtkWindowHandle*>(h));
}

// FALSE lets GTK's own focus handling run as well.
gboolean focus_in_cb(GtkWidget* w, GdkEvent*, gpointer h) {
  static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(w), "pw-app"))->on_focus(static_cast<GtkWindowHandle*>(h), true);
  return FALSE;
}

gboolean focus_out_cb(GtkWidget* w, GdkEvent*, gpointer h) {
  static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(w), "pw-app"))->on_focus(static_cast<GtkWindowHandle*>(h), false);
  return FALSE;
}

// Every load stage other than COMMITTED is ignored.
void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer b) {
  auto* binding = static_cast<ViewBinding*>(b);
  if (event == WEBKIT_LOAD_COMMITTED) binding->app->on_page_committed(binding);
}

// Keeps window "main" on the application's own origin; no new windows, no downloads.
gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* a =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      // A request without a URI is ignored rather than allowed.
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
      if (uri && main_view_navigation_allowed(uri)) webkit_policy_decision_use(d);
      else webkit_policy_decision_ignore(d);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(d);
      return TRUE;
    // A response WebKit cannot display would otherwise turn into a download, so it is dropped;
    // FALSE lets WebKit handle the rest as usual.
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(d))) {
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

#ifdef PW_ALLOW_AUTOMATION
// The driver's request for a view is answered with the existing main view, never a new one.
WebKitWebView* automation_view_cb(WebKitAutomationSession*, gpointer app) {
  return static_cast<GtkShellApp*>(app)->main_view();
}

// Names the program to the automation driver; the session keeps its own reference to the info, so
// ours is dropped right away.
void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer app) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quillbox");
  webkit_application_info_set_version(info, 0, 1, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view_cb), app);
}
#endif

// ------------------------------------------------------------------ building

Status GtkShellApp::create() {
  // Data and cache live under the identifier, or the package name when no identifier is set, in
  // the user's data and cache directories.
  g_set_application_name(ctx_.product_name.c_str());
  std::string id = ctx_.identifier.empty() ? ctx_.package_name : ctx_.identifier;
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id + "/webview";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_ctx_ = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);

  // Marking the scheme secure and CORS-enabled makes its pages secure contexts that can fetch from
  // their own origin; serve answers every request on it.
  std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_ctx_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // No destroy notify is given, so this object must outlive the web context.
  webkit_web_context_register_uri_scheme(web_ctx_, scheme.c_str(), serve_cb, this, nullptr);
  // The editor's own checker marks misspelt words (the hunspell en_US dictionary).
  const gchar* const spelling_languages[] = {"en_US", nullptr};
  webkit_web_context_set_spell_checking_languages(web_ctx_, spelling_languages);
  webkit_web_context_set_spell_checking_enabled(web_ctx_, TRUE);

#ifdef PW_ALLOW_AUTOMATION
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_ctx_, TRUE);
    g_signal_connect(web_ctx_, "automation-started", G_CALLBACK(automation_started_cb), this);
  }
#endif

  // The pixels are read as 8-bit RGBA with a row stride of width * 4, so a 32 x 32 icon needs 4096
  // bytes.
  if (!ctx_.default_icon.rgba.empty()) {
    const Icon& icon = ctx_.default_icon;
    GBytes* px = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_default_icon(pb);
    g_object_unref(pb);
    g_bytes_unref(px);
  }

  // Windows marked not to create at startup are skipped; the first failure stops the loop and is
  // returned.
  for (const WindowConfig& cfg : ctx_.windows) {
    if (!cfg.create) continue;
    if (Status st = create_window(cfg); !st) return st;
  }
  return ok();
}

WebKitWebView* GtkShellApp::create_view(const std::string& window_label, const std::string& webview_label) {
  // Each view gets its own token, so a token taken from one view is worth nothing in another.
  std::string token = new_view_token();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Top frame only, so no subframe ever sees the token; document start, so the shim is in place
  // before any page script runs.
  WebKitUserScript* shim = webkit_user_script_new(page_shim(ctx_.assets.page_shim(), token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, shim);
  webkit_user_script_unref(shim);

  // Developer tools are off, and script cannot open windows on its own.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  bool automated = false;
#ifdef PW_ALLOW_AUTOMATION
  // Only the view labelled main can be automated, and only when automation was both compiled in
  // and asked for.
  automated = automation_ && webview_label == "main";
  // A test can give the automated page a script that runs before the application's own (to set
  // up its test hooks); never in a shipped program, never without the automation flag.
  if (const char* path = automated ? std::getenv("PW_AUTOMATION_PAGE_SCRIPT") : nullptr) {
    gchar* text = nullptr;
    // An unreadable file is skipped silently and the view is built without it.
    if (g_file_get_contents(path, &text, nullptr, nullptr)) {
      WebKitUserScript* extra = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, extra);
      webkit_user_script_unref(extra);
      g_free(text);
    }
  }
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx_, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(settings);

  // views_ owns the binding; the raw pointer given to the signal handlers below stays valid
  // because bindings are never erased.
  auto binding = std::make_unique<ViewBinding>(ViewBinding{this, window_label, webview_label, view, std::move(token)});
  // The signal detail must equal the handler name registered next, or message_cb never fires.
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(message_cb), binding.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, std::string(kMessageHandlerName).c_str(),
                                                                          nullptr);
  // The view now holds the content manager.
  g_object_unref(ucm);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), binding.get());
  views_.push_back(std::move(binding));
  return view;
}

// Builds the window, its single view and the handle, then starts the page load; it always returns
// ok.
Status GtkShellApp::create_window(const WindowConfig& cfg) {
  GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The signal trampolines find the application through this pointer.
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
  if (cfg.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (cfg.maximized) gtk_window_maximize(w);
  if (cfg.fullscreen) gtk_window_fullscreen(w);
  if (cfg.visible_on_all_workspaces) gtk_window_stick(w);

  // The view shares its window's label, which emit_to_views and webviews rely on.
  WebKitWebView* view = create_view(cfg.label, cfg.label);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto handle = std::make_shared<GtkWindowHandle>(this, cfg.label, w);
  windows_[cfg.label] = handle;
  // Signals get the raw handle pointer, which stays valid while windows_ or on_destroyed's local
  // copy holds the handle.
  g_signal_connect(w, "delete-event", G_CALLBACK(delete_cb), handle.get());
  g_signal_connect(w, "destroy", G_CALLBACK(destroy_cb), handle.get());
  g_signal_connect(w, "focus-in-event", G_CALLBACK(focus_in_cb), handle.get());
  g_signal_connect(w, "focus-out-event", G_CALLBACK(focus_out_cb), handle.get());

  // An entry with url "index.html" loads kAppOrigin followed by "/index.html".
  std::string url = std::string(kAppOrigin) + "/" + cfg.url;
  webkit_web_view_load_uri(view, url.c_str());
  // Invisible windows stay unshown; gtk_window_present also gives the window focus.
  if (cfg.visible) {
    if (cfg.focus) gtk_window_present(w);
    else gtk_widget_show(GTK_WIDGET(w));
  }
  return ok();
}

// ------------------------------------------------------------------ serving the asset table

void GtkShellApp::serve(WebKitURISchemeRequest* req) {
  // Maps the request to a status: no asset key gives 404, a failing lookup 500 with its error as
  // body, a missing asset 404, and a found asset 200 with the type of its key.
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  auto key = asset_key_of(uri ? uri : "");
  guint status = 200;
  std::string body;
  std::string type = "text/plain; charset=utf-8";
  if (!key) {
    status = 404;
    body = "Not Found";
  } else if (auto got = ctx_.assets.get(*key); !got) {
    status = 500;
    body = got.error();
  } else if (!got->has_value()) {
    status = 404;
    body = "Not Found";
  } else {
    body = std::move(**got);
    type = std::string(content_type_for(*key));
  }

  // GLib copies the body into the bytes object, so the local string may go out of scope.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  // The reason phrase follows the status: "OK", "Not Found", or "Error" for 500.
  webkit_uri_scheme_response_set_status(resp, status, status == 200 ? "OK" : status == 404 ? "Not Found" : "Error");
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // Only successful HTML responses get the served Content-Security-Policy; other assets and error
  // bodies go without one.
  if (status == 200 && type.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", ctx_.served_csp(*key).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  // The request now holds what it needs, so the local references are dropped.
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ------------------------------------------------------------------ the IPC bridge

constexpr std::string_view kRefusedFrameText = "The bridge answers only the top-level page of the application";

// Logs at most 20 refusals for each view, then one notice at the 21st, then nothing.
void GtkShellApp::log_refused(ViewBinding* b, const std::string& command) {
  // Bounded, so a frame posting in a loop cannot flood the log.
  constexpr unsigned kMaxLogged = 20;
  if (b->refusals_logged > kMaxLogged) return;
  if (++b->refusals_logged > kMaxLogged) {
    std::fprintf(stderr, "bridge: further refused messages from web view %s are not logged\n", b->webview_label.c_str());
    return;
  }
  // The command is JSON-encoded, so quotes and control characters in it appear escaped in the log
  // line.
  std::string shown = json::to_compact(json::Value(command));
  std::fprintf(stderr, "bridge: refused a message from a frame other than the top-level page of web view %s (command %s)\n",
               b->webview_label.c_str(), shown.c_str());
}

void GtkShellApp::on_message(ViewBinding* b, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The reply and the JavaScript context are referenced here so they outlive this handler; send
  // drops both after answering.
  webkit_script_message_reply_ref(reply);
  auto* jctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Responder responder([this, reply, jctx](bool ok, std::string json) {
    // The envelope text is built on the thread that answers; send itself always runs on the UI
    // thread, where WebKit may be touched.
    auto send = [reply, jctx, text = reply_envelope(ok, json)] {
      JSCValue* v = jsc_value_new_string(jctx, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(jctx);
    };
    if (on_ui_thread()) send();
    else post_to_ui(send);
  });

  // A non-string message has no command to show, so the log line gets an empty one.
  if (!jsc_value_is_string(value)) {
    log_refused(b, std::string());
    return responder.reject(kRefusedFrameText);
  }
  char* raw = jsc_value_to_string(value);
  auto msg = read_page_message(raw);
  g_free(raw);
  // Only the top frame's shim knows the token: a message without it comes from a subframe (or from
  // page code that went around the shim) and never reaches a command, whatever its origin.
  if (!msg || !token_matches(b->token, msg->token)) {
    log_refused(b, msg ? msg->command : std::string());
    return responder.reject(kRefusedFrameText);
  }

  // The caller counts as coming from the application only when the view's current URI is an
  // application URL.
  const char* uri = webkit_web_view_get_uri(b->view);
  Caller caller{b->window_label, b->webview_label, uri && is_app_url(uri)};
  route_call(ctx_, builtins_, handler_, *this,
             Invoke{std::move(msg->command), std::move(msg->payload), std::move(caller), std::move(responder)});
}

Status GtkShellApp::emit(std::string_view event, std::string payload_json) {
  return emit_to_views(std::nullopt, event, std::move(payload_json));
}

Status GtkShellApp::emit_to_views(std::optional<std::string> target, std::string_view event, std::string payload_json) {
  // An invalid event name is reported to the emitter, and nothing is delivered.
  if (Status st = check_event_name(event); !st) return st;
  // The payload is inserted verbatim and so must already be valid JSON; event "saved" with payload
  // {"id":1} gives window.__pw_ipc&&window.__pw_ipc.dispatch("saved",{"id":1}). The && guard keeps
  // a page without the shim from throwing.
  std::string script = "window.__pw_ipc&&window.__pw_ipc.dispatch(" + json::to_compact(json::Value(event)) + "," +
                       payload_json + ")";
  // The closure owns copies of the event, script and target, so it may run after this call
  // returns.
  auto deliver = [this, ev = std::string(event), script, target = std::move(target)] {
    for (const auto& b : views_) {
      // Views that are gone, or whose page never registered a listener for this event, are
      // skipped.
      if (!b->view || !listeners_.listening(b->webview_label, ev)) continue;
      // A target matches either the view's own label or the label of its window.
      if (target && *target != b->webview_label && *target != b->window_label) continue;
      webkit_web_view_evaluate_javascript(b->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  };
  if (on_ui_thread()) deliver();
  else post_to_ui(deliver);
  // ok means the event was accepted, not that any view received it.
  return ok();
}

// The closure is moved into a heap Job that runs once at default priority; the destroy notify
// frees it after it runs, or if the source is removed unrun.
void GtkShellApp::post_to_ui(std::function<void()> closure) {
  using Job = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Job*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(closure)), [](gpointer p) { delete static_cast<Job*>(p); });
}

// ------------------------------------------------------------------ dialogs

std::vector<std::string> GtkShellApp::run_file_dialog(const FileDialog& d) {
  // save wins over directory when both are set.
  GtkFileChooserAction action = d.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = !d.title.empty() ? d.title : d.save ? "Save" : "Open";
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.c_str(), main_gtk_window(), action,
                                                          d.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  if (d.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // A bare name is proposed in the current folder; a path opens its folder with its name.
    std::string name = d.default_path.substr(d.default_path.find_last_of('/') + 1);
    // Only an absolute path sets the folder; a relative path such as "a/b.txt" just proposes
    // "b.txt".
    if (d.default_path.find('/') != std::string::npos && g_path_is_absolute(d.default_path.c_str())) {
      gchar* dir = g_path_get_dirname(d.default_path.c_str());
      gtk_file_chooser_set_current_folder(chooser, dir);
      g_free(dir);
    }
    // A path ending in '/' leaves an empty name, and nothing is proposed.
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, d.multiple);
    // For opening, default_path names a folder and is used only when absolute.
    if (!d.default_path.empty() && g_path_is_absolute(d.default_path.c_str())) {
      gtk_file_chooser_set_current_folder(chooser, d.default_path.c_str());
    }
  }
  for (const FileDialog::Filter& f : d.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Each extension becomes a glob, so "md" becomes "*.md".
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  std::vector<std::string> chosen;
  // Blocks in a nested main loop until the user answers; any response other than accept yields an
  // empty list.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      chosen.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dlg);
  return chosen;
}

// Answers nullopt when the user cancels, and an error when dialogs were not enabled at build time.
Result<std::optional<std::string>> GtkShellApp::save_file_dialog(std::string proposed_name) {
  if (!dialogs_) return error("the dialog facility is not enabled");
  FileDialog d;
  d.save = true;
  d.default_path = std::move(proposed_name);
  auto first = [](std::vector<std::string> v) { return v.empty() ? std::nullopt : std::optional(std::move(v.front())); };
  // Off the UI thread the dialog is posted there and this thread blocks on the future until the
  // user answers, so the UI thread's main loop must be running.
  if (on_ui_thread()) return first(run_file_dialog(d));
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  post_to_ui([this, answer, d, first] { answer->set_value(first(run_file_dialog(d))); });
  return future.get();
}

bool GtkShellApp::run_message_dialog(const MessageDialog& d) {
  // Any kind other than "warning" or "error" shows as information.
  GtkMessageType type = d.kind == "warning" ? GTK_MESSAGE_WARNING
                        : d.kind == "error"   ? GTK_MESSAGE_ERROR
                                              : GTK_MESSAGE_INFO;
  auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dlg =
      gtk_message_dialog_new(main_gtk_window(), flags, type, GTK_BUTTONS_NONE, "%s", d.message.c_str());
  if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(dlg), d.title.c_str());
  // The returned pointer points into d, which lives for the whole call.
  auto label = [](const std::string& given, const char* standard) { return given.empty() ? standard : given.c_str(); };
  // The reject button is added before the accept button.
  switch (d.buttons) {
    case MessageDialog::Buttons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dlg), label(d.accept_label, "_OK"), GTK_RESPONSE_ACCEPT);
      break;
    case MessageDialog::Buttons::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(dlg), label(d.reject_label, "_Cancel"), GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dlg), label(d.accept_label, "_OK"), GTK_RESPONSE_ACCEPT);
      break;
    case MessageDialog::Buttons::YesNo:
      gtk_dialog_add_button(GTK_DIALOG(dlg), label(d.reject_label, "_No"), GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dlg), label(d.accept_label, "_Yes"), GTK_RESPONSE_ACCEPT);
      break;
  }
  // Accept is the default response, so Enter accepts.
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
  // Closing the dialog or choosing reject both give false.
  bool accepted = gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(dlg);
  return accepted;
}

// ------------------------------------------------------------------ window and monitor facts

std::vector<std::string> GtkShellApp::window_labels() {
  // Windows that are destroyed but not yet erased are left out.
  std::vector<std::string> out;
  for (const auto& [label, h] : windows_) {
    if (h->gtk()) out.push_back(label);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> GtkShellApp::webviews() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& b : views_) {
    if (b->view) out.emplace_back(b->window_label, b->webview_label);
  }
  return out;
}

// GTK sizes and positions are in logical pixels; each is multiplied by the scale factor, so 800 x
// 600 at scale 2 reports 1600 x 1200.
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
  // Before the window is realized, outer and inner facts are both the plain GTK size and position.
  f.outer_size = f.inner_size;
  f.outer_position = {int64_t{x} * scale, int64_t{y} * scale};
  f.inner_position = f.outer_position;
  // Once realized, the frame extents include the decorations and the origin gives the client area.
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    GdkRectangle frame;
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
  // Always reported as minimizable; GTK is not asked.
  f.minimizable = true;
  f.closable = gtk_window_get_deletable(w);
  f.visible = gtk_widget_get_visible(widget);
  f.enabled = gtk_widget_get_sensitive(widget);
  // Comes from the last request, as keep_above() explains.
  f.always_on_top = h->keep_above();
  gboolean dark = FALSE;
  // Read from the global GTK settings, so every window reports the same theme.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  f.theme = dark ? "dark" : "light";
  return f;
}

// Uses the first live view with this label; the allocation is relative to the view's parent
// widget.
std::optional<std::pair<PhysicalPosition, PhysicalSize>> GtkShellApp::webview_bounds(std::string_view label) {
  for (const auto& b : views_) {
    if (b->webview_label != label || !b->view) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(b->view), &a);
    const int64_t scale = gtk_widget_get_scale_factor(GTK_WIDGET(b->view));
    return std::pair{PhysicalPosition{a.x * scale, a.y * scale}, PhysicalSize{a.width * scale, a.height * scale}};
  }
  return std::nullopt;
}

Status GtkShellApp::toggle_maximize(std::string_view label) {
  GtkWindowHandle* h = handle(label);
  if (!h) return error("window not found");
  // A non-resizable window is left as it is, and ok is still returned.
  if (!gtk_window_get_resizable(h->gtk())) return ok();
  if (gtk_window_is_maximized(h->gtk())) gtk_window_unmaximize(h->gtk());
  else gtk_window_maximize(h->gtk());
  return ok();
}


// Geometry and work area are scaled to physical pixels by the monitor's integer scale factor; the
// name is the model string, empty when unknown.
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

// The primary monitor comes first, then the rest in display order; without a primary the order is
// plain display order. monitor_of_window returns indices into this order.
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

// MonitorFacts carries no identity, so the window's monitor is matched by position and size; the
// first entry with equal geometry wins.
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

// No pointer device gives (0, 0); otherwise the logical position is scaled by the monitor under
// the pointer, or by 1 when there is none.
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

// TRUE makes GTK keep the window instead of destroying it.
gboolean GtkShellApp::on_close_requested(GtkWindowHandle* h) {
  WindowEvent we;
  we.kind = WindowEvent::Kind::CloseRequested;
  return window_event(h, we).close_prevented ? TRUE : FALSE;
}

// Runs from the destroy signal, so the GTK widget is already going.
void GtkShellApp::on_destroyed(GtkWindowHandle* h) {
  auto keep = windows_[h->label()];  // the handle outlives its removal below
  // Forgotten first, so queued closures and handle() already treat the window as closed while the
  // Destroyed event is delivered.
  h->forget();
  for (auto& b : views_) {
    if (b->window_label == h->label()) b->view = nullptr;  // the binding stays: late signals may still name it
  }
  WindowEvent we;
  we.kind = WindowEvent::Kind::Destroyed;
  window_event(h, we);
  // h stays valid past this erase through keep.
  windows_.erase(h->label());
  // Closing the last window exits with code 0.
  if (windows_.empty()) request_exit(std::nullopt);
}

void GtkShellApp::on_focus(GtkWindowHandle* h, bool focused) {
  WindowEvent we;
  we.kind = WindowEvent::Kind::Focused;
  we.focused = focused;
  window_event(h, we);
}

// Fires ExitRequested with code, which is nullopt when the last window closed; the listener cannot
// stop the quit that follows.
void GtkShellApp::request_exit(std::optional<int> code) {
  if (exiting_) return;
  exiting_ = true;
  RunEvent re;
  re.kind = RunEvent::Kind::ExitRequested;
  re.exit_code = code;
  fire(re);
  exit_code_ = code.value_or(0);
  // Makes gtk_main return in run.
  gtk_main_quit();
}

void GtkShellApp::run(RunEventHandler on_run_event) {
  on_run_ = std::move(on_run_event);
  // High priority puts setup ahead of default-priority sources such as post_to_ui jobs.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer app) -> gboolean {
        static_cast<GtkShellApp*>(app)->started();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // Blocks until request_exit calls gtk_main_quit.
  gtk_main();
  RunEvent re;
  // Exit fires after the loop has ended, on the UI thread.
  re.kind = RunEvent::Kind::Exit;
  fire(re);
  // Threads that run for the life of the process are still going; end it without unwinding them.
  std::fflush(nullptr);
  _exit(exit_code_);
}

}  // namespace

// ------------------------------------------------------------------ builder

struct Builder::Impl {
  StateRegistry states;
  // The first state registration error reported through note; build fails with it.
  std::optional<std::string> state_error;
  WindowEventHandler on_window;
  SetupHandler setup;
  CommandHandler handler;
  bool dialogs = false;
  bool automation = false;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

StateRegistry& Builder::states() { return impl_->states; }
// Only the first failure is kept; later ones are dropped.
void Builder::note(Status st) {
  if (!st && !impl_->state_error) impl_->state_error = st.error();
}

Builder& Builder::enable_dialogs() {
  impl_->dialogs = true;
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  impl_->on_window = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  impl_->setup = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}
Builder& Builder::allow_automation(bool allow) {
  // When automation is not compiled in, the request is ignored.
  impl_->automation = allow && automation_compiled_in();
  return *this;
}

// Checks run in order: recorded state errors, presence of a display, GTK initialisation, then
// window creation. The calling thread becomes the UI thread.
Result<std::unique_ptr<App>> Builder::build(Context ctx) {
  if (impl_->state_error) return error(*impl_->state_error);
  if (display_name().empty()) {
    return error(
        "no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set; start quillbox in a graphical session "
        "(for example under xvfb-run)");
  }
  // gtk_init_check fails instead of aborting when the display named by the environment cannot be
  // opened.
  if (!gtk_init_check(nullptr, nullptr)) return error("cannot open display " + display_name());
  auto app = std::make_unique<GtkShellApp>(std::move(ctx), std::move(impl_->states), std::move(impl_->on_window),
                                           std::move(impl_->setup), std::move(impl_->handler), impl_->dialogs,
                                           impl_->automation);
  // On failure the partly built application is destroyed when this function returns.
  if (Status st = app->create(); !st) return error(st.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace pw::shell
