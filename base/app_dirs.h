// The application data directory's layout and the text of file errors.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pw {

// Creates the assignments, documents, live-sessions and classrooms folders below the application
// data directory, in that order.
Status ensure_app_dirs(const Result<std::filesystem::path>& app_data);

// "<message> (os error N)" for an errno value, as file errors are shown to users.
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace pw
