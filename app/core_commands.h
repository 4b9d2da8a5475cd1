// The commands that belong to no other subsystem.
#pragma once

#include <vector>

#include "app/requests.h"

namespace pw::app {

// Writes the page's own event into the debug log as "frontend.<event>".
void student_frontend_debug_log(const DebugLogRequest& req);
// The spell check has no native dictionary: it answers no misspelt ranges.
std::vector<SpellingRange> check_spelling(CheckSpellingRequest req);

}  // namespace pw::app
