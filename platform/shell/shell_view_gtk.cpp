// The view part of the GTK shell: the window's own page with the application's bridge, child views
// for pages from outside, each view's policy object, and event delivery to pages.
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/shell/gtk_shell.h"
#include "platform/shell/page_shim.h"

namespace pw::shell::gtk {

// 256 random bits as hex, from the kernel's CSPRNG.
std::string new_view_token() {
  unsigned char raw[32];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) std::abort();  // no randomness: no safe bridge either
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

namespace {

gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer b) {
  auto* binding = static_cast<ViewBinding*>(b);
  binding->app->on_message(binding, value, reply);
  return TRUE;
}

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer b) {
  auto* binding = static_cast<ViewBinding*>(b);
  if (event == WEBKIT_LOAD_COMMITTED) binding->app->on_page_committed(binding);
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
      if (!uri.empty() && policy.allow_navigation(uri)) webkit_policy_decision_use(d);
      else webkit_policy_decision_ignore(d);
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

WebKitWebView* GtkShellApp::create_view(const std::string& window_label, const std::string& webview_label) {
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
  if (const char* path = automated ? std::getenv("PW_AUTOMATION_PAGE_SCRIPT") : nullptr) {
    gchar* text = nullptr;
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

  auto binding = std::make_unique<ViewBinding>();
  binding->app = this;
  binding->window_label = window_label;
  binding->webview_label = webview_label;
  binding->view = view;
  binding->token = std::move(token);
  binding->policy = own_content_policy();
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(message_cb), binding.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, std::string(kMessageHandlerName).c_str(),
                                                                          nullptr);
  g_object_unref(ucm);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), binding.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), binding.get());
  views_.push_back(std::move(binding));
  return view;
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
  std::string shown = json::to_compact(json::Value(command));
  std::fprintf(stderr, "bridge: refused a message from a frame other than the top-level page of web view %s (command %s)\n",
               b->webview_label.c_str(), shown.c_str());
}

void GtkShellApp::on_message(ViewBinding* b, JSCValue* value, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  auto* jctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Responder responder([this, reply, jctx](bool ok, std::string json) {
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

std::shared_ptr<WebView> GtkShellApp::webview(std::string_view) { return nullptr; }

Result<std::shared_ptr<WebView>> GtkShellApp::create_child_webview(std::string_view window_label, ChildWebViewSpec) {
  return error("child web views are not available yet (window " + std::string(window_label) + ")");
}

}  // namespace pw::shell::gtk
