// The application context the shell is built from: identity, windows, page security, permissions, assets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shell/ipc.h"

namespace pw::shell {

// The origin the shell serves its asset table from, and the page address inside it.
inline constexpr std::string_view kAppScheme = "pw";
inline constexpr std::string_view kAppOrigin = "pw://localhost";

// Whether an address belongs to the application's own origin.
bool is_app_url(std::string_view url);
// Where window "main" may navigate: its own origin, and the blank, blob and data documents a page
// makes for itself. Everything else (network addresses, local files) stays out.
bool main_view_navigation_allowed(std::string_view url);
// The asset-table key of an own address ("pw://localhost/a/b.js?x" -> "/a/b.js"; "/" -> "/index.html").
std::optional<std::string> asset_key_of(std::string_view url);

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // relative to the app origin, e.g. "index.html"
  bool drag_drop = true;
  bool center = false;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool use_https_scheme = false;
  bool scripts_disabled = false;
  bool link_previews = true;
};

// One file of the embedded web application, stored as one raw brotli stream.
struct AssetEntry {
  std::string_view key;  // path below the frontend folder with a leading slash
  const unsigned char* data;
  size_t size;
  std::string_view stored() const { return {reinterpret_cast<const char*>(data), size}; }
};

struct InlineScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// The build's description of the embedded files. entries are sorted by key (byte order).
struct AssetDescriptor {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> global_script_hashes;  // every script file, "'sha256-<base64>'"
  std::span<const InlineScriptHashes> inline_script_hashes;
  std::string_view page_shim;  // the page half of the bridge, with its token placeholder
};

class AssetSource {
 public:
  AssetSource() = default;
  explicit AssetSource(AssetDescriptor descriptor) : d_(descriptor) {}

  // The decompressed file; none for a key not in the table.
  Result<std::optional<std::string>> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return d_.entries; }
  std::string_view page_shim() const { return d_.page_shim; }
  // The global script hash first, then the page's inline-script hashes.
  std::vector<std::string> script_hashes(std::string_view key) const;

 private:
  const AssetEntry* find(std::string_view key) const;
  AssetDescriptor d_{};
};

// Content type by file extension ("text/html; charset=utf-8", ..., "application/octet-stream").
std::string_view content_type_for(std::string_view key);

// The policy with the given hash sources appended to its script-src directive.
std::string csp_with_script_hashes(std::string_view csp, const std::vector<std::string>& hashes);

// A setting handed to the page as <meta name="..." content="...">: values the program knows only
// when it starts, which the build of the page cannot hold.
struct PageSetting {
  std::string name;
  std::string content;
};

// The HTML document with one meta element per setting right after its <head> tag (at the very
// start when it has none); names and contents are escaped for attribute values.
std::string html_with_page_settings(std::string_view html, const std::vector<PageSetting>& settings);

// A built-in command allowed or denied for windows whose label matches one of the patterns
// ("*" matches any run of characters).
struct CommandPermission {
  std::string command;
  std::vector<std::string> windows;
};

struct PermissionSet {
  std::vector<CommandPermission> allowed;  // granted to the application's own content only
  std::vector<CommandPermission> denied;   // a denial outweighs a grant
};

// Whether the shell may run a built-in command for this caller.
bool builtin_allowed(const PermissionSet& set, std::string_view command, const Caller& caller);

// The application's own commands that a web view showing pages from the network may call.
struct RemoteCommandRule {
  std::string webview_label;
  std::vector<std::string> commands;
};

// Own commands: a web view with a rule may call only what its rules list; otherwise the
// application's own content in window "main" may call any, and other content none.
bool app_command_allowed(std::span<const RemoteCommandRule> rules, std::string_view command, const Caller& caller);

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::vector<PageSetting> page_settings;
  std::string asset_protocol_scope;
  PermissionSet permissions;
  std::vector<RemoteCommandRule> remote_commands;
  AssetSource assets;
  Icon default_icon;

  const WindowConfig* window(std::string_view label) const;
  // Ok when the GTK shell can do everything the context asks; otherwise the first thing it cannot,
  // so a setting is refused at start-up instead of being silently ignored.
  Status check_supported() const;
  // The policy as the shell sends it with a page: script-src carries the page's script hashes.
  std::string served_csp(std::string_view key) const;
};

}  // namespace pw::shell
