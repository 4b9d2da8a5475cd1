// The page side of the IPC bridge, injected at document start into the top frame of own views.
// Its text is part of the web build (ui/web/src/bridge/page-shim.js) and reaches the shell with the
// embedded assets.
#pragma once

#include <string>
#include <string_view>

namespace pw::shell {

inline constexpr std::string_view kMessageHandlerName = "pw_ipc";

// The shim's text holds this placeholder where the view's secret goes.
inline constexpr std::string_view kTokenPlaceholder = "@PW_TOKEN@";

// The shim for one view, holding that view's secret (URL-safe characters only). A text without
// the placeholder gives no shim at all, so a broken build never ships a bridge without a secret.
inline std::string page_shim(std::string_view source, std::string_view token) {
  std::string out(source);
  size_t at = out.find(kTokenPlaceholder);
  if (at == std::string::npos) return {};
  out.replace(at, kTokenPlaceholder.size(), token);
  return out;
}

}  // namespace pw::shell
