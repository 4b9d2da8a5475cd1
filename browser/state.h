// The study browser's shared state: which assignment's policy is in force, the page it shows, the
// navigation label the program is about to cause and the last placement of its view.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/managed_state.h"
#include "commands/requests.h"
#include "platform/shell/app_handle.h"
#include "records/assignment.h"
#include "records/policy.h"

namespace pw::browser {

// What the study browser keeps between its commands and hooks.
struct BrowserState {
  std::optional<std::string> assignment_id;
  std::optional<records::BrowserPolicy> policy;
  std::optional<std::string> current_url;
  std::optional<std::string> current_title;
  std::optional<std::string> pending_navigation_source;
  std::optional<commands::BrowserViewportRequest> last_viewport;
};

// The study browser's managed state ("browser"): one lock around its state, empty at start.
struct BrowserRuntime {
  std::mutex lock;
  BrowserState state;
};

// The state the shell manages. The bodies that use it serve commands that take the argument
// "browser", so the dispatcher has made sure the shell holds it.
BrowserRuntime& runtime_of(const shell::AppHandle& app);

// Binds the state to the assignment's id and browser policy. Answers whether either changed; on a
// change the page address, title and pending source are forgotten (the last placement stays).
bool configure_browser_for_assignment(BrowserRuntime& browser, const records::Assignment& assignment);

// Labels the next page start; replaces a label still pending.
void set_pending_navigation_source(BrowserRuntime& browser, std::string source);

// The text a study-browser command fails with when a shell operation failed.
inline std::string framework_error_text(const Status& failed) { return failed.error(); }

}  // namespace pw::browser

// The commands' argument "browser" is this state.
template <>
struct pw::commands::ManagedState<pw::commands::Arg::Browser> {
  using type = pw::browser::BrowserRuntime;
};
