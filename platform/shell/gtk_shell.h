// The GTK 3 + WebKitGTK shell's own declarations, shared by its application, window and view parts.
// Everything that touches GTK runs on the UI thread (the thread that built the application); other
// threads reach it through post_to_ui.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/builtins.h"
#include "platform/shell/page_restarts.h"
#include "platform/shell/router.h"
#include "platform/shell/shell.h"
#include "platform/shell/view_policy.h"
#include "platform/shell/webview.h"
#include "platform/shell/window_lock_gtk.h"

namespace pw::shell::gtk {

class GtkShellApp;
class GtkChildView;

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
    return on_ui([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
  }
  Status set_keep_above(bool on) override {
    keep_above_ = on;
    return on_ui([on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
  }
  // GTK never reports the window manager's "above" state, so the last request stands for it.
  bool keep_above() const { return keep_above_; }
  Status close() override {
    return on_ui([](GtkWindow* w) { gtk_window_close(w); });
  }

  std::optional<bool> is_fullscreen() const override { return lock_ ? lock_->fullscreen() : std::nullopt; }
  std::optional<bool> is_input_held() const override { return lock_ ? lock_->input_held() : std::nullopt; }
  Status set_input_lock(bool on) override {
    return on_ui([this, on](GtkWindow*) { lock_->set_locked(on); });
  }
  void set_input_lock_listener(std::shared_ptr<InputLockListener> l) override {
    (void)on_ui([this, l](GtkWindow*) { lock_->set_listener(l); });
  }
  void attach_lock() { lock_ = std::make_unique<WindowLockGtk>(gtk_); }

  GtkWindow* gtk() const { return gtk_; }
  // Holds the window's own page and, above it, the child views at their bounds.
  GtkOverlay* overlay() const { return overlay_; }
  void set_overlay(GtkOverlay* o) { overlay_ = o; }
  void forget() {
    gtk_ = nullptr;
    overlay_ = nullptr;
  }

 private:
  Status on_ui(std::function<void(GtkWindow*)> f);

  GtkShellApp* app_;
  std::string label_;
  GtkWindow* gtk_;
  GtkOverlay* overlay_ = nullptr;
  std::atomic<bool> keep_above_{false};
  std::unique_ptr<WindowLockGtk> lock_;
};


// One web view with its place, for the bridge's callers, its policy and event delivery.
struct ViewBinding {
  GtkShellApp* app = nullptr;
  std::string window_label;
  std::string webview_label;
  WebKitWebView* view = nullptr;
  std::string token;  // the secret only the top frame's shim holds; empty in a child view
  std::unique_ptr<ViewPolicy> policy;
  unsigned refusals_logged = 0;
  // A child view's one command, sent from the shell's isolated script world, and its check.
  std::optional<std::string> channel_command;
  std::function<bool(const json::Value&)> channel_accepts;
  // The address the latest allowed navigation opens. When a load that the page or a history step
  // began starts, the view's address still names the page being left; every main-frame load is
  // decided just before it starts, and frames only navigate once their page has committed.
  std::optional<std::string> navigation_target;
  // A window's own page: the address it was first loaded from, and the ends of its process.
  std::string start_uri;
  PageRestarts restarts;
};


// 256 random bits as hex, from the kernel's CSPRNG.
std::string new_view_token();
// The display GTK would open, empty when none is set.
std::string display_name();
// The policy decisions of every view go to that view's own policy object.
gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer binding);
// The view's keys wait behind the clicks typed before them until the page has seen those (key_order.h).
void keep_keys_behind_clicks(WebKitWebView* view);

class GtkShellApp : public App, private BuiltinPlatform {
 public:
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
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::shared_ptr<WebView> webview(std::string_view label) override;
  Result<std::shared_ptr<WebView>> create_child_webview(std::string_view window_label, ChildWebViewSettings wanted) override;
  Status close_child_webview(std::string_view label) override;
  Status emit(std::string_view event, std::string payload_json) override;
  void post_to_ui(std::function<void()> closure) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  void exit(int code) override {
    post_to_ui([this, code] { request_exit(code); });
  }
  bool is_ending() const override { return ending_.load(); }
  Result<std::optional<std::string>> save_file_dialog(SaveDialogRequest request) override;
  const StateRegistry& states() const override { return states_; }

  [[noreturn]] void run(RunEventHandler on_run_event) override;

  // Signal handlers.
  void serve(WebKitURISchemeRequest* req);
  void on_message(ViewBinding* b, JSCValue* value, WebKitScriptMessageReply* reply);
  void log_refused(ViewBinding* b, const std::string& command);
  gboolean on_close_requested(GtkWindowHandle* h);
  // SIGTERM, SIGINT or SIGHUP (UI thread): the pages finish their work, then the program ends.
  void on_exit_signal();
  // A close request for a window while one of its pages' dialogs holds GTK's grab, which would drop
  // it: it is taken as the close request it is. True when it was taken.
  bool close_behind_dialog(GdkWindow* window);
  void on_destroyed(GtkWindowHandle* h);
  void on_focus(GtkWindowHandle* h, bool focused);
  void on_channel_message(ViewBinding* b, JSCValue* value, WebKitScriptMessageReply* reply);
  // The page's alert, confirm, prompt or leave confirmation: TRUE when the shell shows it.
  gboolean on_script_dialog(ViewBinding* b, WebKitScriptDialog* dialog);
  void forget_script_dialog(GtkWidget* dialog) { script_dialogs_.erase(dialog); }
  Responder reply_to(JSCValue* value, WebKitScriptMessageReply* reply);
  // A download a child view's engine started by itself, put to that view's policy.
  bool allow_child_download(WebKitWebView* from, const DownloadEvent& ev);
  void on_page_committed(ViewBinding* b) { listeners_.forget_view(b->webview_label); }
  // The engine's process behind a window's own page ended (reason: the engine's, as a word): the
  // page is loaded again, or, when it keeps ending, the window says so in its place.
  void on_page_process_ended(ViewBinding* b, const char* reason);
  // The main page has loaded: the spell checker's dictionaries follow, off the start-up path.
  void on_page_loaded(ViewBinding* b);
  void start_spell_checking();
  WebKitWebView* main_view() const {
    for (const auto& b : views_) {
      if (b->webview_label == "main" && b->view) return b->view;
    }
    return nullptr;
  }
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
  // The window's own page: the application's assets, its bridge, the application's policy.
  WebKitWebView* create_view(const std::string& window_label, const std::string& webview_label, std::string start_uri);
  WebKitWebContext* child_view_context();
  void request_exit(std::optional<int> code);
  // Lets the own pages of one window (every window when none) finish their last work, then runs
  // then(); a page that does not answer within the bound is not waited for.
  void flush_pages_then(std::optional<std::string> window_label, std::function<void()> then);
  void watch_exit_signals();
  void watch_closes_behind_dialogs();
  // Whether the window's pages are being asked for their last work (the window closes, or the
  // program ends): their dialogs are answered as cancelled, as a browser does when a tab closes.
  bool window_is_ending(const std::string& window_label) const {
    return ending_.load() || closing_windows_.count(window_label) > 0;
  }
  // Answers the open dialogs of the window's pages (every window's when none) as cancelled; at the
  // exit each is logged, a dead page's are not.
  void cancel_script_dialogs(const std::optional<std::string>& window_label, bool at_exit = true);
  void reload_page(ViewBinding* b);
  // The window's own page is given up: a message takes its place.
  void show_page_lost(ViewBinding* b);
  void fire(RunEvent& ev) {
    if (on_run_) on_run_(*this, ev);
  }
  // The listener first, then the run-event callback; answers the event as the listener left it.
  WindowEvent window_event(GtkWindowHandle* h, const WindowEvent& we);
  Status emit_to_views(std::optional<std::string> target, std::string_view event, std::string payload_json);
  GtkWindowHandle* handle(std::string_view label) const {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() || !it->second->gtk() ? nullptr : it->second.get();
  }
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
  WebKitWebContext* child_ctx_ = nullptr;  // pages from outside: nothing shared with web_ctx_
  std::map<std::string, std::shared_ptr<GtkWindowHandle>> windows_;
  std::vector<std::unique_ptr<ViewBinding>> views_;
  std::map<std::string, std::shared_ptr<GtkChildView>> child_views_;
  bool spell_checking_ = false;
  bool exiting_ = false;
  std::atomic<bool> ending_{false};
  std::set<std::string> closing_windows_;  // closed, waiting for their pages
  std::set<GtkWidget*> script_dialogs_;    // the pages' dialogs the shell shows, while open
  std::set<std::string> lost_pages_;       // windows whose own page is no longer loaded again
  int exit_code_ = 0;
};

}  // namespace pw::shell::gtk
