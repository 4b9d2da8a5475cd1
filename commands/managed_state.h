// The two managed states that commands receive as the arguments "runtime" and "browser".
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "commands/requests.h"
#include "records/policy.h"

namespace pw::commands {

// The application's managed state ("runtime"). Empty: the mutable state is process-wide.
struct StudentRuntime {};

// What the study browser keeps between its commands and hooks.
struct BrowserState {
  std::optional<std::string> assignment_id;
  std::optional<records::BrowserPolicy> policy;
  std::optional<std::string> current_url;
  std::optional<std::string> current_title;
  std::optional<std::string> pending_navigation_source;
  std::optional<BrowserViewportRequest> last_viewport;
};

// The study browser's managed state ("browser"): one lock around its state, empty at start.
struct BrowserRuntime {
  std::mutex lock;
  BrowserState state;
};

}  // namespace pw::commands
