/*
 * Assembles the shell::Context from build constants and the teacher-service origin.
 * build_app_context fills the identity fields and calls the helpers here for the single window,
 * the page's policy, the built-in command grants and the icon. It also adds the page setting that
 * tells the page the origin, the one command the study-browser view may call, and the embedded
 * assets. The helpers share no state, and the origin is the only input that varies between calls.
 */
#include "ui/shell_config.h"

namespace pw::ui {

namespace {

// Used in style-src for stylesheets and in font-src for font files.
constexpr std::string_view kGoogleFontsStyles = "https://fonts.googleapis.com";
constexpr std::string_view kGoogleFontsFiles = "https://fonts.gstatic.com";

// Every setting not named here keeps the shell's default.
shell::WindowConfig main_window() {
  shell::WindowConfig w;
  // The label "main" also scopes every entry in builtin_permissions, so the grants reach only this
  // window.
  w.label = std::string(kMainWindow);
  w.url = "index.html";
  w.width = 1400;
  w.height = 920;
  w.title = std::string(kProductName);
  return w;
}

}  // namespace

std::string content_security_policy(std::string_view service_origin) {
  // Only origins this shell serves or the page really uses: the bridge is no network endpoint, and
  // the shell serves no asset protocol, so loopback names for either would only open a way to
  // whatever local listener answers under them.
  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline' " + std::string(kGoogleFontsStyles),
      "img-src 'self' data: blob:",
      "connect-src " + std::string(service_origin),
      "font-src 'self' data: " + std::string(kGoogleFontsFiles),
      "frame-src 'self' blob: data:",
      "object-src 'self' blob: data:",
      "base-uri 'self'",
      "frame-ancestors 'none'",
  };
  std::string out;
  // Joins the directives with "; ", with no separator before the first or after the last.
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

// The built-in commands the page may call: the default sets of every group but the dialogs, and
// the dialogs' default set.
constexpr std::string_view kGrantedBuiltins[] = {
    // application information
    "plugin:app|version", "plugin:app|name", "plugin:app|tauri_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    // events
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // images
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    // menus
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // paths
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // resources
    "plugin:resources|close",
    // tray icon
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_show_menu_on_left_click",
    // web views
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // windows: the read-only queries and the maximize toggle
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|theme", "plugin:window|is_always_on_top",
    "plugin:window|internal_toggle_maximize",
    // native dialogs
    "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|save", "plugin:dialog|open",
};

// Gives every listed command to the window list {"main"}, so callers in other windows are refused
// even for granted commands.
shell::PermissionSet builtin_permissions() {
  const std::vector<std::string> main{std::string(kMainWindow)};
  shell::PermissionSet set;
  for (std::string_view cmd : kGrantedBuiltins) set.allowed.push_back({std::string(cmd), main});
  // The devtools toggle appears in both lists. The tests expect shell::builtin_allowed to refuse
  // it for the main page, so this denied entry overrides the grant.
  set.denied.push_back({"plugin:webview|internal_toggle_devtools", main});
  return set;
}

// Generates the icon in code instead of loading it from the assets. The result is 16 × 16 × 4 =
// 1024 bytes, the size the MainWindow test checks.
shell::Icon default_window_icon() {
  // A light nib stroke across a dark blue square.
  constexpr uint8_t kNib[4] = {246, 244, 239, 255};
  constexpr uint8_t kGround[4] = {37, 61, 110, 255};
  // The icon is 16 by 16 and starts with no pixel data.
  shell::Icon icon{16, 16, {}};
  icon.rgba.reserve(16 * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // This draws a diagonal band three pixels wide, where x − y is −1, 0 or 1, limited to
      // columns 4 to 12. For example, (6,5) is nib, (6,8) is background because x − y = −2, and
      // (2,2) is background because x ≤ 3.
      bool nib = x - y >= -1 && x - y <= 1 && x > 3 && x < 13;
      const uint8_t* px = nib ? kNib : kGround;
      // Pixels are appended row by row, four bytes each, in the order of kNib and kGround.
      icon.rgba.insert(icon.rgba.end(), px, px + 4);
    }
  }
  return icon;
}

// Each call rebuilds everything from scratch. With empty assets, as the tests pass with {}, the
// rest of the context is still complete.
shell::Context build_app_context(shell::AssetDescriptor assets, std::string_view service_origin) {
  shell::Context ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = std::string(kPackageVersion);
  ctx.identifier = std::string(kApplicationId);
  ctx.package_name = std::string(kPackageName);
  ctx.frontend_dist = "frontend-dist";
  ctx.windows = {main_window()};
  ctx.csp = content_security_policy(service_origin);
  // The only page setting passes the same origin that connect-src allows, so the page knows the
  // one place it may connect.
  ctx.page_settings = {{std::string(kServiceOriginSetting), std::string(service_origin)}};
  ctx.asset_protocol_scope = "**";
  ctx.permissions = builtin_permissions();
  // Only the view labelled kStudyBrowserView is restricted here, to browser_edge_scroll. The tests
  // show the main page can still call other app commands, such as load_bootstrap.
  ctx.remote_commands = {{std::string(kStudyBrowserView), {"browser_edge_scroll"}}};
  // Asset lookups decode the stored bytes on demand, and a bad stream becomes an error, as the
  // AssetTable tests show.
  ctx.assets = shell::AssetSource(assets);
  ctx.default_icon = default_window_icon();
  return ctx;
}

}  // namespace pw::ui
