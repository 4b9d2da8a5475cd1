// The folders the program works in, resolved once at start-up and handed to whatever needs one.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pw {

// Each folder is its path or why the user has none; a missing folder fails only the operations
// that need it.
struct AppPaths {
  Result<std::filesystem::path> app_data;    // the application data directory
  Result<std::filesystem::path> key_folder;  // the signing key's folder
  Result<std::filesystem::path> downloads;   // the user's download folder

  // Every folder inside `root` (tests): "app", ".config/penwright" and "Downloads".
  static AppPaths under(const std::filesystem::path& root) {
    return AppPaths{root / "app", root / ".config" / "penwright", root / "Downloads"};
  }
};

}  // namespace pw
