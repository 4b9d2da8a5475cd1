// The command dispatcher: each command registered once by the type that declares it (command.h),
// so decoding, the error texts and writing all come from the record tables (json/record.h).
//
//   Dispatcher d;
//   d.add<StudentFrontendDebugLog>([](const DebugLogRequest& req) { ...; });
//   d.add<ExportDocument>(std::bind_front(workflow::export_document_blocking, context));
//
// A body takes the request (unless the command has none) and then, when it needs it, the
// application. It answers the reply record, or a Status (or nothing) for a command that replies null.
// Each registration is checked against the command's row of the dispatcher's table: a command the
// table does not hold, holds otherwise, or that is registered twice throws std::logic_error.
// A synchronous command is decoded and run on the UI thread inside the call. An asynchronous one
// becomes a task on the program's runtime: a worker decodes it and makes the virtual-machine check,
// the body runs on the blocking pool, and the answer is posted back to the UI thread.
// A command registered without a body decodes and checks its arguments exactly and then rejects
// the call with not_available_text(name).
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
using EncodedReply = Result<std::string>;

// "invalid args `<key>` for command `<name>`: <reason>"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// The rejection of a registered command whose body is not part of this build yet.
std::string not_available_text(std::string_view command);
// "task <id> panicked with message " and the message as a quoted text literal, or "task <id> panicked"
// without a message.
std::string panic_text(uint64_t task_id, std::optional<std::string_view> message);
// "task <id> was cancelled": the runtime shut down before the task's work could run.
std::string cancelled_text(uint64_t task_id);

// The argument `key` of a JSON-object payload: the member, nullptr when absent, or the argument
// error when the payload is raw bytes.
Result<json::Value*> find_argument(shell::Invoke& call, std::string_view key);

// How each kind of request is taken from the call's arguments.
template <class Req>
struct RequestArg {
  static constexpr std::string_view key = "request";
  static Result<Req> extract(shell::Invoke& call) {
    auto found = find_argument(call, key);
    if (!found) return std::move(found).take_error();
    if (!*found) {
      const std::string reason = "command " + call.command + " missing required key " + std::string(key);
      return error(invalid_args_text(key, call.command, reason));
    }
    auto rec = json::take_value<Req>(std::move(**found));
    if (!rec) return error(invalid_args_text(key, call.command, rec.error()));
    return rec;
  }
};

// An optional request: a missing member or JSON null gives none.
template <class Req>
struct RequestArg<std::optional<Req>> {
  static constexpr std::string_view key = "request";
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
  static Result<NoRequest> extract(shell::Invoke&) { return NoRequest{}; }
};

template <>
struct RequestArg<MailtoUrl> {
  static constexpr std::string_view key = "mailtoUrl";
  static Result<MailtoUrl> extract(shell::Invoke& call);
};

// What a body of the command answers: its reply record, or a Status when it replies null.
template <class Cmd>
using Outcome = std::conditional_t<std::is_same_v<typename Cmd::Reply, Null>, Status, Result<typename Cmd::Reply>>;

// The work of an asynchronous command that runs on the blocking pool.
template <class Cmd>
using BlockingJob = std::function<Outcome<Cmd>()>;

// An asynchronous body in two steps. `prepare` runs on a worker once the arguments are decoded and
// checked: it reads the body's further inputs as they are at that moment and answers the job for
// the blocking pool.
template <class Cmd>
struct AsyncBody {
  std::function<BlockingJob<Cmd>(typename Cmd::Request, shell::AppHandle&)> prepare;
};

// The body of a command registered without one.
struct NotAvailable {};

// Whether the body takes the application after the request (or alone, when there is none).
template <class Cmd, class F>
constexpr bool takes_app() {
  if constexpr (std::is_same_v<typename Cmd::Request, NoRequest>) {
    return std::is_invocable_v<const F&, shell::AppHandle&>;
  } else {
    return std::is_invocable_v<const F&, typename Cmd::Request&&, shell::AppHandle&>;
  }
}
// Whether the body serves Cmd: it takes the request (none when the command has none) and then,
// optionally, the application.
template <class Cmd, class F>
constexpr bool is_body_of() {
  if constexpr (takes_app<Cmd, F>()) return true;
  else if constexpr (std::is_same_v<typename Cmd::Request, NoRequest>) return std::is_invocable_v<const F&>;
  else return std::is_invocable_v<const F&, typename Cmd::Request&&>;
}

