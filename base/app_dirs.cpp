/*
 * Formats operating-system errors as "<message> (os error N)" from an errno value or a
 * std::error_code. It also creates the program's data folders below a resolved application data
 * directory, stopping at the first that fails.
 */
#include "base/app_dirs.h"

#include <cstdlib>
#include <cstring>

#include "base/fs.h"

namespace pw {

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Status ensure_app_dirs(const Result<std::filesystem::path>& root) {
  // A root that could not be resolved passes its own error on unchanged.
  if (!root) return error(root.error());
  const std::filesystem::path student = *root / kStudentFolder;
  for (const auto& dir : {student / "assignments", student / "documents", *root / kLiveSessionsFolder, student / "classrooms"}) {
    if (auto st = create_dirs(dir); !st) return st;
  }
  return ok();
}

}  // namespace pw
