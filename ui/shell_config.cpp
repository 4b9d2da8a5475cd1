#include "ui/shell_config.h"

namespace pw::ui {

namespace {

constexpr std::string_view kIdentifier = "app.penwright.edu.student";
constexpr std::string_view kGoogleFontsStyles = "https://fonts.googleapis.com";
constexpr std::string_view kGoogleFontsFiles = "https://fonts.gstatic.com";

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = std::string(kMainWindow);
  w.create = true;
  w.url = "index.html";
  w.drag_drop = true;
  w.center = false;
  w.width = 1400;
  w.height = 920;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.title = std::string(kProductName);
  w.fullscreen = false;
  w.focus = true;
  w.transparent = false;
  w.maximized = false;
  w.visible = true;
  w.decorations = true;
  w.always_on_bottom = w.always_on_top = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.shadow = true;
  w.incognito = false;
  w.zoom_hotkeys = false;
  w.browser_extensions = false;
  w.use_https_scheme = false;
  w.scripts_disabled = false;
  w.link_previews = true;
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
  shell::Icon icon{16, 16, {}};
  icon.rgba.reserve(16 * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      bool nib = x - y >= -1 && x - y <= 1 && x > 3 && x < 13;
      const uint8_t px[4] = {nib ? uint8_t(246) : uint8_t(37), nib ? uint8_t(244) : uint8_t(61),
                             nib ? uint8_t(239) : uint8_t(110), 255};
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
