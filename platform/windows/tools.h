// Where the Windows tools the lockdown starts ("reg", "taskkill") are: in the package's helper
// folder beside the program, <prefix>/libexec/<package>/ for <prefix>/bin/quillbox, found from the
// program's own executable once at start. The build tree keeps the same layout (build/bin/quillbox,
// build/tests/..., build/libexec/<package>/), so one rule serves both. The tools are never looked
// up in PATH or the working folder.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pw::platform::win32 {

struct WindowsTools {
  std::filesystem::path reg;
  std::filesystem::path taskkill;

  // The tools of the running program: the helper folder of its own executable.
  static Result<WindowsTools> installed();
  // The tools in another folder (tests).
  static WindowsTools in(const std::filesystem::path& folder);
};

// The helper folder of an executable given by its absolute path: the package's libexec folder
// under the prefix the executable's folder belongs to.
Result<std::filesystem::path> helper_folder_of(const std::filesystem::path& executable);

// This process's own executable as the kernel knows it: absolute, with no link in it.
Result<std::filesystem::path> own_executable();

}  // namespace pw::platform::win32
