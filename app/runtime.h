// The two managed states that commands receive by type.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "records/policy.h"

namespace pw::app {

// The application's managed state ("runtime"). Empty: the mutable state is process-wide.
struct StudentRuntime {};

// What the study browser keeps between its commands and hooks. The last viewport request joins
// these members with the study browser's request records.
struct BrowserState {
  std::optional<std::string> assignment_id;
  std::optional<records::BrowserPolicy> policy;
  std::optional<std::string> current_url;
  std::optional<std::string> current_title;
  std::optional<std::string> pending_navigation_source;
};

// The study browser's managed state ("browser"): one lock around its state, empty at start.
struct BrowserRuntime {
  std::mutex lock;
  BrowserState state;
};

}  // namespace pw::app
