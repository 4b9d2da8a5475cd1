// The shell configuration is built on a thread of its own with a large stack, joined at start-up.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell/config.h"
#include "ui/shell_config.h"

namespace pw::ui {

inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;
// "generate shell context": what the thread does, in the kernel's 15 bytes.
inline constexpr const char* kContextThreadName = "gen-shell-ctx";

struct ThreadRun {
  enum class Outcome { Finished, NotCreated, Crashed } outcome = Outcome::Finished;
  std::string error;  // NotCreated: the system's error text
};

// Runs body on a new thread with the given stack size and name and waits for it to end.
// std::thread cannot set a stack size, hence pthreads.
ThreadRun run_on_sized_thread(size_t stack_bytes, const char* name, const std::function<void()>& body);

// The body of the configuration thread: builds the context from the asset descriptor and the
// teacher-service origin.
shell::Context app_context_thread(shell::AssetDescriptor assets, std::string_view service_origin);

// Builds the context on the configuration thread. Errors are the fatal start-up texts:
// "unable to create thread with 8MiB stack: <system error>" or
// "the generated shell context failed during creation".
Result<shell::Context> build_context_on_thread(shell::AssetDescriptor assets, std::string_view service_origin,
                                               size_t stack_bytes = kContextThreadStack);

}  // namespace pw::ui
