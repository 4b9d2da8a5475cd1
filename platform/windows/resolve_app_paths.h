// The program's folders as the known folders give them, resolved once at start-up.
#pragma once

#include "base/app_paths.h"

namespace pw::platform {

// The application data directory is PENWRIGHT_EDU_APP_DIR verbatim (even empty), else
// "penwright-edu" in Local AppData, else a private per-user folder under /tmp. The signing key's
// folder is "penwright" in Roaming AppData, with no fallback. Downloads is the user's download folder.
AppPaths resolve_app_paths();

}  // namespace pw::platform
