// Where the Windows tools the lockdown starts ("reg", "taskkill") are: one folder fixed when the
// program is built. They are never looked up in PATH or the working folder.
#pragma once

#include <filesystem>

namespace pw::platform::win32 {

struct WindowsTools {
  std::filesystem::path reg;
  std::filesystem::path taskkill;

  // The tools of this build, at the folder set when it was built.
  static WindowsTools installed();
  // The tools in another folder (tests).
  static WindowsTools in(const std::filesystem::path& folder);
};

}  // namespace pw::platform::win32
