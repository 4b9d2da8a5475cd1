/*
 * Finds the reg and taskkill programs from this program's own executable. It reads /proc/self/exe,
 * then resolves the helper folder relative to it. installed chains these steps and passes on the
 * first error.
 */
#include "platform/windows/tools.h"

#include <system_error>

#include "base/app_dirs.h"

namespace pw::platform::win32 {

Result<WindowsTools> WindowsTools::installed() {
  Result<std::filesystem::path> exe = own_executable();
  if (!exe) return std::move(exe).take_error();
  Result<std::filesystem::path> folder = helper_folder_of(*exe);
  if (!folder) return std::move(folder).take_error();
  return in(*folder);
}

WindowsTools WindowsTools::in(const std::filesystem::path& folder) {
  return WindowsTools{folder / "reg", folder / "taskkill"};
}

Result<std::filesystem::path> helper_folder_of(const std::filesystem::path& executable) {
  // A relative name would make the folder depend on the working folder.
  if (!executable.is_absolute() || !executable.has_filename()) {
    return error("no helper folder for \"" + executable.string() + "\": not an absolute path of a program");
  }
  // lexically_normal folds the relative part's ".." steps without touching the disk or following
  // links.
  return (executable.parent_path() / PW_HELPERS_FROM_PROGRAM).lexically_normal();
}

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  // The kernel's link names the running binary by its absolute path, whatever name started it.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return error("cannot read /proc/self/exe: " + os_error_text(ec));
  return exe;
}

}  // namespace pw::platform::win32
