#include "ui/shell_config.h"

namespace pw::ui {

namespace {

constexpr std::string_view kIdentifier = "app.penwright.edu.student";
constexpr std::string_view kGoogleFontsStyles = "https://fonts.googleapis.com";
constexpr std::string_view kGoogleFontsFiles = "https://fonts.gstatic.com";

// Every setting not named here keeps the shell's default.
shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = std::string(kMainWindow);
  w.url = "index.html";
  w.width = 1400;
  w.height = 920;
  w.title = std::string(kProductName);
  return w;
}

}  // namespace

std::string content_security_policy(std::string_view service_origin) {
  const std::string asset = std::string(shell::kAssetScheme) + " " + std::string(shell::kAssetOrigin);
  const std::string ipc = std::string(shell::kIpcScheme) + " " + std::string(shell::kIpcOrigin);
  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline' " + std::string(kGoogleFontsStyles),
      "img-src 'self' data: blob: " + asset,
      "connect-src " + ipc + " " + std::string(service_origin),
      "font-src 'self' data: " + std::string(kGoogleFontsFiles),
      "frame-src 'self' blob: data: " + asset,
      "object-src 'self' blob: data: " + asset,
      "base-uri 'self'",
      "frame-ancestors 'none'",
  };
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

shell::PermissionSet builtin_permissions() {
  const std::vector<std::string> main{std::string(kMainWindow)};
  shell::PermissionSet set;
  for (const char* cmd : {"plugin:app|name", "plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",
                          "plugin:event|emit", "plugin:webview|internal_toggle_devtools", "plugin:dialog|open",
                          "plugin:dialog|save"}) {
    set.allowed.push_back({cmd, main});
  }
  set.denied.push_back({"plugin:webview|internal_toggle_devtools", main});
  return set;
}

shell::Icon default_window_icon() {
  // A light nib stroke across a dark blue square.
  constexpr uint8_t kNib[4] = {246, 244, 239, 255};
  constexpr uint8_t kGround[4] = {37, 61, 110, 255};
  shell::Icon icon{16, 16, {}};
  icon.rgba.reserve(16 * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      bool nib = x - y >= -1 && x - y <= 1 && x > 3 && x < 13;
      const uint8_t* px = nib ? kNib : kGround;
      icon.rgba.insert(icon.rgba.end(), px, px + 4);
    }
  }
  return icon;
}

shell::Context build_app_context(shell::AssetDescriptor assets) {
  shell::Context ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = std::string(kPackageVersion);
  ctx.identifier = std::string(kIdentifier);
  ctx.package_name = "penwright-edu";
  ctx.frontend_dist = "frontend-dist";
  ctx.config_dir = PW_UI_CONFIG_DIR;
  ctx.windows = {main_window()};
  ctx.csp = content_security_policy(PW_SERVICE_ORIGIN);
  ctx.asset_protocol_scope = "**";
  ctx.permissions = builtin_permissions();
  ctx.remote_commands = {{std::string(kStudyBrowserView), {"browser_edge_scroll"}}};
  ctx.assets = shell::AssetSource(assets);
  ctx.default_icon = default_window_icon();
  return ctx;
}

}  // namespace pw::ui
