// Version texts fixed when the program is built.
#pragma once

#include <string>
#include <string_view>

#include "ui/shell_config.h"

namespace pw::app {

inline constexpr std::string_view kReleaseId = "0.1.1-20260517.025420";

// The release identifier unchanged, or the package version when it is empty or only (Unicode)
// white space.
std::string effective_release_id(std::string_view release_id = kReleaseId,
                                 std::string_view package_version = ui::kPackageVersion);

}  // namespace pw::app
