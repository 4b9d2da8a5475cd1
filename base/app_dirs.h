// The application data directory: PENWRIGHT_EDU_APP_DIR verbatim, else "penwright-edu" in Local AppData.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pw {

// Resolved anew on every call. Fails only when no private per-user folder can be found.
Result<std::filesystem::path> app_data_dir();

// Creates the assignments, documents, live-sessions and classrooms folders, in that order.
Status ensure_app_dirs();

// "<message> (os error N)" for an errno value, as file errors are shown to users.
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace pw
