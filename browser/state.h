// The study browser's shared state: which assignment's policy is in force and the navigation label
// the program is about to cause.
#pragma once

#include <string>

#include "base/result.h"
#include "commands/managed_state.h"
#include "records/assignment.h"

namespace pw::browser {

// Binds the state to the assignment's id and browser policy. Answers whether either changed; on a
// change the page address, title and pending source are forgotten (the last placement stays).
bool configure_browser_for_assignment(commands::BrowserRuntime& browser, const records::Assignment& assignment);

// Labels the next page start; replaces a label still pending.
void set_pending_navigation_source(commands::BrowserRuntime& browser, std::string source);

// The text a study-browser command fails with when a shell operation failed.
inline std::string framework_error_text(const Status& failed) { return failed.error(); }

}  // namespace pw::browser
