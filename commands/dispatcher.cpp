/*
 * Holds the dispatcher's non-template parts: the shared rejection texts, the lookup of a named
 * argument in a call's payload, the mailto URL argument and routing a call to its registered
 * handle. Calls are answered through their responder, either at once or posted to the UI thread.
 * An asynchronous call is moved into a task whose cancellation path still answers it.
 */
#include "commands/dispatcher.h"

#include "base/quoted_literal.h"

namespace pw::commands {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string not_available_text(std::string_view command) {
  return "command " + std::string(command) + " is not available in this build yet";
}

std::string panic_text(uint64_t task_id, std::optional<std::string_view> message) {
  std::string out = "task " + std::to_string(task_id) + " panicked";
  if (!message) return out;
  return out + " with message " + quoted_text_literal(*message);
}

std::string cancelled_text(uint64_t task_id) { return "task " + std::to_string(task_id) + " was cancelled"; }

Result<json::Value*> find_argument(shell::Invoke& call, std::string_view key) {
  json::Value* payload = std::get_if<json::Value>(&call.payload.data);
  if (!payload) {
    return error(invalid_args_text(key, call.command,
                                   "command " + call.command + " expected a value for key " + std::string(key) +
                                       " but the IPC call used a bytes payload"));
  }
  // A JSON payload that is not an object has no members, so every key reads as absent rather than
  // as an error.
  if (!payload->is_object()) return static_cast<json::Value*>(nullptr);
  auto it = payload->as_object().find(key);
  return it == payload->as_object().end() ? nullptr : &it->second;
}

Result<MailtoUrl> RequestArg<MailtoUrl>::extract(shell::Invoke& call) {
  auto found = find_argument(call, key);
  if (!found) return std::move(found).take_error();
  // Unlike the generic request, the mailto URL has no optional form: it must be present and a JSON
  // string, and its text is moved out of the payload.
  if (!*found) {
    return error(invalid_args_text(key, call.command, "command " + call.command + " missing required key " + std::string(key)));
  }
  if (!(*found)->is_string()) {
    return error(invalid_args_text(key, call.command, json::invalid_type_text(**found, "a string")));
  }
  return MailtoUrl{std::move((*found)->as_string())};
}

Dispatcher::Dispatcher(std::span<const CommandRow> table, TaskRuntime* runtime)
    : table_(table), runtime_(runtime) {}

std::vector<std::string> Dispatcher::unregistered() const {
  std::vector<std::string> out;
  for (const CommandRow& row : table_) {
    // Registrations outside the table are refused by add, so this reports only the table rows
    // still lacking one.
    if (!commands_.contains(row.name)) out.emplace_back(row.name);
  }
  return out;
}

void Dispatcher::answer(const shell::Responder& responder, EncodedReply reply) {
  if (reply) responder.resolve(std::move(*reply));
  else responder.reject(reply.error());
}

void Dispatcher::answer_on_ui(shell::AppHandle& app, shell::Responder responder, EncodedReply reply) {
  // Already on the UI thread: settle at once, so a synchronous answer is given inside the call.
  if (app.on_ui_thread()) return answer(responder, std::move(reply));
  // Should the closure be dropped unrun, the responder's last copy still rejects the call.
  app.post_to_ui([responder = std::move(responder), reply = std::move(reply)]() mutable {
    answer(responder, std::move(reply));
  });
}

void Dispatcher::spawn_task(shell::Invoke& incoming, shell::AppHandle& app,
                            std::function<void(shell::Invoke&, shell::AppHandle&, uint64_t)> run) const {
  TaskRuntime& rt = runtime();
  uint64_t id = rt.next_task_id();
  // The call moves into a shared pointer so the task outlives the caller's Invoke; the responder
  // copy kept aside lets the cancel closure answer without the call.
  auto call = std::make_shared<shell::Invoke>(std::move(incoming));
  shell::AppHandle* appp = &app;
  shell::Responder responder = call->responder;
  // The second closure is the cancellation path, rejecting with cancelled_text(id).
  rt.spawn([call, appp, id, run = std::move(run)] { run(*call, *appp, id); },
                  [appp, responder, id] { answer_on_ui(*appp, responder, error(cancelled_text(id))); });
}

bool Dispatcher::invoke(shell::Invoke& call, shell::AppHandle& app) const {
  auto it = commands_.find(call.command);
  if (it == commands_.end()) return false;
  it->second(call, app);
  return true;
}

shell::CommandHandler Dispatcher::handler() const {
  return [this](shell::Invoke& call, shell::AppHandle& app) { return invoke(call, app); };
}

}  // namespace pw::commands
