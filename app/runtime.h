// The two managed states that commands receive by type: the command surface's own and the study
// browser's.
#pragma once

#include "browser/state.h"
#include "commands/managed_state.h"

namespace pw::app {

using browser::BrowserRuntime;
using browser::BrowserState;
using commands::StudentRuntime;

}  // namespace pw::app
