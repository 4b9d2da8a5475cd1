// The view part of the GTK shell: the window's own page with the application's bridge, child views
// for pages from outside, each view's policy object, and event delivery to pages.
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/debug_log.h"
#include "base/hex.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/shell/gtk_shell.h"
#include "platform/shell/page_shim.h"
#include "platform/shell/placement.h"

namespace pw::shell::gtk {

// 256 random bits as hex, from the kernel's CSPRNG.
std::string new_view_token() {
  uint8_t raw[32];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) std::abort();  // no randomness: no safe bridge either
  }
  return hex_encode(std::span<const uint8_t>(raw, sizeof raw));
}

namespace {

gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer b) {
  auto* binding = static_cast<ViewBinding*>(b);
  binding->app->on_message(binding, value, reply);
  return TRUE;
}

gboolean script_dialog_cb(WebKitWebView*, WebKitScriptDialog* dialog, gpointer b) {
  auto* binding = static_cast<ViewBinding*>(b);
  return binding->app->on_script_dialog(binding, dialog);
}

// The application's pages draw their own tooltips from `data-tooltip`; the engine's tooltip from an
// element's `title` would show a second one beside it and linger after the pointer has gone. The
// engine's own handler runs after this one, so the emission stops here.
gboolean no_native_tooltip_cb(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer b) {
  auto* binding = static_cast<ViewBinding*>(b);
  if (event == WEBKIT_LOAD_COMMITTED) binding->app->on_page_committed(binding);
  if (event == WEBKIT_LOAD_FINISHED) binding->app->on_page_loaded(binding);
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded_memory_limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated_by_api";
  }
  return "unknown";
}

void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer b) {
  auto* binding = static_cast<ViewBinding*>(b);
  binding->app->on_page_process_ended(binding, termination_reason(reason));
}


}  // namespace

namespace {

std::string navigation_uri(WebKitPolicyDecision* d) {
  WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  return uri ? uri : "";
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

}  // namespace

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer b) {
  auto* binding = static_cast<ViewBinding*>(b);
  ViewPolicy& policy = *binding->policy;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Every frame's navigation comes here, so a frame cannot load what the top page may not.
      std::string uri = navigation_uri(d);
      if (uri.empty() || !policy.allow_navigation(uri)) {
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      binding->navigation_target = uri;
      webkit_policy_decision_use(d);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      std::string uri = navigation_uri(d);
      webkit_policy_decision_ignore(d);  // no view opens a window of its own
      if (!uri.empty()) policy.new_window(uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(rd);
      // What the engine cannot show, or what the server sends as a file, would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(rd) || is_attachment(response)) {
        const char* uri = webkit_uri_response_get_uri(response);
        DownloadEvent ev;
        ev.url = uri ? uri : "";
        if (policy.allow_download(ev)) webkit_policy_decision_download(d);
        else webkit_policy_decision_ignore(d);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// ------------------------------------------------------------------ the window's own page

#if defined(PW_ALLOW_AUTOMATION) || defined(PW_BENCH_PAGE_SCRIPT)
namespace {

// A test's or benchmark's script from a file, run before the page's own; none without a path.
void add_script_file(WebKitUserContentManager* ucm, const char* path) {
  gchar* text = nullptr;
  if (!path || !g_file_get_contents(path, &text, nullptr, nullptr)) return;
  WebKitUserScript* extra = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, extra);
  webkit_user_script_unref(extra);
  g_free(text);
}

}  // namespace
#endif

WebKitWebView* GtkShellApp::create_view(const std::string& window_label, const std::string& webview_label,
                                        std::string start_uri) {
  std::string token = new_view_token();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* shim = webkit_user_script_new(page_shim(ctx_.assets.page_shim(), token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, shim);
  webkit_user_script_unref(shim);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  bool automated = false;
#ifdef PW_ALLOW_AUTOMATION
  automated = automation_ && webview_label == "main";
  // A test can give the automated page a script that runs before the application's own (to set
  // up its test hooks); never in a shipped program, never without the automation flag.
  if (automated) add_script_file(ucm, std::getenv("PW_AUTOMATION_PAGE_SCRIPT"));
#endif
#ifdef PW_BENCH_PAGE_SCRIPT
  // The start-up benchmark's build of the program: its page script tells when the page is ready.
  if (webview_label == "main") add_script_file(ucm, std::getenv("PW_BENCH_PAGE_SCRIPT"));
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx_, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(settings);

  auto binding = std::make_unique<ViewBinding>();
  binding->app = this;
  binding->window_label = window_label;
  binding->webview_label = webview_label;
  binding->view = view;
  binding->token = std::move(token);
  binding->policy = own_content_policy();
  binding->start_uri = std::move(start_uri);
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(message_cb), binding.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, std::string(kMessageHandlerName).c_str(),
                                                                          nullptr);
  g_object_unref(ucm);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), binding.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), binding.get());
  // Only the application's own pages: a child view's page keeps the engine's dialog, titled with
  // that page's address, so it cannot speak in the program's name.
  g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog_cb), binding.get());
  // Child views keep the engine's tooltips: outside pages have no tooltips of their own.
  g_signal_connect(view, "query-tooltip", G_CALLBACK(no_native_tooltip_cb), nullptr);
  // The page's process can end under it (a fault of the engine or its graphics driver, memory).
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), binding.get());
  // A key typed after a click reaches the page after it: the click opens the dialog the key is for.
  keep_keys_behind_clicks(view);
  views_.push_back(std::move(binding));
  return view;
}

