// webkit-hello: the start-up benchmark's yardstick, the least a WebKitGTK program does to show a
// page: one window of the program's size, one web view with the engine's defaults, a page of a few
// lines. It writes "ready" on standard output when the page's script has run and asked for its
// first frame, the point at which the program's benchmark build reports its own start-up done.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Hello</title></head>"
    "<body><p>Hello, world.</p><script type=\"module\">"
    "requestAnimationFrame(() => window.webkit.messageHandlers.ready.postMessage("
    "JSON.stringify({at: performance.now(), timeOrigin: performance.timeOrigin})));"
    "</script></body></html>";

// "ready", a blank and the page's timings (milliseconds since its navigation began, and when that was).
void ready_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* timings = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("ready %s\n", timings);
  std::fflush(stdout);
  g_free(timings);
}

gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return FALSE;
}

GtkWidget* page_view() {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::ready", G_CALLBACK(ready_cb), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "ready");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  g_object_unref(ucm);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Hello");
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 920);
  g_signal_connect(window, "delete-event", G_CALLBACK(delete_cb), nullptr);
  gtk_container_add(GTK_CONTAINER(window), page_view());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
