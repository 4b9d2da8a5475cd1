// A view's keys kept behind the clicks typed before them (key_order.h): the view's presses and
// releases of the primary button are counted as they go to the engine, a script of the shell's own
// world tells which of them the page has seen, and a key that comes meanwhile waits, copied, until
// they are all seen; then the waiting keys go to the view in their order.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>

#include "platform/shell/gtk_shell.h"
#include "platform/shell/key_order.h"

namespace pw::shell::gtk {

namespace {

constexpr const char* kWorld = "pw-key-order";
constexpr const char* kHandler = "pw_pointer_seen";
// In a world of the shell's own, at the document's start: no page script can post to the handler,
// and the listeners come before any of the page's. Pointer events, not mouse events: they come to
// disabled controls and scroll bars too, and a page that cancels a pointerdown keeps its mousedown.
constexpr const char* kScript = R"JS((function () {
  if (window.top !== window) return;
  var handler = window.webkit.messageHandlers.pw_pointer_seen;
  var tell = function (e) {
    if (e.isTrusted && e.pointerType === 'mouse' && e.button === 0) handler.postMessage(e.type);
  };
  window.addEventListener('pointerdown', tell, true);
  window.addEventListener('pointerup', tell, true);
})();)JS";

constexpr guint kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

// A key event let through, to know it again: the engine sends a key the page did not take through the
// window once more, and that one goes on its way.
struct KeySeen {
  GdkEventType type;
  guint32 time;
  guint16 keycode;
  guint keyval;
  guint state;
  bool operator==(const KeySeen&) const = default;
};

KeySeen key_seen(const GdkEventKey* e) { return {e->type, e->time, e->hardware_keycode, e->keyval, e->state}; }

struct ViewKeys {
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;  // held: its signal is disconnected when the view goes
  gulong seen_handler = 0;
  KeyOrder order;
  std::deque<GdkEvent*> waiting;
  std::deque<KeySeen> passed;
  guint timer = 0;
  bool replaying = false;
};

void remember(ViewKeys* k, const GdkEventKey* e) {
  k->passed.push_back(key_seen(e));
  if (k->passed.size() > 64) k->passed.pop_front();
}

bool passed_before(const ViewKeys* k, const GdkEventKey* e) {
  const KeySeen s = key_seen(e);
  for (const KeySeen& p : k->passed) {
    if (p == s) return true;
  }
  return false;
}

void let_keys_go(ViewKeys* k);

gboolean deadline_cb(gpointer data) {
  auto* k = static_cast<ViewKeys*>(data);
  k->timer = 0;
  let_keys_go(k);
  return G_SOURCE_REMOVE;
}

// A timer at the bound of the oldest click not seen, while keys wait for it.
void arm_deadline(ViewKeys* k) {
  if (k->timer) g_source_remove(k->timer);
  k->timer = 0;
  auto deadline = k->order.next_deadline();
  if (!deadline || k->waiting.empty()) return;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - KeyOrder::Clock::now()).count();
  k->timer = g_timeout_add(static_cast<guint>(left > 0 ? left : 0), deadline_cb, k);
}

void let_keys_go(ViewKeys* k) {
  if (!k->order.keys_may_go(KeyOrder::Clock::now())) {
    arm_deadline(k);
    return;
  }
  if (k->timer) g_source_remove(k->timer);
  k->timer = 0;
  while (!k->waiting.empty()) {
    GdkEvent* e = k->waiting.front();
    k->waiting.pop_front();
    remember(k, &e->key);
    k->replaying = true;
    gtk_widget_event(GTK_WIDGET(k->view), e);
    k->replaying = false;
    gdk_event_free(e);
  }
}

gboolean button_cb(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* k = static_cast<ViewKeys*>(data);
  const guint held = e->state & kButtons;
  // The primary button alone, as the page's pointerdown and pointerup tell it.
  if (e->button != 1) return FALSE;
  if (e->type == GDK_BUTTON_PRESS && held == 0) k->order.sent(KeyOrder::Pointer::Press, KeyOrder::Clock::now());
  if (e->type == GDK_BUTTON_RELEASE && held == GDK_BUTTON1_MASK) k->order.sent(KeyOrder::Pointer::Release, KeyOrder::Clock::now());
  return FALSE;
}

gboolean key_cb(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* k = static_cast<ViewKeys*>(data);
  if (k->replaying || passed_before(k, e)) return FALSE;
  if (!k->order.key_waits(KeyOrder::Clock::now(), !k->waiting.empty())) {
    remember(k, e);
    return FALSE;
  }
  k->waiting.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(e)));
  arm_deadline(k);
  return TRUE;
}

void pointer_seen_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* k = static_cast<ViewKeys*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* type = jsc_value_to_string(value);
  if (std::strcmp(type, "pointerdown") == 0) k->order.seen(KeyOrder::Pointer::Press);
  if (std::strcmp(type, "pointerup") == 0) k->order.seen(KeyOrder::Pointer::Release);
  g_free(type);
  let_keys_go(k);
}

// The page's process ended, or another page began: what the old one was sent will not be seen.
void page_gone(ViewKeys* k) {
  k->order.forget();
  let_keys_go(k);
}

void process_ended_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  page_gone(static_cast<ViewKeys*>(data));
}

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) page_gone(static_cast<ViewKeys*>(data));
}

void free_view_keys(gpointer data) {
  auto* k = static_cast<ViewKeys*>(data);
  if (k->timer) g_source_remove(k->timer);
  for (GdkEvent* e : k->waiting) gdk_event_free(e);
  g_signal_handler_disconnect(k->ucm, k->seen_handler);
  g_object_unref(k->ucm);
  delete k;
}

}  // namespace

void keep_keys_behind_clicks(WebKitWebView* view) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  auto* k = new ViewKeys;
  k->view = view;
  k->ucm = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(ucm));
  WebKitUserScript* script = webkit_user_script_new_for_world(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-received::") + kHandler;
  k->seen_handler = g_signal_connect(ucm, signal.c_str(), G_CALLBACK(pointer_seen_cb), k);
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, kHandler, kWorld);
  g_object_set_data_full(G_OBJECT(view), "pw-key-order", k, free_view_keys);
  g_signal_connect(view, "button-press-event", G_CALLBACK(button_cb), k);
  g_signal_connect(view, "button-release-event", G_CALLBACK(button_cb), k);
  g_signal_connect(view, "key-press-event", G_CALLBACK(key_cb), k);
  g_signal_connect(view, "key-release-event", G_CALLBACK(key_cb), k);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(process_ended_cb), k);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), k);
}

}  // namespace pw::shell::gtk