// ------------------------------------------------------------------ the page's process ended

void GtkShellApp::on_page_process_ended(ViewBinding* b, const char* reason) {
  const std::string detail = "view=" + b->webview_label + " reason=" + reason;
  // The program's own ending takes the engine's processes with it: nothing to bring back.
  if (ending_.load() || exiting_ || closing_windows_.count(b->window_label) || !b->view) {
    student_debug_log("shell.page_process_ended", detail + " action=none_ending");
    return;
  }
  const bool reload = b->restarts.reload_after_end(PageRestarts::Clock::now());
  student_debug_log("shell.page_process_ended", detail + " ends_within_minute=" + std::to_string(b->restarts.recent_ends()) +
                                                    (reload ? " action=reload" : " action=stop"));
  // A dialog of the page that is gone waits for nobody.
  cancel_script_dialogs(b->window_label, false);
  // Nothing of the window is touched meanwhile: its size, its place on top and its hold on the
  // keyboard stay as a lockdown left them, and so does the view's policy.
  RunEvent ended;
  ended.kind = RunEvent::Kind::PageEnded;
  ended.window_label = b->window_label;
  ended.page_reloading = reload;
  fire(ended);
  if (reload) {
    reload_page(b);
    return;
  }
  lost_pages_.insert(b->window_label);
  student_debug_log("shell.page_reload_stopped", "view=" + b->webview_label + " message=" + debug_quoted(kPageLostText));
  show_page_lost(b);
}

void GtkShellApp::reload_page(ViewBinding* b) {
  // The page starts as at the program's start, told by its address that it came back.
  webkit_web_view_load_uri(b->view, (b->start_uri + std::string(kPageReloadedQuery)).c_str());
}

namespace {

void close_lost_window_cb(GtkButton* button, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(button));
  if (gtk_widget_is_toplevel(top)) gtk_window_close(GTK_WINDOW(top));
}

}  // namespace

void GtkShellApp::show_page_lost(ViewBinding* b) {
  GtkWindowHandle* h = handle(b->window_label);
  if (!h || !h->overlay()) return;
  GtkWidget* label = gtk_label_new(std::string(kPageLostText).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  GtkWidget* close = gtk_button_new_with_label(std::string(kPageLostCloseLabel).c_str());
  gtk_widget_set_halign(close, GTK_ALIGN_CENTER);
  g_signal_connect(close, "clicked", G_CALLBACK(close_lost_window_cb), nullptr);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 24);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), close, FALSE, FALSE, 0);
  GtkWidget* sheet = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(sheet), column);
  gtk_widget_set_halign(sheet, GTK_ALIGN_FILL);
  gtk_widget_set_valign(sheet, GTK_ALIGN_FILL);
  // A plain dark sheet over the whole page, unlike anything the page itself shows.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "* { background-color: #202124; color: #ffffff; font-size: 16px; }", -1, nullptr);
  for (GtkWidget* w : {sheet, label}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);
  gtk_overlay_add_overlay(h->overlay(), sheet);
  gtk_widget_show_all(sheet);
  // Enter or Space closes: the keyboard reaches the window even while a lockdown holds it.
  gtk_widget_grab_focus(close);
}