// Runs a body with the inputs it takes and answers its outcome.
template <class Cmd, class F>
Outcome<Cmd> run_body(const F& body, typename Cmd::Request&& req, shell::AppHandle& app) {
  auto call = [&]() -> decltype(auto) {
    if constexpr (std::is_same_v<typename Cmd::Request, NoRequest>) {
      if constexpr (takes_app<Cmd, F>()) return body(app);
      else return body();
    } else if constexpr (takes_app<Cmd, F>()) {
      return body(std::move(req), app);
    } else {
      return body(std::move(req));
    }
  };
  if constexpr (std::is_void_v<decltype(call())>) {
    static_assert(std::is_same_v<typename Cmd::Reply, Null>,
                  "only a command that replies null has a body answering nothing");
    call();
    return ok();
  } else {
    return call();
  }
}

class Dispatcher {
 public:
  // The program's table by default; quillpost names its own one command. Without a runtime, tasks
  // run on the program's (task_runtime()).
  explicit Dispatcher(std::span<const CommandRow> table = kCommandTable, TaskRuntime* runtime = nullptr);

  // Where the virtual-machine block reason comes from; none by default.
  void set_block_reason(std::shared_ptr<BlockReason> source) { block_reason_ = std::move(source); }

  // Registers the command's body: a function of its request and the application (see above) or,
  // for an asynchronous command, an AsyncBody. Without one, the command is not available.
  template <class Cmd, class Body = NotAvailable>
  void add(Body body = {});

  // Names of the table that have no registration.
  std::vector<std::string> unregistered() const;

  // The shell's command handler: false for a name it does not know (the shell then answers
  // "Command <name> not found"); otherwise true once the call is answered or handed to its task.
  bool invoke(shell::Invoke& call, shell::AppHandle& app) const;
  // invoke() as the shell's command handler; the dispatcher must outlive it.
  shell::CommandHandler handler() const;

 private:
  using Handle = std::function<void(shell::Invoke&, shell::AppHandle&)>;

  template <class Cmd>
  void check_registration() const;
  template <class Cmd, class Body>
  void add_sync(Body body);
  template <class Cmd>
  void add_async(AsyncBody<Cmd> body);
  template <class Cmd, class Body>
  static AsyncBody<Cmd> async_body(Body body);

  // The answer that replaces the body's: a managed state the command takes and the shell does not
  // hold, or the block reason where the command consults it.
  template <class Cmd>
  std::optional<EncodedReply> refusal(const shell::Invoke& call, shell::AppHandle& app) const;
  template <Arg A>
  static std::optional<std::string> missing_state(const shell::Invoke& call, shell::AppHandle& app);
  template <class Cmd>
  static EncodedReply encode(Outcome<Cmd> outcome);

  // Posts the answer to the UI thread, where the page's call is settled.
  static void answer_on_ui(shell::AppHandle& app, shell::Responder responder, EncodedReply reply);
  static void answer(const shell::Responder& responder, EncodedReply reply);
  std::optional<std::string> blocked() const {
    return block_reason_ ? block_reason_->security_block_reason() : std::nullopt;
  }
  // The runtime given, else the program's, started only when a task first needs it.
  TaskRuntime& runtime() const { return runtime_ ? *runtime_ : task_runtime(); }
  void spawn_task(shell::Invoke& call, shell::AppHandle& app,
                  std::function<void(shell::Invoke&, shell::AppHandle&, uint64_t)> run) const;

  std::span<const CommandRow> table_;
  TaskRuntime* runtime_;
  std::shared_ptr<BlockReason> block_reason_;
  std::map<std::string, Handle, std::less<>> commands_;
};

// ---------------------------------------------------------------- implementation

template <class Cmd, class Body>
void Dispatcher::add(Body body) {
  if constexpr (!std::is_same_v<Body, NotAvailable> && !std::is_same_v<Body, AsyncBody<Cmd>>) {
    static_assert(is_body_of<Cmd, Body>(), "the body takes the command's request and, optionally, the application");
  }
  check_registration<Cmd>();
  if constexpr (Cmd::kind == Kind::Sync) {
    static_assert(!std::is_same_v<Body, AsyncBody<Cmd>>, "a synchronous command runs its body at once");
    add_sync<Cmd>(std::move(body));
  } else {
    add_async<Cmd>(async_body<Cmd>(std::move(body)));
  }
}

template <class Cmd>
void Dispatcher::check_registration() const {
  const CommandRow* row = find_command_row(table_, Cmd::name);
  const std::string where = "command " + std::string(Cmd::name) + ": ";
  if (!row) throw std::logic_error(where + "not in the command table");
  if (!(*row == Cmd::row)) throw std::logic_error(where + "declared otherwise in the command table");
  if (commands_.contains(Cmd::name)) throw std::logic_error(where + "registered twice");
}

