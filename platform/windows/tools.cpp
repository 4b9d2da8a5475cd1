#include "platform/windows/tools.h"

namespace pw::platform::win32 {

WindowsTools WindowsTools::installed() { return in(PW_WINDOWS_TOOLS_DIR); }

WindowsTools WindowsTools::in(const std::filesystem::path& folder) {
  return WindowsTools{folder / "reg", folder / "taskkill"};
}

}  // namespace pw::platform::win32