// ------------------------------------------------------------------ the IPC bridge

constexpr std::string_view kRefusedFrameText = "The bridge answers only the top-level page of the application";

void GtkShellApp::log_refused(ViewBinding* b, const std::string& command) {
  // Bounded, so a frame posting in a loop cannot flood the log.
  constexpr unsigned kMaxLogged = 20;
  if (b->refusals_logged > kMaxLogged) return;
  if (++b->refusals_logged > kMaxLogged) {
    std::fprintf(stderr, "bridge: further refused messages from web view %s are not logged\n", b->webview_label.c_str());
    return;
  }
  const char* from = b->token.empty() ? "refused a message on the channel"
                                      : "refused a message from a frame other than the top-level page";
  const std::string line = refused_message_line(from, b->webview_label, command);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Holds the page's reply until the command answers; the answer is sent on the UI thread whichever
// thread gives it.
Responder GtkShellApp::reply_to(JSCValue* value, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  auto* jctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  return Responder([this, reply, jctx](bool ok, std::string json) {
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
}

void GtkShellApp::on_message(ViewBinding* b, JSCValue* value, WebKitScriptMessageReply* reply) {
  Responder responder = reply_to(value, reply);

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

  const char* uri = webkit_web_view_get_uri(b->view);
  Caller caller{b->window_label, b->webview_label, uri && is_app_url(uri)};
  route_call(ctx_, builtins_, handler_, *this,
             Invoke{std::move(msg->command), std::move(msg->payload), std::move(caller), std::move(responder)});
}

Status GtkShellApp::emit(std::string_view event, std::string payload_json) {
  return emit_to_views(std::nullopt, event, std::move(payload_json));
}

Status GtkShellApp::emit_to_views(std::optional<std::string> target, std::string_view event, std::string payload_json) {
  if (Status st = check_event_name(event); !st) return st;
  std::string script = "window.__pw_ipc&&window.__pw_ipc.dispatch(" + json::to_compact(json::Value(event)) + "," +
                       payload_json + ")";
  auto deliver = [this, ev = std::string(event), script, target = std::move(target)] {
    for (const auto& b : views_) {
      if (!b->view || !listeners_.listening(b->webview_label, ev)) continue;
      if (target && *target != b->webview_label && *target != b->window_label) continue;
      webkit_web_view_evaluate_javascript(b->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  };
  if (on_ui_thread()) deliver();
  else post_to_ui(deliver);
  return ok();
}
std::vector<std::pair<std::string, std::string>> GtkShellApp::webviews() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& b : views_) {
    if (b->view) out.emplace_back(b->window_label, b->webview_label);
  }
  return out;
}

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

// ------------------------------------------------------------------ child views

namespace {

// The script world in which the shell's own scripts run inside a child view: pages share its DOM but
// none of its globals, so they can neither see nor call what lives there.
constexpr const char* kChildWorld = "penwright-shell";
constexpr const char* kChannelHandler = "pw_channel";

// The child view's half of its one channel, in the shell's world only. Same call shape as the
// application's bridge (invoke(cmd, args) -> Promise), so the shell's scripts are written once.
constexpr const char* kChannelScript = R"JS((function () {
  'use strict';
  if (window.__pw_ipc) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.pw_channel;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  function invoke(cmd, args) {
    return post(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args })).then(function (reply) {
      var r = JSON.parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }
  Object.defineProperty(window, '__pw_ipc', { value: Object.freeze({ invoke: invoke }) });
})();)JS";

constexpr std::string_view kChannelRefusedText = "This view's channel does not accept that message";

gboolean channel_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer b) {
  auto* binding = static_cast<ViewBinding*>(b);
  binding->app->on_channel_message(binding, value, reply);
  return TRUE;
}

}  // namespace

class GtkChildView : public WebView, public std::enable_shared_from_this<GtkChildView> {
 public:
  GtkChildView(GtkShellApp* app, std::string label, WebKitWebView* view) : app_(app), label_(std::move(label)), view_(view) {
    g_object_set_data_full(G_OBJECT(view_), "pw-bounds", new PixelRect{}, [](gpointer p) { delete static_cast<PixelRect*>(p); });
  }

