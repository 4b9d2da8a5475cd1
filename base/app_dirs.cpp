#include "base/app_dirs.h"

#include <cstdlib>
#include <cstring>

#include "base/fs.h"
#include "platform/windows/known_folders.h"

namespace pw {

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Result<std::filesystem::path> app_data_dir() {
  // Set but empty still counts: the store then works relative to the current folder.
  if (const char* v = std::getenv("PENWRIGHT_EDU_APP_DIR")) return std::filesystem::path(v);
  auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (local) return *local / "penwright-edu";
  // Never a shared /tmp folder: a private per-user one, or an error.
  return platform::private_temp_dir("penwright-edu");
}

Status ensure_app_dirs() {
  auto root = app_data_dir();
  if (!root) return std::move(root).take_error();
  const std::filesystem::path student = *root / "student";
  for (const auto& dir : {student / "assignments", student / "documents", *root / "live-sessions", student / "classrooms"}) {
    if (auto st = create_dirs(dir); !st) return st;
  }
  return ok();
}

}  // namespace pw
