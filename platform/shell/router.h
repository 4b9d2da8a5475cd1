// Routing of page calls: built-in commands of the shell against the permission set, own commands
// against the remote-content rules and then the program's command handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/shell/config.h"
#include "platform/shell/ipc.h"

namespace pw::shell {

using BuiltinTable = std::unordered_map<std::string, std::function<void(Invoke&)>>;

void route_call(const Context& ctx, const BuiltinTable& builtins, const CommandHandler& handler, AppHandle& app,
                Invoke call);

// Which web views listen for which events. Thread-safe.
class ListenerRegistry {
 public:
  uint64_t listen(const std::string& webview, const std::string& event);
  void unlisten(const std::string& webview, const std::string& event, uint64_t id);
  // A page that navigates loses its listeners.
  void forget_view(const std::string& webview);
  bool listening(const std::string& webview, const std::string& event) const;

 private:
  mutable std::mutex mu_;
  uint64_t next_id_ = 1;
  std::map<std::string, std::map<std::string, std::set<uint64_t>>> views_;
};

// Event names are non-empty and made of ASCII letters, digits, '-', '/', ':' and '_';
// any other is refused with "invalid event name `<name>`".
Status check_event_name(std::string_view name);

using EmitFn = std::function<Status(std::string_view event, std::string payload_json)>;

// The built-in commands both hosts offer: application name and version; event listen, unlisten, emit.
BuiltinTable common_builtins(const Context& ctx, ListenerRegistry& listeners, EmitFn emit);

}  // namespace pw::shell
