// The application data directory's layout and the text of file errors.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace pw {

// The folders the program keeps directly in the application data directory. Each is its user's
// alone and is tightened at start (app/private_data.cpp), so a new one is named here, beside them;
// the stand-in Windows state's folder is its tools' (platform/windows/tools/standin_state.h).
inline constexpr std::string_view kStudentFolder = "student";             // the store's records and documents
inline constexpr std::string_view kLiveSessionsFolder = "live-sessions";  // the last live session of each assignment
inline constexpr std::string_view kLogsFolder = "logs";                   // the debug log

// Creates the assignments, documents, live-sessions and classrooms folders below the application
// data directory, in that order.
Status ensure_app_dirs(const Result<std::filesystem::path>& app_data);

// "<message> (os error N)" for an errno value, as file errors are shown to users.
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace pw
