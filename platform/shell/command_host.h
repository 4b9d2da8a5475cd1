// A headless host with the shell's call interface and no GTK: commands run as they do under the real
// shell, with the calling thread acting as the UI thread while a call is answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/app_handle.h"
#include "platform/shell/builtins.h"
#include "platform/shell/config.h"
#include "platform/shell/ipc.h"
#include "platform/shell/router.h"

namespace pw::shell {

struct Answer {
  bool ok = false;
  std::string json;  // the reply, or the rejection value, as JSON text
};

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

class CommandHost : public AppHandle {
 public:
  explicit CommandHost(Context ctx = {});
  ~CommandHost() override;

  template <class T>
  Status manage(std::shared_ptr<T> value) {
    return states_.manage(std::move(value));
  }
  void set_handler(CommandHandler handler) { handler_ = std::move(handler); }
  // Answers of the save-file dialog, in order; an empty queue answers "cancelled".
  void queue_save_dialog_answer(std::optional<std::string> path);
  // The windows, monitors and scripted dialogs the built-in commands see.
  HeadlessPlatform& platform() { return platform_; }

  // Runs one call and waits for its answer, running closures posted to the UI thread meanwhile.
  // A call still unanswered after the timeout is answered with a rejection saying so.
  Answer call(std::string command, Payload payload, Caller caller = main_caller(),
              std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Runs the posted closures that are due now (for code that posts outside a call).
  void run_pending();

  std::vector<EmittedEvent> emitted() const;
  int exit_requests() const { return exit_requests_; }
  std::optional<int> last_exit_code() const { return last_exit_code_; }

  // AppHandle
  std::shared_ptr<Window> window(std::string_view label) override;
  Status emit(std::string_view event, std::string payload_json) override;
  void post_to_ui(std::function<void()> closure) override;
  bool on_ui_thread() const override;
  void exit(int code) override;
  Result<std::optional<std::string>> save_file_dialog(SaveDialogRequest request) override;
  const StateRegistry& states() const override { return states_; }

 private:
  bool run_one(std::unique_lock<std::mutex>& lock);

  Context ctx_;
  HeadlessPlatform platform_{ctx_};
  StateRegistry states_;
  CommandHandler handler_;
  ListenerRegistry listeners_;
  BuiltinTable builtins_;
  std::thread::id ui_thread_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<EmittedEvent> emitted_;
  std::deque<std::optional<std::string>> dialog_answers_;
  int exit_requests_ = 0;
  std::optional<int> last_exit_code_;
};

}  // namespace pw::shell
