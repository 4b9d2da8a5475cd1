// A web extension for window tests only: it gives the application's page the process id of the
// engine's web process that runs it (`window.__pwWebProcessId`), so a test can end that process as a
// fault of the engine would. The automation build of the shell loads it into the application's own
// context when PW_AUTOMATION_WEB_EXTENSIONS names its folder; nothing else ever does.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

namespace {

void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* pid = jsc_value_new_number(context, static_cast<double>(getpid()));
  jsc_context_set_value(context, "__pwWebProcessId", pid);
  g_object_unref(pid);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared_cb),
                   nullptr);
}
