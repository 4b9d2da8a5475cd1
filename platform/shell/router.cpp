/*
 * Routes page calls and keeps event listeners. route_call checks a built-in command against the
 * permission set and then the built-in table; it checks any other command against the
 * remote-command rules and then hands it to the program's handler. ListenerRegistry keeps, for
 * each web view and event, the set of listener ids, under one mutex. common_builtins builds the
 * table: it captures the registry by reference, so the registry must outlive the table, and it
 * captures emit by copy.
 */
#include "platform/shell/router.h"

#include <algorithm>

#include "json/writer.h"

namespace pw::shell {

void route_call(const Context& ctx, const BuiltinTable& builtins, const CommandHandler& handler, AppHandle& app,
                Invoke call) {
  if (is_builtin_command(call.command)) {
    // Permission comes before the lookup, so a caller without permission is told "not allowed"
    // even for a built-in the table lacks.
    if (!builtin_allowed(ctx.permissions, call.command, call.caller)) {
      call.responder.reject(not_allowed_text(call.command));
      return;
    }
    auto it = builtins.find(call.command);
    if (it == builtins.end()) {
      call.responder.reject(not_found_text(call.command));
      return;
    }
    it->second(call);
    return;
  }
  if (!app_command_allowed(ctx.remote_commands, call.command, call.caller)) {
    call.responder.reject(not_allowed_text(call.command));
    return;
  }
  // An empty handler and a handler that returns false are both rejected as not found.
  if (!handler || !handler(call, app)) call.responder.reject(not_found_text(call.command));
}

uint64_t ListenerRegistry::listen(const std::string& webview, const std::string& event) {
  std::lock_guard lock(mu_);
  // One counter serves every view and event, starting at 1, so the first listen anywhere gets id
  // 1.
  uint64_t id = next_id_++;
  views_[webview][event].insert(id);
  return id;
}

void ListenerRegistry::unlisten(const std::string& webview, const std::string& event, uint64_t id) {
  std::lock_guard lock(mu_);
  auto v = views_.find(webview);
  if (v == views_.end()) return;
  auto e = v->second.find(event);
  if (e == v->second.end()) return;
  e->second.erase(id);
  // An event whose last id goes is dropped, and listening() relies on this: it checks only whether
  // the event key exists.
  if (e->second.empty()) v->second.erase(e);
}

void ListenerRegistry::forget_view(const std::string& webview) {
  std::lock_guard lock(mu_);
  views_.erase(webview);
}

bool ListenerRegistry::listening(const std::string& webview, const std::string& event) const {
  std::lock_guard lock(mu_);
  auto v = views_.find(webview);
  return v != views_.end() && v->second.contains(event);
}

Status check_event_name(std::string_view name) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  };
  // For example, "app:ready" passes, while "my event" (a space) and "" are refused.
  if (name.empty() || !std::all_of(name.begin(), name.end(), allowed)) {
    return error("invalid event name `" + std::string(name) + "`");
  }
  return ok();
}

namespace {

// The "event" argument of an event built-in, or the rejection text.
Result<std::string> event_arg(const Invoke& call) {
  const json::Value* args = call.payload.json();
  const json::Value* ev = args ? args->find("event") : nullptr;
  if (!ev || !ev->is_string()) return error("invalid args `event` for command `" + call.command + "`");
  if (Status st = check_event_name(ev->as_string()); !st) return std::move(st).take_error();
  return ev->as_string();
}

std::string json_string(std::string_view s) { return json::to_compact(json::Value(s)); }

}  // namespace

BuiltinTable common_builtins(const Context& ctx, ListenerRegistry& listeners, EmitFn emit) {
  BuiltinTable t;
  t["plugin:app|name"] = [name = ctx.product_name](Invoke& c) { c.responder.resolve(json_string(name)); };
  t["plugin:app|version"] = [version = ctx.version](Invoke& c) { c.responder.resolve(json_string(version)); };
  t["plugin:event|listen"] = [&listeners](Invoke& c) {
    auto ev = event_arg(c);
    if (!ev) return c.responder.reject(ev.error());
    // The id resolves as a bare decimal, such as "1", which unlisten later expects back as an
    // unsigned "id".
    c.responder.resolve(std::to_string(listeners.listen(c.caller.webview_label, *ev)));
  };
  t["plugin:event|unlisten"] = [&listeners](Invoke& c) {
    auto ev = event_arg(c);
    if (!ev) return c.responder.reject(ev.error());
    // json() is not null here, because event_arg has already rejected a call without a JSON
    // payload.
    const json::Value* id = c.payload.json()->find("id");
    if (!id || !id->is_unsigned()) return c.responder.reject("invalid args `id` for command `" + c.command + "`");
    listeners.unlisten(c.caller.webview_label, *ev, id->as_unsigned());
    c.responder.resolve("null");
  };
  t["plugin:event|emit"] = [emit](Invoke& c) {
    auto ev = event_arg(c);
    if (!ev) return c.responder.reject(ev.error());
    const json::Value* payload = c.payload.json()->find("payload");
    // A missing "payload" is emitted as "null"; a failing emit rejects the call with its error.
    auto st = emit(*ev, payload ? json::to_compact(*payload) : "null");
    if (!st) return c.responder.reject(st.error());
    c.responder.resolve("null");
  };
  return t;
}

}  // namespace pw::shell
