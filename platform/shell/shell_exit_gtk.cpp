// The way out of the GTK shell: a window that closes, or a termination signal, first lets the
// application's own pages finish their last work (the student's unsaved text) and waits for it
// within a bound, so nothing typed just before the end is lost.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/debug_log.h"
#include "platform/shell/gtk_shell.h"

namespace pw::shell::gtk {

namespace {

// The page's work is a save on the local disk; a page that takes longer is hung, and the program
// must still end.
constexpr guint kExitFlushBoundMs = 3000;

// After a termination signal the program ends within this time even when its UI thread does not get
// there (hung, or an exit that waits on the network for long).
constexpr std::chrono::seconds kSignalExitBackstop{15};

// Awaited by the engine: the shim's promise settles when the page's own work has.
constexpr std::string_view kExitFlushScript =
    "return window.__pw_ipc && window.__pw_ipc.flushForExit ? await window.__pw_ipc.flushForExit() : null;";

// One wait for the pages: whichever comes first, the last page's answer or the bound, ends it once.
struct ExitFlush {
  std::function<void()> then;
  int pending = 0;
  guint bound_source = 0;
  GCancellable* cancel = g_cancellable_new();
  bool done = false;

  ~ExitFlush() { g_object_unref(cancel); }

  void finish() {
    if (done) return;
    done = true;
    if (bound_source) g_source_remove(bound_source);
    bound_source = 0;
    g_cancellable_cancel(cancel);
    auto next = std::move(then);
    next();
  }
};

using FlushRef = std::shared_ptr<ExitFlush>;

void page_answered_cb(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FlushRef> flush(static_cast<FlushRef*>(data));
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
  if (value) g_object_unref(value);
  if (err) {
    // The page could not be asked (its script world is gone): there is nothing left to wait for.
    if (!(*flush)->done) student_debug_log("shell.exit_flush_failed", "reason=" + debug_quoted(err->message));
    g_error_free(err);
  }
  if ((*flush)->done) return;
  if (--(*flush)->pending == 0) (*flush)->finish();
}

gboolean bound_passed_cb(gpointer data) {
  ExitFlush* flush = static_cast<FlushRef*>(data)->get();
  flush->bound_source = 0;  // removed by returning below
  student_debug_log("shell.exit_flush_timeout", "bound_ms=" + std::to_string(kExitFlushBoundMs));
  flush->finish();
  return G_SOURCE_REMOVE;
}

std::atomic<int> exit_signals{0};
int exit_signal_pipe = -1;

// Runs on whichever thread the signal lands on: only async-signal-safe calls.
extern "C" void on_exit_signal_raw(int sig) {
  // A second signal while the program finishes means: now.
  if (exit_signals.fetch_add(1) >= 1) ::_exit(128 + sig);
  const unsigned char s = static_cast<unsigned char>(sig);
  (void)!::write(exit_signal_pipe, &s, 1);
}

// Every event passes here before GTK's own handling.
void exit_event_handler(GdkEvent* event, gpointer app) {
  if (event->type == GDK_DELETE && static_cast<GtkShellApp*>(app)->close_behind_dialog(event->any.window)) return;
  gtk_main_do_event(event);
}

}  // namespace

void GtkShellApp::watch_closes_behind_dialogs() { gdk_event_handler_set(exit_event_handler, this, nullptr); }

bool GtkShellApp::close_behind_dialog(GdkWindow* window) {
  if (script_dialogs_.empty() || !window) return false;
  GtkWidget* grab = gtk_grab_get_current();
  for (const auto& [label, h] : windows_) {
    if (!h->gtk() || gtk_widget_get_window(GTK_WIDGET(h->gtk())) != window) continue;
    // Only a grab held by another window (the dialog) keeps GTK from handing the close on.
    if (!grab || gtk_widget_get_toplevel(grab) == GTK_WIDGET(h->gtk())) return false;
    on_close_requested(h.get());
    return true;
  }
  return false;
}

void GtkShellApp::flush_pages_then(std::optional<std::string> window_label, std::function<void()> then) {
  auto flush = std::make_shared<ExitFlush>();
  flush->then = std::move(then);
  // A page waiting inside its own alert, confirm or prompt runs no script until it is answered,
  // so its last save would wait behind the dialog until the bound.
  cancel_script_dialogs(window_label);
  for (const auto& b : views_) {
    // Only the application's own pages hold the student's work; a child view shows other sites.
    if (!b->view || b->token.empty() || b->webview_label != b->window_label) continue;
    if (window_label && *window_label != b->window_label) continue;
    // What is typed from here on would miss the save being waited for.
    if (GtkWindowHandle* w = handle(b->window_label)) gtk_widget_set_sensitive(GTK_WIDGET(w->gtk()), FALSE);
    ++flush->pending;
    webkit_web_view_call_async_javascript_function(b->view, kExitFlushScript.data(),
                                                   static_cast<gssize>(kExitFlushScript.size()), nullptr, nullptr,
                                                   nullptr, flush->cancel, page_answered_cb, new FlushRef(flush));
  }
  if (flush->pending == 0) {
    flush->finish();
    return;
  }
  flush->bound_source = g_timeout_add_full(G_PRIORITY_DEFAULT, kExitFlushBoundMs, bound_passed_cb, new FlushRef(flush),
                                           [](gpointer p) { delete static_cast<FlushRef*>(p); });
}

gboolean GtkShellApp::on_close_requested(GtkWindowHandle* h) {
  const std::string label = h->label();
  if (closing_windows_.count(label)) return TRUE;  // already on its way out
  WindowEvent we;
  we.kind = WindowEvent::Kind::CloseRequested;
  we.page_lost = lost_pages_.count(label) > 0;
  if (window_event(h, we).close_prevented) return TRUE;
  closing_windows_.insert(label);
  // The last window closing ends the program.
  if (closing_windows_.size() >= windows_.size()) ending_ = true;
  // The window stays until its page is done; then it goes as the close button would have done it.
  flush_pages_then(label, [this, label] {
    if (GtkWindowHandle* w = handle(label)) gtk_widget_destroy(GTK_WIDGET(w->gtk()));
  });
  return TRUE;
}

void GtkShellApp::watch_exit_signals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    student_debug_log("shell.exit_signals_unwatched", "reason=" + debug_quoted(std::strerror(errno)));
    return;
  }
  exit_signal_pipe = fds[1];
  // The signal is taken up here rather than in the UI thread's loop, so that a UI thread that
  // never gets to it cannot keep the program from ending.
  std::thread([this, wake = fds[0]] {
    unsigned char sig = 0;
    while (::read(wake, &sig, 1) < 0 && errno == EINTR) {
    }
    ending_ = true;  // said at once to a later start, even while the UI thread is busy
    post_to_ui([this] { on_exit_signal(); });
    std::this_thread::sleep_for(kSignalExitBackstop);
    student_debug_log("shell.exit_backstop", "signal=" + std::to_string(sig));
    ::_exit(128 + sig);
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_exit_signal_raw;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void GtkShellApp::on_exit_signal() {
  student_debug_log("shell.exit_signal", "");
  ending_ = true;
  flush_pages_then(std::nullopt, [this] { request_exit(std::nullopt); });
}

}  // namespace pw::shell::gtk
