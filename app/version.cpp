/*
 * Picks the release identifier to report: the given one unchanged, or the package version when
 * trimming Unicode white space leaves nothing.
 */
#include "app/version.h"

#include "base/unicode.h"

namespace pw::app {

std::string effective_release_id(std::string_view release_id, std::string_view package_version) {
  bool blank = pw::trim_unicode_white_space(release_id).empty();
  return std::string(blank ? package_version : release_id);
}

}  // namespace pw::app
