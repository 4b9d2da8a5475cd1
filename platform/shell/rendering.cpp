#include "platform/shell/rendering.h"

#include <algorithm>
#include <cctype>

namespace pw::shell {

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

PaintingChoice choose_painting(const std::optional<std::string>& user, const GlFound& found) {
  if (user) return {false, "set_by_user"};
  if (found.software_devices_only) return {true, "software_device"};
  if (!found.renderer) return {true, "no_gl_context"};
  if (is_software_renderer(*found.renderer)) return {true, "software_renderer"};
  return {false, "hardware_renderer"};
}

std::optional<std::string_view> choose_painting_threads(const PaintingChoice& choice,
                                                        const std::optional<std::string>& user) {
  if (!choice.set_cpu || user) return std::nullopt;
  return kCpuPaintingThreads;
}

}  // namespace pw::shell
