/*
 * Provides a headless AppHandle that runs commands through the same router and built-ins as the
 * shell, and records their effects. call routes one Invoke with a Responder. The Responder stores
 * the answer under mu_ and signals cv_. The calling thread then waits, running closures queued by
 * post_to_ui, until the answer arrives or the deadline passes. Emitted events, exit requests and
 * queued save-dialog answers share that same mutex, so tests can read them from any thread.
 */
#include "platform/shell/command_host.h"

namespace pw::shell {

CommandHost::CommandHost(Context ctx) : ctx_(std::move(ctx)), ui_thread_(std::this_thread::get_id()) {
  // Built-ins emit through this host's emit, so their events land in emitted_ after the same name
  // check.
  builtins_ = common_builtins(ctx_, listeners_, [this](std::string_view ev, std::string payload) {
    return emit(ev, std::move(payload));
  });
  // The shell built-ins' emitter ignores its optional first argument, so every event goes into the
  // one emitted_ list whatever that argument holds.
  add_shell_builtins(
      builtins_, ctx_, platform_,
      [this](std::optional<std::string>, std::string_view ev, std::string payload) { return emit(ev, std::move(payload)); },
      true);
}

CommandHost::~CommandHost() = default;

void CommandHost::queue_save_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(mu_);
  dialog_answers_.push_back(std::move(path));
}

// The caller must hold lock. The closure runs with mu_ released, because a closure may itself
// post, emit or resolve a responder, and each of those takes mu_. Returns false, with nothing run,
// when the queue is empty.
bool CommandHost::run_one(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  auto job = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  job();
  lock.lock();
  return true;
}

Answer CommandHost::call(std::string command, Payload payload, Caller caller, std::chrono::milliseconds timeout) {
  // Whichever thread makes the call becomes the UI thread that on_ui_thread compares against.
  ui_thread_ = std::this_thread::get_id();
  // Shared with the responder lambda, so the slot stays alive for responder copies that outlive
  // this call.
  auto answer = std::make_shared<std::optional<Answer>>();
  Responder responder([this, answer](bool ok, std::string json) {
    std::lock_guard lock(mu_);
    *answer = Answer{ok, std::move(json)};
    cv_.notify_all();
  });
  route_call(ctx_, builtins_, handler_, *this, Invoke{std::move(command), std::move(payload), std::move(caller), responder});
  responder = Responder();  // only the command's copies keep the call open now

  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  while (!answer->has_value()) {
    // Queued work runs before any wait, and continue rechecks the answer after each closure.
    if (run_one(lock)) continue;
    // A timeout counts only when nothing is queued and no answer came. A wake-up with work pending
    // loops, runs that work and then rechecks.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty() && !answer->has_value()) {
      return Answer{false, "\"no answer within the time limit\""};
    }
  }
  // Drains closures posted before the answer. For example, a thread that posts and then resolves
  // still has its closure run before call returns.
  while (run_one(lock)) {
  }
  return **answer;
}

void CommandHost::run_pending() {
  std::unique_lock lock(mu_);
  while (run_one(lock)) {
  }
}

std::vector<EmittedEvent> CommandHost::emitted() const {
  std::lock_guard lock(mu_);
  return emitted_;
}

std::shared_ptr<Window> CommandHost::window(std::string_view) { return nullptr; }

Status CommandHost::emit(std::string_view event, std::string payload_json) {
  // An invalid name is refused before anything is recorded.
  if (Status st = check_event_name(event); !st) return st;
  std::lock_guard lock(mu_);
  emitted_.push_back({std::string(event), std::move(payload_json)});
  return ok();
}

void CommandHost::post_to_ui(std::function<void()> closure) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(closure));
  cv_.notify_all();
}

bool CommandHost::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

void CommandHost::exit(int code) {
  std::lock_guard lock(mu_);
  ++exit_requests_;
  last_exit_code_ = code;
}

// The request is ignored. Each call consumes the oldest queued answer, and an empty queue yields
// an empty optional, the same as a queued cancellation.
Result<std::optional<std::string>> CommandHost::save_file_dialog(SaveDialogRequest) {
  std::lock_guard lock(mu_);
  if (dialog_answers_.empty()) return std::optional<std::string>{};
  auto a = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return a;
}

}  // namespace pw::shell