template <class Cmd>
std::optional<EncodedReply> Dispatcher::refusal(const shell::Invoke& call, shell::AppHandle& app) const {
  std::optional<std::string> missing;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)((missing = missing_state<Cmd::arguments[I]>(call, app), !missing) && ...);
  }(std::make_index_sequence<Cmd::arguments.size()>{});
  if (missing) return EncodedReply(error(std::move(*missing)));
  if constexpr (Cmd::on_blocked == OnBlocked::Rejected || Cmd::on_blocked == OnBlocked::AnswerFalse) {
    if (auto reason = blocked()) {
      if constexpr (Cmd::on_blocked == OnBlocked::AnswerFalse) return EncodedReply(std::string("false"));
      else return EncodedReply(error(std::move(*reason)));
    }
  }
  return std::nullopt;
}

template <Arg A>
std::optional<std::string> Dispatcher::missing_state(const shell::Invoke& call, shell::AppHandle& app) {
  if constexpr (is_managed_state(A)) {
    if (!app.state<typename ManagedState<A>::type>()) {
      return invalid_args_text(arg_name(A), call.command, "state not managed for argument " + std::string(arg_name(A)));
    }
  }
  return std::nullopt;
}

template <class Cmd>
EncodedReply Dispatcher::encode(Outcome<Cmd> outcome) {
  if (!outcome) return std::move(outcome).take_error();
  if constexpr (std::is_same_v<typename Cmd::Reply, Null>) return std::string("null");
  else return json::to_compact(*outcome);
}

template <class Cmd, class Body>
void Dispatcher::add_sync(Body body) {
  commands_.emplace(std::string(Cmd::name), [this, body = std::move(body)](shell::Invoke& call, shell::AppHandle& app) {
    auto req = RequestArg<typename Cmd::Request>::extract(call);
    if (!req) return answer(call.responder, std::move(req).take_error());
    if (auto refused = refusal<Cmd>(call, app)) return answer(call.responder, std::move(*refused));
    if constexpr (std::is_same_v<Body, NotAvailable>) {
      (void)body;  // captured all the same: one lambda for both kinds of body
      answer(call.responder, error(not_available_text(Cmd::name)));
    } else {
      answer(call.responder, encode<Cmd>(run_body<Cmd>(body, std::move(*req), app)));
    }
  });
}

template <class Cmd, class Body>
AsyncBody<Cmd> Dispatcher::async_body(Body body) {
  if constexpr (std::is_same_v<Body, NotAvailable>) {
    return {};
  } else if constexpr (std::is_same_v<Body, AsyncBody<Cmd>>) {
    return body;
  } else {
    // The whole body runs on the blocking pool.
    return AsyncBody<Cmd>{
        [body = std::move(body)](typename Cmd::Request&& req, shell::AppHandle& app) -> BlockingJob<Cmd> {
          return [body, req = std::move(req), &app]() mutable { return run_body<Cmd>(body, std::move(req), app); };
        }};
  }
}

template <class Cmd>
void Dispatcher::add_async(AsyncBody<Cmd> body) {
  auto shared = std::make_shared<const AsyncBody<Cmd>>(std::move(body));
  commands_.emplace(std::string(Cmd::name), [this, shared](shell::Invoke& incoming, shell::AppHandle& caller_app) {
    TaskRuntime* rt = &runtime();
    spawn_task(incoming, caller_app, [this, shared, rt](shell::Invoke& call, shell::AppHandle& app, uint64_t id) {
      auto req = RequestArg<typename Cmd::Request>::extract(call);
      if (!req) return answer_on_ui(app, call.responder, std::move(req).take_error());
      if (auto refused = refusal<Cmd>(call, app)) return answer_on_ui(app, call.responder, std::move(*refused));
      if (!shared->prepare) return answer_on_ui(app, call.responder, error(not_available_text(Cmd::name)));
      auto job = std::make_shared<BlockingJob<Cmd>>(shared->prepare(std::move(*req), app));
      shell::Responder responder = call.responder;
      shell::AppHandle* appp = &app;
      auto cancelled = [appp, responder, id] { answer_on_ui(*appp, responder, error(cancelled_text(id))); };
      rt->spawn_blocking(
          [rt, job, responder, appp, id] {
            auto outcome = std::make_shared<Outcome<Cmd>>(error(panic_text(id, std::nullopt)));
            try {
              *outcome = (*job)();
            } catch (const std::exception& e) {
              *outcome = error(panic_text(id, e.what()));
            } catch (...) {
            }
            // Back to a worker: the blocking thread is free as soon as the body is done.
            auto finish = [outcome, responder, appp] {
              answer_on_ui(*appp, responder, encode<Cmd>(std::move(*outcome)));
            };
            rt->spawn(finish, finish);
          },
          cancelled);
    });
  });
}

}  // namespace pw::commands
