// The command dispatcher: one registration per command, bound to its request and reply records, so
// decoding, the error texts and writing all come from the record tables (json/record.h).
//
//   Dispatcher d;
//   d.add_sync<DebugLogRequest, Null>("student_frontend_debug_log",
//       [](DebugLogRequest req, shell::AppHandle&) -> Result<Null> { ...; return Null{}; });
//   d.add_async<SaveDocumentRequest, SaveDocumentResponse>("save_document", on_blocking_pool<...>(body));
//
// Each registration is checked against the command's row of the table (command_table.h): kind,
// request record and reply record must match, or registration throws std::logic_error.
// A synchronous command is decoded and run on the UI thread inside the call. An asynchronous one
// becomes a task on the program's runtime: a worker decodes it and makes the virtual-machine check,
// the body runs on the blocking pool, and the answer is posted back to the UI thread.
// A command registered without a body decodes and checks its arguments exactly and then rejects
// the call with not_available_text(name), until the library that owns the body plugs it in.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "commands/command_table.h"
#include "commands/managed_state.h"
#include "commands/task_runtime.h"
#include "json/record.h"
#include "platform/shell/app_handle.h"
#include "platform/shell/ipc.h"

namespace pw::commands {

// A body's answer: the reply as compact JSON text, or the rejection text.
using Reply = Result<std::string>;

struct NoRequest {};                       // the command takes no "request"
struct MailtoUrl { std::string url; };     // the argument "mailtoUrl", a JSON string
struct Null {};                            // the reply JSON null

// "invalid args `<key>` for command `<name>`: <reason>"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// The rejection of a registered command whose body is not part of this build yet.
std::string not_available_text(std::string_view command);
// "task <id> panicked with message \"...\"", or "task <id> panicked" without a message.
std::string panic_text(uint64_t task_id, std::optional<std::string_view> message);
// "task <id> was cancelled": the runtime shut down before the task's work could run.
std::string cancelled_text(uint64_t task_id);

// The argument `key` of a JSON-object payload: the member, nullptr when absent, or the argument
// error when the payload is raw bytes.
Result<json::Value*> find_argument(shell::Invoke& call, std::string_view key);

// How each kind of request reaches a body.
template <class Req>
struct RequestArg {
  static constexpr std::string_view key = "request";
  static constexpr bool optional = false;
  static std::string_view record_name() { return Req::json_name; }
  static Result<Req> extract(shell::Invoke& call) {
    auto found = find_argument(call, key);
    if (!found) return std::move(found).take_error();
    if (!*found) return error(missing_key(call));
    auto rec = json::take_value<Req>(std::move(**found));
    if (!rec) return error(invalid_args_text(key, call.command, rec.error()));
    return rec;
  }
  static std::string missing_key(const shell::Invoke& call) {
    return invalid_args_text(key, call.command, "command " + call.command + " missing required key " + std::string(key));
  }
};

// An optional request: a missing member or JSON null gives none.
template <class Req>
struct RequestArg<std::optional<Req>> {
  static constexpr std::string_view key = "request";
  static constexpr bool optional = true;
  static std::string_view record_name() { return Req::json_name; }
  static Result<std::optional<Req>> extract(shell::Invoke& call) {
    auto found = find_argument(call, key);
    if (!found) return std::move(found).take_error();
    if (!*found || (*found)->is_null()) return std::optional<Req>{};
    auto rec = json::take_value<Req>(std::move(**found));
    if (!rec) return error(invalid_args_text(key, call.command, rec.error()));
    return std::optional<Req>(std::move(*rec));
  }
};

template <>
struct RequestArg<NoRequest> {
  static constexpr std::string_view key = "";
  static constexpr bool optional = false;
  static std::string_view record_name() { return ""; }
  static Result<NoRequest> extract(shell::Invoke&) { return NoRequest{}; }
};

template <>
struct RequestArg<MailtoUrl> {
  static constexpr std::string_view key = "mailtoUrl";
  static constexpr bool optional = false;
  static std::string_view record_name() { return ""; }
  static Result<MailtoUrl> extract(shell::Invoke& call);
};

// The reply's name as the command table writes it.
template <class Rep>
std::string reply_name() {
  if constexpr (std::is_same_v<Rep, Null>) return "null";
  else if constexpr (std::is_same_v<Rep, bool>) return "boolean";
  else if constexpr (requires { typename Rep::value_type; Rep::value_type::json_name; }) {
    // Appended rather than joined with operator+, which GCC 12 misreads as an overlapping copy.
    std::string name = "[";
    name += Rep::value_type::json_name;
    name += ']';
    return name;
  } else return std::string(Rep::json_name);
}

template <class Rep>
Reply encode_reply(const Rep& rep) {
  if constexpr (std::is_same_v<Rep, Null>) return std::string("null");
  else return json::to_compact(rep);
}

template <class Req, class Rep>
using SyncBody = std::function<Result<Rep>(Req, shell::AppHandle&)>;

// The work of an asynchronous command that runs on the blocking pool.
template <class Rep>
using BlockingJob = std::function<Result<Rep>()>;

template <class Req, class Rep>
struct AsyncBody {
  // Runs on a worker once the arguments are decoded and checked: gathers the body's further inputs
  // as they are at that moment and answers the job for the blocking pool. Empty: not available.
  std::function<BlockingJob<Rep>(Req&&, shell::AppHandle&)> prepare;
  // Runs on a worker after the job answered its record, before the record is written.
  std::function<void(const Rep&, shell::AppHandle&)> after;
};

// An asynchronous body that needs nothing but its request.
template <class Req, class Rep>
AsyncBody<Req, Rep> on_blocking_pool(std::function<Result<Rep>(Req)> body) {
  if (!body) return {};
  return AsyncBody<Req, Rep>{[body](Req&& req, shell::AppHandle&) -> BlockingJob<Rep> {
                               return [body, req = std::move(req)]() mutable { return body(std::move(req)); };
                             },
                             {}};
}

class Dispatcher {
 public:
  using BlockReason = std::function<std::optional<std::string>()>;

