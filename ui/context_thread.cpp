/*
 * Builds the shell context on a dedicated pthread with a chosen stack size and name, waits for
 * that thread to end, and turns the outcome into a Result. run_on_sized_thread hands thread_main a
 * ThreadStart that lives on the caller's stack, and thread_main runs the body and records any
 * exception that escapes it. build_context_on_thread collects the built context through an
 * optional that its lambda fills.
 */
#include "ui/context_thread.h"

#include <pthread.h>

#include <optional>

#include "base/app_dirs.h"
#include "ui/shell_config.h"

namespace pw::ui {

namespace {

struct ThreadStart {
  const char* name;
  const std::function<void()>* body;
  // Set by thread_main only when the body throws; read only after the join.
  bool crashed = false;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  pthread_setname_np(pthread_self(), start->name);
  try {
    (*start->body)();
  } catch (...) {
    start->crashed = true;
  }
  return nullptr;
}

}  // namespace

ThreadRun run_on_sized_thread(size_t stack_bytes, const char* name, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return {ThreadRun::Outcome::NotCreated, os_error_text(rc)};
  ThreadStart start{name, &body};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // A rejected stack size skips creation and is reported the same way as a failed pthread_create.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return {ThreadRun::Outcome::NotCreated, os_error_text(rc)};
  // The join is required before returning, because start and body live in this frame and
  // thread_main points at both.
  pthread_join(thread, nullptr);
  if (start.crashed) return {ThreadRun::Outcome::Crashed, {}};
  return {};
}

shell::Context app_context_thread(shell::AssetDescriptor assets, std::string_view service_origin) {
  return build_app_context(assets, service_origin);
}

Result<shell::Context> build_context_on_thread(shell::AssetDescriptor assets, std::string_view service_origin,
                                               size_t stack_bytes) {
  std::optional<shell::Context> ctx;
  ThreadRun run = run_on_sized_thread(stack_bytes, kContextThreadName,
                                      [&] { ctx = app_context_thread(assets, service_origin); });
  if (run.outcome == ThreadRun::Outcome::NotCreated) {
    return error("unable to create thread with 8MiB stack: " + run.error);
  }
  // A body that returns normally but leaves ctx empty is treated as a crash too.
  if (run.outcome == ThreadRun::Outcome::Crashed || !ctx) {
    return error("the generated shell context failed during creation");
  }
  return std::move(*ctx);
}

}  // namespace pw::ui