  const std::string& label() const override { return label_; }
  std::string url() const override {
    const char* u = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return u ? u : "";
  }
  Status navigate(std::string url) override {
    return on_ui([url](WebKitWebView* v) { webkit_web_view_load_uri(v, url.c_str()); });
  }
  Status reload() override {
    return on_ui([](WebKitWebView* v) { webkit_web_view_reload(v); });
  }
  Status evaluate_script(std::string script) override {
    return on_ui([script](WebKitWebView* v) {
      webkit_web_view_evaluate_javascript(v, script.c_str(), static_cast<gssize>(script.size()), kChildWorld, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }
  Status set_zoom(double factor) override {
    if (!std::isfinite(factor) || factor <= 0) return error("invalid zoom factor");
    return on_ui([factor](WebKitWebView* v) { webkit_web_view_set_zoom_level(v, factor); });
  }
  Status set_bounds(LogicalRect r) override {
    return on_ui([r](WebKitWebView* v) {
      *static_cast<PixelRect*>(g_object_get_data(G_OBJECT(v), "pw-bounds")) = pixel_bounds(r);
      gtk_widget_queue_resize(GTK_WIDGET(v));
    });
  }
  Status show() override {
    return on_ui([](WebKitWebView* v) { gtk_widget_show(GTK_WIDGET(v)); });
  }
  Status hide() override {
    return on_ui([](WebKitWebView* v) { gtk_widget_hide(GTK_WIDGET(v)); });
  }

  WebKitWebView* gtk() const { return view_; }
  void forget() { view_ = nullptr; }

 private:
  Status on_ui(std::function<void(WebKitWebView*)> f) {
    if (app_->on_ui_thread()) {
      if (!view_) return error("web view " + label_ + " is closed");
      f(view_);
      return ok();
    }
    app_->post_to_ui([self = shared_from_this(), f = std::move(f)] {
      if (self->view_) f(self->view_);
    });
    return ok();
  }

  GtkShellApp* app_;
  std::string label_;
  WebKitWebView* view_;
};

namespace {

struct ChildSignals {
  ViewBinding* binding = nullptr;
  std::shared_ptr<GtkChildView> view;
  WebViewHooks hooks;
  std::chrono::milliseconds answer_timeout{0};
  // The engine met a certificate it refuses; the load's failure follows.
  bool tls_refused = false;
  // A load failed: its finish is not a page ready.
  bool failed_load_finishing = false;
  // The page shown in place of a failed one is loading, under the failed address: its start is not
  // reported, and its finish is reported as a failure page's.
  std::optional<std::string> failure_page_for;
  // The address of the load under way, from its start.
  std::string started_url;
  // The engine refused that address itself and showed an empty page instead: its finish is the
  // failure of the address.
  bool blanked = false;
  // Runs while a load waits for its answer; it ends the load, which then fails as not answered.
  guint answer_timer = 0;
  bool answer_timed_out = false;

  ChildSignals() = default;
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;
  ~ChildSignals() { stop_answer_timer(); }

  void stop_answer_timer() {
    if (answer_timer) g_source_remove(std::exchange(answer_timer, 0));
  }
};

gboolean answer_timeout_cb(gpointer p) {
  auto* s = static_cast<ChildSignals*>(p);
  s->answer_timer = 0;
  if (WebKitWebView* v = s->view->gtk()) {
    s->answer_timed_out = true;
    webkit_web_view_stop_loading(v);  // the load fails as cancelled, which the flag names
  }
  return G_SOURCE_REMOVE;
}

void start_answer_timer(ChildSignals* s) {
  s->stop_answer_timer();
  s->answer_timed_out = false;
  if (s->answer_timeout.count() <= 0) return;
  s->answer_timer = g_timeout_add(static_cast<guint>(s->answer_timeout.count()), answer_timeout_cb, s);
}

bool is_blank(std::string_view url) { return url.empty() || url.starts_with("about:"); }

// Shows the hook's page under the failed address (so Reload tries that address again); neither the
// failure nor that page is reported as a page ready. False without a hook.
bool show_failure_page(WebKitWebView* v, ChildSignals* s, const std::string& url, LoadError error) {
  s->stop_answer_timer();
  s->blanked = false;
  if (!s->hooks.on_load_failed) return false;
  std::string page = s->hooks.on_load_failed(*s->view, url, error);
  s->failure_page_for = url;
  webkit_web_view_load_alternate_html(v, page.c_str(), url.c_str(), nullptr);
  return true;
}

// The engine's refusal of a port it never connects to: the address has a port of its own.
LoadFailure blank_failure(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  const bool own_port = uri && g_uri_get_port(uri) != -1;
  if (uri) g_uri_unref(uri);
  return own_port ? LoadFailure::RestrictedPort : LoadFailure::Other;
}

void child_load_changed_cb(WebKitWebView* v, WebKitLoadEvent event, gpointer p) {
  auto* s = static_cast<ChildSignals*>(p);
  const char* uri = webkit_web_view_get_uri(v);
  std::string url = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      if (s->binding->navigation_target) url = *std::exchange(s->binding->navigation_target, std::nullopt);
      s->blanked = false;
      // The page shown for a failed address starts under that address; any other start replaced it.
      if (s->failure_page_for && std::exchange(s->failure_page_for, std::nullopt) == url) {
        s->failure_page_for = url;
        s->started_url.clear();
        break;
      }
      s->started_url = url;
      start_answer_timer(s);
      if (s->hooks.on_page_load) s->hooks.on_page_load(*s->view, url, PageLoadPhase::Started);
      break;
    case WEBKIT_LOAD_COMMITTED:
      s->stop_answer_timer();
      // An address the engine will not load (a restricted port) commits as an empty page, with no
      // failure of its own.
      s->blanked = !s->failure_page_for && !is_blank(s->started_url) && url == "about:blank";
      s->binding->app->on_page_committed(s->binding);
      break;
    case WEBKIT_LOAD_FINISHED:
      s->stop_answer_timer();
      if (std::exchange(s->failed_load_finishing, false)) break;
      if (s->blanked) {
        std::string failed = std::exchange(s->started_url, std::string());
        LoadFailure failure = blank_failure(failed);
        if (show_failure_page(v, s, failed, LoadError{failure, "the engine showed about:blank instead"})) break;
      }
      if (s->hooks.on_page_load) {
        const bool failure_page = std::exchange(s->failure_page_for, std::nullopt).has_value();
        s->hooks.on_page_load(*s->view, url, failure_page ? PageLoadPhase::FailurePageFinished : PageLoadPhase::Finished);
      } else {
        s->failure_page_for.reset();
      }
      break;
    default:
      break;
  }
}

// Why a load failed, in the student's terms; none for a load that was only stopped (the student
// went elsewhere, or a response became a download the policy refused).
std::optional<LoadFailure> load_failure(const GError* e, bool tls_refused) {
  if (!e || g_error_matches(e, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(e, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(e, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return std::nullopt;
  }
  if (tls_refused || e->domain == G_TLS_ERROR) return LoadFailure::Insecure;
  if (g_error_matches(e, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) {
    return LoadFailure::RestrictedPort;
  }
  if (e->domain == G_RESOLVER_ERROR) {
    return e->code == G_RESOLVER_ERROR_NOT_FOUND ? LoadFailure::UnknownHost : LoadFailure::NoConnection;
  }
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return LoadFailure::Refused;
      case G_IO_ERROR_HOST_NOT_FOUND: return LoadFailure::UnknownHost;
      case G_IO_ERROR_TIMED_OUT: return LoadFailure::TimedOut;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_CONNECTION_CLOSED: return LoadFailure::NoConnection;
      default: break;
    }
  }
  if (g_error_matches(e, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT)) return LoadFailure::NoConnection;
  return LoadFailure::Other;
}

gboolean child_tls_refused_cb(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer p) {
  static_cast<ChildSignals*>(p)->tls_refused = true;
  return FALSE;  // no exception for the certificate: the load fails
}

// The view shows the hook's page under the failed address, and neither the failed load nor that
// page is reported as a page ready. A load that got no answer in time was ended by its timer.
gboolean child_load_failed_cb(WebKitWebView* v, WebKitLoadEvent, gchar* failing_uri, GError* e, gpointer p) {
  auto* s = static_cast<ChildSignals*>(p);
  s->stop_answer_timer();
  const bool timed_out = std::exchange(s->answer_timed_out, false);
  std::optional<LoadFailure> failure =
      timed_out ? LoadFailure::TimedOut : load_failure(e, std::exchange(s->tls_refused, false));
  if (!failure || !failing_uri) return FALSE;
  std::string detail = timed_out ? "no answer within " + std::to_string(s->answer_timeout.count()) + " ms"
                                 : std::string(g_quark_to_string(e->domain)) + " " + std::to_string(e->code) + ": " + e->message;
  if (!show_failure_page(v, s, failing_uri, LoadError{*failure, std::move(detail)})) return FALSE;
  s->failed_load_finishing = true;
  return TRUE;
}

// The view's web process ended (it crashed, ran out of memory, or was killed): what it drew is no
// page any more. The view shows the failure page under the address it showed, in a new process.
void child_process_terminated_cb(WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* s = static_cast<ChildSignals*>(p);
  const char* uri = webkit_web_view_get_uri(v);
  std::string url = uri && *uri ? uri : "about:blank";
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was ended by the program"
                                                                      : "crashed";
  s->failed_load_finishing = false;
  s->failure_page_for.reset();
  (void)show_failure_page(v, s, url, LoadError{LoadFailure::Crashed, std::string("the web process ") + why});
}

void child_title_cb(WebKitWebView* v, GParamSpec*, gpointer p) {
  auto* s = static_cast<ChildSignals*>(p);
  const char* title = webkit_web_view_get_title(v);
  if (s->hooks.on_title_changed) s->hooks.on_title_changed(*s->view, title ? title : "");
}

void child_destroy_cb(GtkWidget*, gpointer p) {
  auto* s = static_cast<ChildSignals*>(p);
  s->stop_answer_timer();
  s->view->forget();
  s->binding->view = nullptr;  // the binding stays: late signals may still name it
}

// Downloads that start without a response decision (a link's download attribute, for instance).
void child_download_cb(WebKitWebContext*, WebKitDownload* download, gpointer app) {
  WebKitWebView* from = webkit_download_get_web_view(download);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  DownloadEvent ev;
  ev.url = uri ? uri : "";
  if (!static_cast<GtkShellApp*>(app)->allow_child_download(from, ev)) webkit_download_cancel(download);
}

}  // namespace

bool GtkShellApp::allow_child_download(WebKitWebView* from, const DownloadEvent& ev) {
  for (const auto& b : views_) {
    if (b->view == from && from) return b->policy->allow_download(ev);
  }
  return false;
}

WebKitWebContext* GtkShellApp::child_view_context() {
  if (child_ctx_) return child_ctx_;
  // Nothing kept on disk and nothing shared with the application's context: no storage, cookies,
  // cache or custom scheme of the application is reachable from outside pages.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
#ifdef PW_ALLOW_AUTOMATION
  // Tests serve outside pages from a loopback server under any host name through this proxy.
  if (const char* proxy = automation_ ? std::getenv("PW_AUTOMATION_CHILD_PROXY") : nullptr) {
    // Loopback addresses and the reserved ".invalid" names are reached directly, so a test can
    // meet a refused connection and an unknown host as the student would.
    const gchar* const direct[] = {"127.0.0.1", "*.invalid", nullptr};
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, direct);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
#endif
  child_ctx_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  g_signal_connect(child_ctx_, "download-started", G_CALLBACK(child_download_cb), this);
  return child_ctx_;
}

std::shared_ptr<WebView> GtkShellApp::webview(std::string_view label) {
  auto it = child_views_.find(std::string(label));
  return it == child_views_.end() || !it->second->gtk() ? nullptr : it->second;
}

Result<std::shared_ptr<WebView>> GtkShellApp::create_child_webview(std::string_view window_label, ChildWebViewSettings wanted) {
  if (!on_ui_thread()) return error("child web views are created on the UI thread");
  GtkWindowHandle* h = handle(window_label);
  if (!h || !h->overlay()) return error("window " + std::string(window_label) + " not found");
  if (wanted.label.empty() || window(wanted.label) || child_views_.contains(wanted.label)) {
    return error("a web view labelled `" + wanted.label + "` already exists");
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (wanted.channel_command) {
    WebKitUserScript* channel = webkit_user_script_new_for_world(
        kChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChildWorld,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, channel);
    webkit_user_script_unref(channel);
  }
#ifdef PW_ALLOW_AUTOMATION
  // A test can run a script of its own in the shell's world of the view, to try the channel from
  // where the shell's scripts call it; never in a shipped program, never without the automation flag.
  if (const char* path = automation_ ? std::getenv("PW_AUTOMATION_CHILD_WORLD_SCRIPT") : nullptr) {
    gchar* text = nullptr;
    if (g_file_get_contents(path, &text, nullptr, nullptr)) {
      WebKitUserScript* extra = webkit_user_script_new_for_world(
          text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kChildWorld, nullptr,
          nullptr);
      webkit_user_content_manager_add_script(ucm, extra);
      webkit_user_script_unref(extra);
      g_free(text);
    }
  }
#endif
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", child_view_context(),
                                            "user-content-manager", ucm, "settings", settings, nullptr));
  g_object_unref(settings);

  auto handle_view = std::make_shared<GtkChildView>(this, wanted.label, view);
  auto binding = std::make_unique<ViewBinding>();
  binding->app = this;
  binding->window_label = std::string(window_label);
  binding->webview_label = wanted.label;
  binding->view = view;
  binding->policy = hooked_policy(wanted.hooks, *handle_view);
  binding->channel_command = wanted.channel_command;
  binding->channel_accepts = wanted.channel_accepts;
  if (wanted.channel_command) {
    std::string signal = std::string("script-message-with-reply-received::") + kChannelHandler;
    g_signal_connect(ucm, signal.c_str(), G_CALLBACK(channel_cb), binding.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kChannelHandler, kChildWorld);
  }
  g_object_unref(ucm);

  auto* signals = new ChildSignals{};
  signals->binding = binding.get();
  signals->view = handle_view;
  signals->hooks = std::move(wanted.hooks);
  signals->answer_timeout = wanted.answer_timeout;
  g_object_set_data_full(G_OBJECT(view), "pw-signals", signals, [](gpointer p) { delete static_cast<ChildSignals*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), binding.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(child_load_changed_cb), signals);
  g_signal_connect(view, "load-failed", G_CALLBACK(child_load_failed_cb), signals);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(child_tls_refused_cb), signals);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(child_process_terminated_cb), signals);
  g_signal_connect(view, "notify::title", G_CALLBACK(child_title_cb), signals);
  g_signal_connect(view, "destroy", G_CALLBACK(child_destroy_cb), signals);

  views_.push_back(std::move(binding));
  child_views_[wanted.label] = handle_view;
  (void)handle_view->set_bounds(wanted.bounds);
  gtk_overlay_add_overlay(h->overlay(), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, wanted.url.c_str());
  return std::shared_ptr<WebView>(handle_view);
}

Status GtkShellApp::close_child_webview(std::string_view label) {
  if (!on_ui_thread()) return error("child web views are closed on the UI thread");
  auto it = child_views_.find(std::string(label));
  if (it == child_views_.end()) return ok();
  std::shared_ptr<GtkChildView> view = std::move(it->second);
  child_views_.erase(it);
  // Its destroy handler forgets it in its handle and its binding; the engine ends its page.
  if (WebKitWebView* v = view->gtk()) gtk_widget_destroy(GTK_WIDGET(v));
  return ok();
}

void GtkShellApp::on_channel_message(ViewBinding* b, JSCValue* value, WebKitScriptMessageReply* reply) {
  Responder responder = reply_to(value, reply);

  std::optional<json::Value> message;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    if (auto parsed = json::parse(raw, json::Input::Text)) message = std::move(*parsed);
    g_free(raw);
  }
  const json::Value* cmd = message ? message->find("cmd") : nullptr;
  const json::Value* args = message ? message->find("args") : nullptr;
  // Only the one command, and only with arguments that pass its check, goes any further.
  if (!cmd || !cmd->is_string() || !args || !b->channel_command || cmd->as_string() != *b->channel_command ||
      !b->channel_accepts || !b->channel_accepts(*args)) {
    log_refused(b, cmd && cmd->is_string() ? cmd->as_string() : std::string());
    return responder.reject(kChannelRefusedText);
  }
  Caller caller{b->window_label, b->webview_label, false};
  route_call(ctx_, builtins_, handler_, *this,
             Invoke{cmd->as_string(), Payload::from_json(*args), std::move(caller), std::move(responder)});
}

}  // namespace pw::shell::gtk
