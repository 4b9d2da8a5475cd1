// The two managed states that commands receive by type; they live with the command surface.
#pragma once

#include "commands/managed_state.h"

namespace pw::app {

using commands::BrowserRuntime;
using commands::BrowserState;
using commands::StudentRuntime;

}  // namespace pw::app
