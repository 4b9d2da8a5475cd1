#include "app/core_commands.h"

#include "base/debug_log.h"

namespace pw::app {

void student_frontend_debug_log(const DebugLogRequest& req) {
  student_debug_log("frontend." + req.event, req.details.value_or(""));
}

std::vector<SpellingRange> check_spelling(CheckSpellingRequest) { return {}; }

}  // namespace pw::app