  // The program's table by default; quillpost names its own one command. Without a runtime, tasks
  // run on the program's (task_runtime()).
  explicit Dispatcher(std::span<const CommandSpec> table = kCommandTable, TaskRuntime* runtime = nullptr);

  // The virtual-machine block reason; none by default.
  void set_block_reason(BlockReason reason) { block_reason_ = std::move(reason); }

  template <class Req, class Rep>
  void add_sync(std::string_view name, SyncBody<Req, Rep> body);
  template <class Req, class Rep>
  void add_async(std::string_view name, AsyncBody<Req, Rep> body);

  // Names of the table that have no registration.
  std::vector<std::string> unregistered() const;

  // The shell's command handler: false for a name it does not know (the shell then answers
  // "Command <name> not found"); otherwise true once the call is answered or handed to its task.
  bool invoke(shell::Invoke& call, shell::AppHandle& app) const;
  // invoke() as the shell's command handler; the dispatcher must outlive it.
  shell::CommandHandler handler() const;

 private:
  using Handle = std::function<void(shell::Invoke&, shell::AppHandle&)>;

  template <class Req, class Rep>
  const CommandSpec& checked_spec(std::string_view name, Kind kind) const;
  // The rejection for a managed state the command takes and the shell does not hold.
  static std::optional<std::string> missing_state(const CommandSpec& row, const shell::Invoke& call,
                                                  shell::AppHandle& app);
  // Posts the answer to the UI thread, where the page's call is settled.
  static void answer_on_ui(shell::AppHandle& app, shell::Responder responder, Reply reply);
  static void answer(const shell::Responder& responder, Reply reply);
  std::optional<std::string> blocked() const { return block_reason_ ? block_reason_() : std::nullopt; }
  // The runtime given, else the program's, started only when a task first needs it.
  TaskRuntime& runtime() const { return runtime_ ? *runtime_ : task_runtime(); }
  void spawn_task(const CommandSpec& row, shell::Invoke& call, shell::AppHandle& app,
                  std::function<void(shell::Invoke&, shell::AppHandle&, uint64_t)> run) const;

