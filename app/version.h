// Version texts fixed when the program is built.
#pragma once

#include <string>
#include <string_view>

#include "base/version.h"

namespace pw::app {

// The release identifier unchanged, or the package version when it is empty or only (Unicode)
// white space.
std::string effective_release_id(std::string_view release_id = kReleaseId,
                                 std::string_view package_version = kPackageVersion);

}  // namespace pw::app
