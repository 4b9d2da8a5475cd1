/*
 * Implements the argument readers and the command table. find_arg, required_arg and string_arg
 * narrow a call's payload one step at a time, and each turns a failure into the invalid-args text.
 * invoke looks the command name up and runs a synchronous body inline. An asynchronous body runs
 * on a detached thread that answers the call's responder itself, and panic_text builds the
 * rejection used when that body throws.
 */
#include "app/dispatcher.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

namespace pw::app {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Result<const json::Value*> find_arg(const shell::Invoke& call, std::string_view key) {
  const json::Value* payload = call.payload.json();
  if (!payload) {
    return error(invalid_args_text(key, call.command,
                                   "command " + call.command + " expected a value for key " + std::string(key) +
                                       " but the IPC call used a bytes payload"));
  }
  // A JSON payload without the key yields nullptr with no error, so callers must test the pointer
  // as well as the result.
  return payload->find(key);
}

Result<const json::Value*> required_arg(const shell::Invoke& call, std::string_view key) {
  auto found = find_arg(call, key);
  // Passes both an error and a found member through; only a successful lookup that gave nullptr
  // becomes the missing-key rejection.
  if (!found || *found) return found;
  return error(
      invalid_args_text(key, call.command, "command " + call.command + " missing required key " + std::string(key)));
}

Result<std::string> string_arg(const shell::Invoke& call, std::string_view key) {
  auto found = required_arg(call, key);
  if (!found) return std::move(found).take_error();
  if (!(*found)->is_string()) {
    return error(invalid_args_text(key, call.command, json::invalid_type_text(**found, "a string")));
  }
  return (*found)->as_string();
}

std::string panic_text(uint64_t task_id, std::optional<std::string_view> message) {
  std::string out = "task " + std::to_string(task_id) + " panicked";
  if (!message) return out;
  out += " with message \"";
  for (unsigned char c : *message) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void Dispatcher::add_sync(std::string name, Body body) { commands_[std::move(name)] = Command{false, std::move(body)}; }

void Dispatcher::add_async(std::string name, Body body) { commands_[std::move(name)] = Command{true, std::move(body)}; }

shell::CommandHandler Dispatcher::handler() const {
  return [this](shell::Invoke& call, shell::AppHandle& app) { return invoke(call, app); };
}

void Dispatcher::answer(const shell::Invoke& call, Reply reply) {
  if (reply) call.responder.resolve(std::move(*reply));
  else call.responder.reject(reply.error());
}

bool Dispatcher::invoke(shell::Invoke& call, shell::AppHandle& app) const {
  auto it = commands_.find(call.command);
  if (it == commands_.end()) return false;
  const Command& cmd = it->second;
  if (!cmd.async) {
    answer(call, cmd.body(call, app));
    return true;
  }
  // Shared by all dispatchers and atomic, so concurrent invocations never get the same id; the
  // first task is 1.
  static std::atomic<uint64_t> next_task_id{1};
  uint64_t id = next_task_id++;
  // The call is moved into the thread and the caller's Invoke must not be read afterwards. The
  // body is copied, but app is captured by reference and must outlive the task.
  std::thread([body = cmd.body, call = std::move(call), &app, id] {
    // Starts as the bare panic text, so an exception of no std::exception type, swallowed by catch
    // (...), still rejects the call instead of leaving it pending.
    Reply reply = error(panic_text(id, std::nullopt));
    try {
      reply = body(call, app);
    } catch (const std::exception& e) {
      reply = error(panic_text(id, e.what()));
    } catch (...) {
    }
    answer(call, std::move(reply));
  }).detach();
  return true;
}

}  // namespace pw::app
