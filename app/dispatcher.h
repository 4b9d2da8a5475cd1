// The command dispatcher: recognises the program's command names, extracts their arguments with the
// command interface's texts, runs synchronous bodies on the UI thread and asynchronous ones as tasks.
//
// Adding a command:
//   d.add_sync("join_classroom", [](const shell::Invoke& call, shell::AppHandle& app) -> Reply {
//     auto req = request_arg<JoinClassroomRequest>(call);
//     if (!req) return std::move(req).take_error();
//     auto payload = workflow::join_classroom(std::move(*req));
//     if (!payload) return std::move(payload).take_error();
//     return reply_json(*payload);
//   });
// add_async takes the same kind of body; it runs on a task thread of its own, and its answer is
// posted back to the page by the shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "json/record.h"
#include "platform/shell/app_handle.h"
#include "platform/shell/ipc.h"

namespace pw::app {

// A body's answer: the reply as compact JSON text, or the rejection text.
using Reply = Result<std::string>;

template <class T>
Reply reply_json(const T& value) {
  return json::to_compact(value);
}
inline Reply reply_null() { return std::string("null"); }

// "invalid args `<key>` for command `<name>`: <reason>"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The member `key` of a JSON-object payload, the reason when the payload is raw bytes, or nullptr
// (with no error) when the member is absent.
Result<const json::Value*> find_arg(const shell::Invoke& call, std::string_view key);

// The member `key`, or the "missing required key" rejection when it is absent.
Result<const json::Value*> required_arg(const shell::Invoke& call, std::string_view key);

// The argument "request" read as record T, with the command's rejection text on failure.
template <class T>
Result<T> decode_request(const shell::Invoke& call, const json::Value& value) {
  auto rec = json::from_value<T>(value);
  if (!rec) return error(invalid_args_text("request", call.command, rec.error()));
  return rec;
}

// The required argument "request" read as record T.
template <class T>
Result<T> request_arg(const shell::Invoke& call) {
  auto found = required_arg(call, "request");
  if (!found) return std::move(found).take_error();
  return decode_request<T>(call, **found);
}

// The optional argument "request": absent or null gives none.
template <class T>
Result<std::optional<T>> optional_request_arg(const shell::Invoke& call) {
  auto found = find_arg(call, "request");
  if (!found) return std::move(found).take_error();
  if (!*found || (*found)->is_null()) return std::optional<T>{};
  auto rec = decode_request<T>(call, **found);
  if (!rec) return std::move(rec).take_error();
  return std::optional<T>(std::move(*rec));
}

// A required argument holding a JSON string ("mailtoUrl").
Result<std::string> string_arg(const shell::Invoke& call, std::string_view key);

// "task <id> panicked with message \"...\"" for a body that failed unexpectedly.
std::string panic_text(uint64_t task_id, std::optional<std::string_view> message);

class Dispatcher {
 public:
  using Body = std::function<Reply(const shell::Invoke& call, shell::AppHandle& app)>;

  // Runs on the UI thread inside the call.
  void add_sync(std::string name, Body body);
  // Runs on a task thread; the call is answered from there.
  void add_async(std::string name, Body body);

  // The shell's command handler: false for a name it does not know (the shell then answers
  // "Command <name> not found"), otherwise true once the call is answered or handed to its task.
  bool invoke(shell::Invoke& call, shell::AppHandle& app) const;
  // invoke() as the shell's command handler; the dispatcher must outlive it.
  shell::CommandHandler handler() const;

 private:
  struct Command {
    bool async = false;
    Body body;
  };
  static void answer(const shell::Invoke& call, Reply reply);

  std::unordered_map<std::string, Command> commands_;
};

}  // namespace pw::app