  std::span<const CommandSpec> table_;
  TaskRuntime* runtime_;
  BlockReason block_reason_;
  std::map<std::string, Handle, std::less<>> commands_;
};

// ---------------------------------------------------------------- implementation

template <class Req, class Rep>
const CommandSpec& Dispatcher::checked_spec(std::string_view name, Kind kind) const {
  const CommandSpec* row = nullptr;
  for (const CommandSpec& s : table_) {
    if (s.name == name) row = &s;
  }
  std::string where = "command " + std::string(name) + ": ";
  if (!row) throw std::logic_error(where + "not in the command table");
  if (row->kind != kind) throw std::logic_error(where + "registered as " + std::string(kind_name(kind)));
  if (RequestArg<Req>::record_name() != row->request || RequestArg<Req>::optional != row->request_optional) {
    throw std::logic_error(where + "request record " + std::string(RequestArg<Req>::record_name()));
  }
  if (std::is_same_v<Req, MailtoUrl> != takes_argument(*row, "mailtoUrl")) {
    throw std::logic_error(where + "mailtoUrl argument");
  }
  if (reply_name<Rep>() != row->reply) throw std::logic_error(where + "reply " + reply_name<Rep>());
  if (commands_.contains(name)) throw std::logic_error(where + "registered twice");
  return *row;
}

template <class Req, class Rep>
void Dispatcher::add_sync(std::string_view name, SyncBody<Req, Rep> body) {
  const CommandSpec& row = checked_spec<Req, Rep>(name, Kind::Sync);
  commands_.emplace(std::string(name), [this, &row, body = std::move(body)](shell::Invoke& call,
                                                                              shell::AppHandle& app) {
    auto req = RequestArg<Req>::extract(call);
    if (!req) return answer(call.responder, std::move(req).take_error());
    if (auto missing = missing_state(row, call, app)) return answer(call.responder, error(std::move(*missing)));
    if (row.on_blocked == OnBlocked::Rejected || row.on_blocked == OnBlocked::AnswerFalse) {
      if (auto reason = blocked()) {
        if (row.on_blocked == OnBlocked::AnswerFalse) return answer(call.responder, std::string("false"));
        return answer(call.responder, error(std::move(*reason)));
      }
    }
    if (!body) return answer(call.responder, error(not_available_text(row.name)));
    auto rep = body(std::move(*req), app);
    if (!rep) return answer(call.responder, std::move(rep).take_error());
    answer(call.responder, encode_reply(*rep));
  });
}

template <class Req, class Rep>
void Dispatcher::add_async(std::string_view name, AsyncBody<Req, Rep> body) {
  const CommandSpec& row = checked_spec<Req, Rep>(name, Kind::Async);
  auto shared = std::make_shared<const AsyncBody<Req, Rep>>(std::move(body));
  commands_.emplace(std::string(name), [this, &row, shared](shell::Invoke& incoming, shell::AppHandle& caller_app) {
    TaskRuntime* rt = &runtime();
    spawn_task(row, incoming, caller_app, [this, &row, shared, rt](shell::Invoke& call, shell::AppHandle& app, uint64_t id) {
      auto req = RequestArg<Req>::extract(call);
      if (!req) return answer_on_ui(app, call.responder, std::move(req).take_error());
      if (auto missing = missing_state(row, call, app)) return answer_on_ui(app, call.responder, error(*missing));
      if (row.on_blocked == OnBlocked::Rejected) {
        if (auto reason = blocked()) return answer_on_ui(app, call.responder, error(std::move(*reason)));
      }
      if (!shared->prepare) return answer_on_ui(app, call.responder, error(not_available_text(row.name)));
      auto job = std::make_shared<BlockingJob<Rep>>(shared->prepare(std::move(*req), app));
      shell::Responder responder = call.responder;
      shell::AppHandle* appp = &app;
      auto cancelled = [appp, responder, id] { answer_on_ui(*appp, responder, error(cancelled_text(id))); };
      rt->spawn_blocking(
          [rt, shared, job, responder, appp, id] {
            auto outcome = std::make_shared<Result<Rep>>(error(panic_text(id, std::nullopt)));
            try {
              *outcome = (*job)();
            } catch (const std::exception& e) {
              *outcome = error(panic_text(id, e.what()));
            } catch (...) {
            }
            // Back to a worker: the blocking thread is free as soon as the body is done.
            auto finish = [shared, outcome, responder, appp] {
              if (!*outcome) return answer_on_ui(*appp, responder, std::move(*outcome).take_error());
              if (shared->after) shared->after(**outcome, *appp);
              answer_on_ui(*appp, responder, encode_reply(**outcome));
            };
            rt->spawn(finish, finish);
          },
          cancelled);
    });
  });
}

}  // namespace pw::commands
