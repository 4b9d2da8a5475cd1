// Windows known folders mapped to their XDG counterparts on Linux.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pw::platform {

enum class KnownFolder {
  LocalAppData,    // $XDG_DATA_HOME, default ~/.local/share
  RoamingAppData,  // $XDG_CONFIG_HOME, default ~/.config
  Downloads,       // XDG download folder, default ~/Downloads
};

// Fails when the user's home folder cannot be found.
Result<std::filesystem::path> known_folder(KnownFolder folder);

// A per-user private folder under /tmp ("<base>-<uid>"), created 0700 and checked to be a real
// folder owned by this user with no access for others. Used only when no known folder exists.
Result<std::filesystem::path> private_temp_dir(const std::string& base);

}  // namespace pw::platform
