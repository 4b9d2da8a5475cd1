/*
 * Registers the shell's built-in command handlers in a BuiltinTable, keyed
 * "plugin:<facility>|<command>". Each handler reads its JSON arguments from the Invoke payload and
 * answers through the responder, either with compact JSON text or with a rejection message. Facts
 * that only a host can know come from a BuiltinPlatform that the handlers capture by reference.
 * add_shell_builtins is the single entry point that fills the table. HeadlessPlatform answers from
 * the configured windows and one fixed monitor, records every dialog it is asked to show, and
 * consumes queued dialog answers in first-in, first-out order.
 */
#include "platform/shell/builtins.h"

#include <algorithm>

#include "json/writer.h"

namespace pw::shell {

namespace {

using json::Object;
using json::Value;

std::string compact(Value v) { return json::to_compact(v); }

Value position_value(PhysicalPosition p) {
  Object o;
  o.emplace("x", Value(p.x));
  o.emplace("y", Value(p.y));
  return Value(std::move(o));
}

Value size_value(PhysicalSize s) {
  Object o;
  o.emplace("width", Value(s.width));
  o.emplace("height", Value(s.height));
  return Value(std::move(o));
}

// Produces
// {"name","position":{x,y},"size":{width,height},"workArea":{"position","size"},"scaleFactor"},
// with the work area nested under its own key.
Value monitor_value(const MonitorFacts& m) {
  Object work;
  work.emplace("position", position_value(m.work_position));
  work.emplace("size", size_value(m.work_size));
  Object o;
  o.emplace("name", Value(m.name));
  o.emplace("position", position_value(m.position));
  o.emplace("size", size_value(m.size));
  o.emplace("workArea", Value(std::move(work)));
  o.emplace("scaleFactor", Value(m.scale_factor));
  return Value(std::move(o));
}

// Yields nullptr when the payload carries no JSON at all.
const Value* arg(const Invoke& c, std::string_view name) {
  const Value* args = c.payload.json();
  return args ? args->find(name) : nullptr;
}

// A dialog's options sit in "options" or, as older callers send them, beside the other arguments.
const Value* option(const Invoke& c, std::string_view name) {
  // The nested value wins when present: given {"options":{"title":"A"},"title":"B"}, "title" reads
  // as "A". If options lacks the key, the top-level argument is used instead.
  if (const Value* options = arg(c, "options"); options && options->is_object()) {
    if (const Value* v = options->find(name)) return v;
  }
  return arg(c, name);
}

std::string text_option(const Invoke& c, std::string_view name, std::string fallback = {}) {
  const Value* v = option(c, name);
  // A value of any other JSON type counts as absent, so the fallback is returned.
  return v && v->is_string() ? v->as_string() : fallback;
}

bool flag_option(const Invoke& c, std::string_view name) {
  const Value* v = option(c, name);
  // Only a real JSON true counts; the string "true" or the number 1 both read as false.
  return v && v->is_bool() && v->as_bool();
}

// The window a call is about: its "label" argument, or the caller's own window.
std::string window_label_of(const Invoke& c) {
  const Value* label = arg(c, "label");
  // A label that is not a string is ignored, and the caller's own window is used.
  return label && label->is_string() ? label->as_string() : c.caller.window_label;
}

std::string webview_label_of(const Invoke& c) {
  const Value* label = arg(c, "label");
  return label && label->is_string() ? label->as_string() : c.caller.webview_label;
}

// Registers a query on one window's facts.
void window_query(BuiltinTable& t, BuiltinPlatform& p, std::string_view name, Value (*read)(const WindowFacts&)) {
  // The platform is captured by reference and read afresh on every call, so answers follow the
  // window's current state. A label with no facts is rejected rather than answered with null.
  t["plugin:window|" + std::string(name)] = [&p, read](Invoke& c) {
    auto facts = p.window_facts(window_label_of(c));
    if (!facts) return c.responder.reject("window not found");
    c.responder.resolve(compact(read(*facts)));
  };
}

void add_app_builtins(BuiltinTable& t, const Context& ctx) {
  // The identifier is copied into the handler when it is registered.
  t["plugin:app|identifier"] = [id = ctx.identifier](Invoke& c) { c.responder.resolve(compact(Value(id))); };
  t["plugin:app|tauri_version"] = [](Invoke& c) { c.responder.resolve(compact(Value(kShellVersion))); };
  // The program runs from the build or an unpacked folder, never from an installer bundle.
  t["plugin:app|bundle_type"] = [](Invoke& c) { c.responder.resolve("null"); };
  // Application listeners serve mobile events (the back button); a desktop never fires them.
  t["plugin:app|register_listener"] = [](Invoke& c) { c.responder.resolve("null"); };
  t["plugin:app|remove_listener"] = [](Invoke& c) { c.responder.resolve("null"); };
}

void add_window_builtins(BuiltinTable& t, BuiltinPlatform& p) {
  t["plugin:window|get_all_windows"] = [&p](Invoke& c) {
    json::Array labels;
    for (std::string& l : p.window_labels()) labels.emplace_back(std::move(l));
    c.responder.resolve(compact(Value(std::move(labels))));
  };
  window_query(t, p, "title", [](const WindowFacts& f) { return Value(f.title); });
  window_query(t, p, "scale_factor", [](const WindowFacts& f) { return Value(f.scale_factor); });
  window_query(t, p, "inner_position", [](const WindowFacts& f) { return position_value(f.inner_position); });
  window_query(t, p, "outer_position", [](const WindowFacts& f) { return position_value(f.outer_position); });
  window_query(t, p, "inner_size", [](const WindowFacts& f) { return size_value(f.inner_size); });
  window_query(t, p, "outer_size", [](const WindowFacts& f) { return size_value(f.outer_size); });
  window_query(t, p, "is_fullscreen", [](const WindowFacts& f) { return Value(f.fullscreen); });
  window_query(t, p, "is_minimized", [](const WindowFacts& f) { return Value(f.minimized); });
  window_query(t, p, "is_maximized", [](const WindowFacts& f) { return Value(f.maximized); });
  window_query(t, p, "is_focused", [](const WindowFacts& f) { return Value(f.focused); });
  window_query(t, p, "is_decorated", [](const WindowFacts& f) { return Value(f.decorated); });
  window_query(t, p, "is_resizable", [](const WindowFacts& f) { return Value(f.resizable); });
  window_query(t, p, "is_maximizable", [](const WindowFacts& f) { return Value(f.maximizable); });
  window_query(t, p, "is_minimizable", [](const WindowFacts& f) { return Value(f.minimizable); });
  window_query(t, p, "is_closable", [](const WindowFacts& f) { return Value(f.closable); });
  window_query(t, p, "is_visible", [](const WindowFacts& f) { return Value(f.visible); });
  window_query(t, p, "is_enabled", [](const WindowFacts& f) { return Value(f.enabled); });
  window_query(t, p, "is_always_on_top", [](const WindowFacts& f) { return Value(f.always_on_top); });
  window_query(t, p, "theme", [](const WindowFacts& f) { return Value(f.theme); });

  t["plugin:window|current_monitor"] = [&p](Invoke& c) {
    // An unknown window is rejected, whereas a known window whose monitor index is missing or out
    // of range resolves to null.
    if (!p.window_facts(window_label_of(c))) return c.responder.reject("window not found");
    auto all = p.monitors();
    auto at = p.monitor_of_window(window_label_of(c));
    c.responder.resolve(at && *at < all.size() ? compact(monitor_value(all[*at])) : "null");
  };
  t["plugin:window|primary_monitor"] = [&p](Invoke& c) {
    auto all = p.monitors();
    // The primary monitor is the first entry of monitors(), so an empty list gives null.
    c.responder.resolve(all.empty() ? "null" : compact(monitor_value(all.front())));
  };
  t["plugin:window|available_monitors"] = [&p](Invoke& c) {
    json::Array out;
    for (const MonitorFacts& m : p.monitors()) out.push_back(monitor_value(m));
    c.responder.resolve(compact(Value(std::move(out))));
  };
  t["plugin:window|monitor_from_point"] = [&p](Invoke& c) {
    const Value* x = arg(c, "x");
    const Value* y = arg(c, "y");
    if (!x || !x->is_number()) return c.responder.reject("invalid args `x` for command `monitor_from_point`");
    if (!y || !y->is_number()) return c.responder.reject("invalid args `y` for command `monitor_from_point`");
    // JSON numbers may be held as unsigned, negative integer or float; each form is converted to
    // double before the comparison.
    auto num = [](const Value& v) {
      return v.is_unsigned() ? static_cast<double>(v.as_unsigned())
             : v.is_negative() ? static_cast<double>(v.as_negative())
                               : v.as_float();
    };
    double px = num(*x), py = num(*y);
    // Each monitor is a half-open rectangle, and the first match in monitors() order wins. For a
    // monitor at (0,0) sized 1920x1080, the point (1919,0) hits it and (1920,0) does not.
    for (const MonitorFacts& m : p.monitors()) {
      const auto left = static_cast<double>(m.position.x), top = static_cast<double>(m.position.y);
      if (px >= left && py >= top && px < left + static_cast<double>(m.size.width) &&
          py < top + static_cast<double>(m.size.height)) {
        return c.responder.resolve(compact(monitor_value(m)));
      }
    }
    c.responder.resolve("null");
  };
  t["plugin:window|cursor_position"] = [&p](Invoke& c) { c.responder.resolve(compact(position_value(p.cursor_position()))); };
  t["plugin:window|internal_toggle_maximize"] = [&p](Invoke& c) {
    Status st = p.toggle_maximize(window_label_of(c));
    // The platform's own error text is passed through to the page.
    if (!st) return c.responder.reject(st.error());
    c.responder.resolve("null");
  };
}

void add_webview_builtins(BuiltinTable& t, BuiltinPlatform& p) {
  t["plugin:webview|get_all_webviews"] = [&p](Invoke& c) {
    json::Array out;
    for (auto& [window, webview] : p.webviews()) {
      Object o;
      // Each pair from webviews() is (window label, web-view label), in that order.
      o.emplace("windowLabel", Value(window));
      o.emplace("label", Value(webview));
      out.emplace_back(std::move(o));
    }
    c.responder.resolve(compact(Value(std::move(out))));
  };
  t["plugin:webview|webview_position"] = [&p](Invoke& c) {
    // Falls back to the caller's web-view label, not its window label.
    auto b = p.webview_bounds(webview_label_of(c));
    if (!b) return c.responder.reject("webview not found");
    c.responder.resolve(compact(position_value(b->first)));
  };
  t["plugin:webview|webview_size"] = [&p](Invoke& c) {
    auto b = p.webview_bounds(webview_label_of(c));
    if (!b) return c.responder.reject("webview not found");
    c.responder.resolve(compact(size_value(b->second)));
  };
}

MessageDialog message_dialog_of(const Invoke& c, MessageDialog::Buttons buttons) {
  MessageDialog d;
  d.buttons = buttons;
  d.message = text_option(c, "message");
  d.title = text_option(c, "title");
  std::string kind = text_option(c, "kind", "info");
  // Any kind other than "warning" or "error" becomes "info", and this includes a missing kind.
  d.kind = kind == "warning" || kind == "error" ? kind : "info";
  // The first name present wins: okLabel, then yesButtonLabel, then okButtonLabel. The same order
  // holds for the reject label, and the result is empty when none is given.
  d.accept_label = text_option(c, "okLabel", text_option(c, "yesButtonLabel", text_option(c, "okButtonLabel")));
  d.reject_label = text_option(c, "cancelLabel", text_option(c, "noButtonLabel", text_option(c, "cancelButtonLabel")));
  return d;
}

FileDialog file_dialog_of(const Invoke& c, bool save) {
  FileDialog d;
  d.save = save;
  d.title = text_option(c, "title");
  d.default_path = text_option(c, "defaultPath");
  // Save dialogs are never multi-select or folder pickers, whatever the options say.
  d.multiple = !save && flag_option(c, "multiple");
  d.directory = !save && flag_option(c, "directory");
  if (const Value* filters = option(c, "filters"); filters && filters->is_array()) {
    for (const Value& f : filters->as_array()) {
      const Value* name = f.find("name");
      const Value* exts = f.find("extensions");
      // A filter without an extensions array is dropped. A missing name becomes empty, and
      // non-string extensions are skipped.
      if (!exts || !exts->is_array()) continue;
      FileDialog::Filter filter{name && name->is_string() ? name->as_string() : std::string(), {}};
      for (const Value& e : exts->as_array()) {
        if (e.is_string()) filter.extensions.push_back(e.as_string());
      }
      d.filters.push_back(std::move(filter));
    }
  }
  return d;
}

void add_dialog_builtins(BuiltinTable& t, BuiltinPlatform& p) {
  t["plugin:dialog|message"] = [&p](Invoke& c) {
    MessageDialog d = message_dialog_of(c, MessageDialog::Buttons::Ok);
    p.run_message_dialog(d);
    // The answer is always the accept label, or "Ok" when none was given, whatever the student
    // did.
    c.responder.resolve(compact(Value(d.accept_label.empty() ? "Ok" : d.accept_label)));
  };
  t["plugin:dialog|ask"] = [&p](Invoke& c) {
    // Resolves true or false, according to whether the student accepted.
    c.responder.resolve(compact(Value(p.run_message_dialog(message_dialog_of(c, MessageDialog::Buttons::YesNo)))));
  };
  t["plugin:dialog|confirm"] = [&p](Invoke& c) {
    c.responder.resolve(compact(Value(p.run_message_dialog(message_dialog_of(c, MessageDialog::Buttons::OkCancel)))));
  };
  t["plugin:dialog|open"] = [&p](Invoke& c) {
    FileDialog d = file_dialog_of(c, false);
    std::vector<std::string> chosen = p.run_file_dialog(d);
    // A cancelled dialog gives null. A single path is returned as a string unless multiple
    // selection was asked for, in which case it is an array.
    if (chosen.empty()) return c.responder.resolve("null");
    if (!d.multiple) return c.responder.resolve(compact(Value(chosen.front())));
    json::Array out;
    for (std::string& path : chosen) out.emplace_back(std::move(path));
    c.responder.resolve(compact(Value(std::move(out))));
  };
  t["plugin:dialog|save"] = [&p](Invoke& c) {
    std::vector<std::string> chosen = p.run_file_dialog(file_dialog_of(c, true));
    // Only the first chosen path is returned for a save dialog.
    c.responder.resolve(chosen.empty() ? "null" : compact(Value(chosen.front())));
  };
}

// The target of emit_to: a label, or an object naming one ({"kind":"WebviewWindow","label":L}).
std::optional<std::string> target_label(const Value* target) {
  // A missing target, or an object without a string "label", gives none, which EmitToFn treats as
  // every web view.
  if (!target) return std::nullopt;
  if (target->is_string()) return target->as_string();
  if (const Value* label = target->find("label"); label && label->is_string()) return label->as_string();
  return std::nullopt;
}

}  // namespace

std::string unsupported_text(std::string_view command) {
  return "Command " + std::string(command) + " is not supported by this shell";
}

void add_shell_builtins(BuiltinTable& t, const Context& ctx, BuiltinPlatform& platform, EmitToFn emit_to,
                        bool dialogs) {
  add_app_builtins(t, ctx);
  add_window_builtins(t, platform);
  add_webview_builtins(t, platform);
  add_path_builtins(t, ctx);
  if (dialogs) add_dialog_builtins(t, platform);
  t["plugin:event|emit_to"] = [emit_to](Invoke& c) {
    const Value* ev = arg(c, "event");
    if (!ev || !ev->is_string()) return c.responder.reject("invalid args `event` for command `" + c.command + "`");
    // The event name is validated before anything is delivered; an absent payload is sent as null.
    if (Status st = check_event_name(ev->as_string()); !st) return c.responder.reject(st.error());
    const Value* payload = arg(c, "payload");
    Status st = emit_to(target_label(arg(c, "target")), ev->as_string(), payload ? json::to_compact(*payload) : "null");
    if (!st) return c.responder.reject(st.error());
    c.responder.resolve("null");
  };
  // Granted commands of facilities this shell has no counterpart for answer so, not "not found".
  for (const CommandPermission& p : ctx.permissions.allowed) {
    // A handler registered above is never replaced by the unsupported answer.
    if (t.contains(p.command)) continue;
    // With dialogs off, granted dialog commands are left out of the table instead of being
    // answered as unsupported.
    if (p.command.starts_with("plugin:dialog|") && !dialogs) continue;
    t[p.command] = [](Invoke& c) { c.responder.reject(unsupported_text(c.command)); };
  }
}

// ------------------------------------------------------------------ headless

HeadlessPlatform::HeadlessPlatform(const Context& ctx) : ctx_(ctx) {}

// Queued answers are used one per dialog, in the order they were queued.
void HeadlessPlatform::queue_message_answer(bool accept) { message_answers_.push_back(accept); }
void HeadlessPlatform::queue_file_answer(std::vector<std::string> paths) { file_answers_.push_back(std::move(paths)); }

std::vector<std::string> HeadlessPlatform::window_labels() {
  std::vector<std::string> out;
  for (const WindowConfig& w : ctx_.windows) {
    // Only windows configured to be created are listed.
    if (w.create) out.push_back(w.label);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> HeadlessPlatform::webviews() {
  std::vector<std::pair<std::string, std::string>> out;
  // Each window's own web view carries the window's label, so the pair repeats it.
  for (const std::string& l : window_labels()) out.emplace_back(l, l);
  return out;
}

std::optional<WindowFacts> HeadlessPlatform::window_facts(std::string_view label) {
  const WindowConfig* w = ctx_.window(label);
  if (!w || !w->create) return std::nullopt;
  WindowFacts f;
  f.title = w->title;
  // Inner and outer size are the configured size, and positions stay at the origin.
  f.inner_size = f.outer_size = {w->width, w->height};
  f.fullscreen = w->fullscreen;
  // A toggle flips the configured state. A window configured maximized and toggled once reads
  // false; toggled again, it reads true.
  f.maximized = w->maximized != (std::find(maximized_.begin(), maximized_.end(), label) != maximized_.end());
  f.decorated = w->decorations;
  f.resizable = w->resizable;
  f.maximizable = w->maximizable;
  f.minimizable = w->minimizable;
  f.closable = w->closable;
  f.visible = w->visible;
  f.always_on_top = w->always_on_top;
  return f;
}

std::optional<std::pair<PhysicalPosition, PhysicalSize>> HeadlessPlatform::webview_bounds(std::string_view label) {
  auto f = window_facts(label);
  if (!f) return std::nullopt;
  // The web view fills the window from the origin.
  return std::pair{PhysicalPosition{}, f->inner_size};
}

Status HeadlessPlatform::toggle_maximize(std::string_view label) {
  if (!window_facts(label)) return error("window not found");
  auto it = std::find(maximized_.begin(), maximized_.end(), label);
  // Toggling adds the label on the first call and removes it on the next, so maximized_ holds each
  // label at most once.
  if (it == maximized_.end()) maximized_.emplace_back(label);
  else maximized_.erase(it);
  return ok();
}

std::vector<MonitorFacts> HeadlessPlatform::monitors() {
  // One 1920x1080 monitor at the origin, whose work area is the whole screen, at scale 1.
  return {MonitorFacts{"headless", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1}};
}

std::optional<size_t> HeadlessPlatform::monitor_of_window(std::string_view label) {
  if (!window_facts(label)) return std::nullopt;
  // Every existing window is placed on monitor 0.
  return 0;
}

bool HeadlessPlatform::run_message_dialog(const MessageDialog& dialog) {
  messages_.push_back(dialog);
  // The dialog is recorded even when no answer is queued, and it is then treated as declined.
  if (message_answers_.empty()) return false;
  bool a = message_answers_.front();
  message_answers_.erase(message_answers_.begin());
  return a;
}

std::vector<std::string> HeadlessPlatform::run_file_dialog(const FileDialog& dialog) {
  files_.push_back(dialog);
  // With no queued answer, the dialog reads as cancelled.
  if (file_answers_.empty()) return {};
  auto a = std::move(file_answers_.front());
  file_answers_.erase(file_answers_.begin());
  return a;
}

}  // namespace pw::shell
