#include "platform/windows/resolve_app_paths.h"

#include <cstdlib>

#include "platform/windows/known_folders.h"

namespace pw::platform {

namespace {

Result<std::filesystem::path> app_data_folder() {
  // Set but empty still counts: the store then works relative to the current folder.
  if (const char* v = std::getenv("PENWRIGHT_EDU_APP_DIR")) return std::filesystem::path(v);
  auto local = known_folder(KnownFolder::LocalAppData);
  if (local) return *local / "penwright-edu";
  // Never a shared /tmp folder: a private per-user one, or an error.
  return private_temp_dir("penwright-edu");
}

Result<std::filesystem::path> key_folder() {
  auto roaming = known_folder(KnownFolder::RoamingAppData);
  if (!roaming) return error("no per-user folder for the signing key: " + roaming.error());
  return *roaming / "penwright";
}

}  // namespace

AppPaths resolve_app_paths() {
  return AppPaths{app_data_folder(), key_folder(), known_folder(KnownFolder::Downloads)};
}

}  // namespace pw::platform
