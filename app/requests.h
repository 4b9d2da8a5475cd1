// The request and reply records of the small commands the core answers itself; they live with the
// command surface in commands/.
#pragma once

#include "commands/replies.h"
#include "commands/requests.h"

namespace pw::app {

using commands::CheckSpellingRequest;
using commands::DebugLogRequest;
using commands::SpellingRange;

}  // namespace pw::app
