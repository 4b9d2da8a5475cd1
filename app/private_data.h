// The places quillbox keeps its user's data in, each to be private to the user.
#pragma once

#include <filesystem>
#include <vector>

#include "base/app_paths.h"
#include "base/private_files.h"

namespace pw::app {

// The application data directory itself and what the program makes in it (the store, live
// sessions, the log, the stand-in Windows state, the instance lock and socket), never its other
// entries: the folder may be one the user named (PENWRIGHT_EDU_APP_DIR) and hold the user's own
// files. The signing key's folder and the engine's storage folders with everything in them.
std::vector<PrivatePlace> program_data_places(const AppPaths& paths,
                                              const std::vector<std::filesystem::path>& engine_storage);

}  // namespace pw::app
