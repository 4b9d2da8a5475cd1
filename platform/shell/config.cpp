/*
 * Implements the context helpers the shell serves pages and checks calls with. Own-origin
 * addresses map to keys in a sorted, brotli-compressed asset table. A served page gets its content
 * type by extension, a policy whose script-src carries the page's script hashes, and start-up
 * settings as meta elements in its head. Built-in commands pass through allow/deny lists matched
 * on the window label by glob patterns. Application commands pass through per-web-view rules.
 * check_supported refuses window configurations the GTK shell cannot honour, before any window is
 * made.
 */
#include "platform/shell/config.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

#include "base/html_text.h"
#include "platform/shell/brotli.h"

namespace pw::shell {

bool is_app_url(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) return false;
  std::string_view rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// Only the exact about: documents pass, so "about:config" is refused. Blob and data addresses pass
// on their prefix alone.
bool main_view_navigation_allowed(std::string_view url) {
  return is_app_url(url) || url == "about:blank" || url == "about:srcdoc" || url.starts_with("blob:") ||
         url.starts_with("data:");
}

std::optional<std::string> asset_key_of(std::string_view url) {
  if (!is_app_url(url)) return std::nullopt;
  std::string_view path = url.substr(kAppOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return std::string("/index.html");
  return std::string(path);
}

const AssetEntry* AssetSource::find(std::string_view key) const {
  // Binary search relies on entries being sorted by key. string_view comparison is the byte order
  // the descriptor promises.
  auto it = std::lower_bound(d_.entries.begin(), d_.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != d_.entries.end() && it->key == key ? &*it : nullptr;
}

Result<std::optional<std::string>> AssetSource::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  // A key missing from the table is success with no content. Only a failed decompression is an
  // error, and that error names the key.
  if (!e) return std::optional<std::string>{};
  auto bytes = brotli_decompress(e->stored());
  if (!bytes) return error("asset " + std::string(key) + ": " + bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

std::vector<std::string> AssetSource::script_hashes(std::string_view key) const {
  std::vector<std::string> out;
  for (std::string_view h : d_.global_script_hashes) out.emplace_back(h);
  // Every inline-hash list whose page equals the key is appended after the global hashes, so two
  // lists for one page are both used.
  for (const InlineScriptHashes& page : d_.inline_script_hashes) {
    if (page.page != key) continue;
    for (std::string_view h : page.hashes) out.emplace_back(h);
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},           {".png", "image/png"},
      {".svg", "image/svg+xml"},               {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},                {".woff", "font/woff"},
      {".pdf", "application/pdf"},             {".txt", "text/plain; charset=utf-8"},
  };
  // Suffixes are compared case-sensitively, so "/A.HTML" falls through to
  // "application/octet-stream".
  for (const Type& t : kTypes) {
    if (key.ends_with(t.ext)) return t.type;
  }
  return "application/octet-stream";
}

std::string csp_with_script_hashes(std::string_view csp, const std::vector<std::string>& hashes) {
  std::string extra;
  // Each hash gets a leading space so it can be inserted straight after the existing sources.
  for (const std::string& h : hashes) extra += " " + h;
  std::string out(csp);
  if (extra.empty()) return out;
  size_t start = 0;
  // The loop walks the ';'-separated directives. The <= also visits an empty last directive. When
  // end reaches the string's size, start becomes size + 1 and the loop stops.
  while (start <= out.size()) {
    size_t end = out.find(';', start);
    if (end == std::string::npos) end = out.size();
    // Leading spaces are skipped. An all-space directive gives name >= end and is passed over.
    size_t name = out.find_first_not_of(' ', start);
    // 10 is the length of "script-src". The name must end there or be followed by a space, so
    // "script-src-elem 'self'" (with '-' at that offset) is not extended.
    if (name < end && std::string_view(out).substr(name, end - name).starts_with("script-src") &&
        (name + 10 == end || out[name + 10] == ' ')) {
      // Inserted before the ';', so the hashes follow that directive's own sources and later
      // directives stay untouched.
      out.insert(end, extra);
      return out;
    }
    start = end + 1;
  }
  // With no script-src a new directive is appended. An empty policy gets no separator: "" with
  // {"'sha256-A'"} becomes "script-src 'sha256-A'".
  return out + (out.empty() ? "" : "; ") + "script-src" + extra;
}

namespace {

// Where the head's content begins: after the ">" of "<head" or "<head ...>", case aside; 0 without one.
size_t head_content_start(std::string_view html) {
  for (size_t at = 0; at + 5 <= html.size(); ++at) {
    if (html[at] != '<') continue;
    std::string tag;
    // The four characters after '<' are lower-cased, so "<HEAD" and "<Head" both match.
    for (size_t i = 1; i < 5; ++i) tag += static_cast<char>(std::tolower(static_cast<unsigned char>(html[at + i])));
    if (tag != "head") continue;
    char next = at + 5 < html.size() ? html[at + 5] : '\0';
    // "<head" must be followed by '>' or whitespace, so "<header>" is skipped. A "<head" at the
    // very end of the text (next is '\0') is skipped as well.
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
    size_t close = html.find('>', at);
    // A head tag with no '>' after it counts as no head, and the settings go at offset 0.
    return close == std::string_view::npos ? 0 : close + 1;
  }
  return 0;
}

}  // namespace

std::string html_with_page_settings(std::string_view html, const std::vector<PageSetting>& settings) {
  std::string metas;
  for (const PageSetting& s : settings) {
    // html_text escapes quotes, '<' and '&', so a value can neither close the attribute nor open
    // an element.
    metas += "<meta name=\"" + html_text(s.name) + "\" content=\"" + html_text(s.content) + "\" />";
  }
  std::string out(html);
  // The offset is found in html but applied to out. This holds because out starts as an exact
  // copy.
  out.insert(head_content_start(html), metas);
  return out;
}

namespace {

bool label_matches(const std::vector<std::string>& patterns, const std::string& label) {
  // fnmatch with no flags: '*' also matches '/', and '?' and bracket sets work too. One matching
  // pattern is enough.
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return fnmatch(p.c_str(), label.c_str(), 0) == 0; });
}

bool listed(const std::vector<CommandPermission>& list, std::string_view command, const Caller& caller) {
  return std::any_of(list.begin(), list.end(), [&](const CommandPermission& p) {
    return p.command == command && label_matches(p.windows, caller.window_label);
  });
}

}  // namespace

bool builtin_allowed(const PermissionSet& set, std::string_view command, const Caller& caller) {
  // The denial is checked first and applies whatever the content's origin, so a "ma*" grant with a
  // "main" denial refuses window "main".
  if (listed(set.denied, command, caller)) return false;
  return caller.own_content && listed(set.allowed, command, caller);
}

bool app_command_allowed(std::span<const RemoteCommandRule> rules, std::string_view command, const Caller& caller) {
  // A web view that has a rule shows pages from the network: its rule alone decides, even when it
  // happens to show one of our own pages, so a remote page cannot gain our commands by navigating.
  bool ruled = false;
  // Every rule for the caller's web view is consulted, so several rules for one label add their
  // commands together.
  for (const RemoteCommandRule& r : rules) {
    if (r.webview_label != caller.webview_label) continue;
    ruled = true;
    if (std::find(r.commands.begin(), r.commands.end(), command) != r.commands.end()) return true;
  }
  // With no rule for the web view, only own content in window "main" may call; own content in any
  // other window is refused.
  return !ruled && caller.own_content && caller.window_label == "main";
}

// Returns the first window with that label. Duplicates are refused by check_supported.
const WindowConfig* Context::window(std::string_view label) const {
  for (const WindowConfig& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::string Context::served_csp(std::string_view key) const {
  return csp_with_script_hashes(csp, assets.script_hashes(key));
}

namespace {

// The first window setting the GTK shell has no means to honour, or none.
std::optional<std::string> unsupported_setting(const WindowConfig& w) {
  struct Check {
    bool unsupported;
    const char* what;
  };
  // Array order decides which setting is reported when several are unsupported. A fixed-size
  // window that cannot be maximized passes, because the maximize condition also needs resizable.
  const Check checks[] = {
      {w.transparent, "a transparent window"},
      {w.content_protected, "content protection"},
      {w.incognito, "an incognito page"},
      {w.browser_extensions, "browser extensions"},
      {w.use_https_scheme, "the https scheme for its own assets"},
      {w.scripts_disabled, "a page without scripts"},
      {w.zoom_hotkeys, "zoom hot keys"},
      {!w.drag_drop, "turning drag and drop off"},
      {!w.shadow, "a window without shadow"},
      // GTK offers maximizing and minimizing whenever the window manager does.
      {!w.maximizable && w.resizable, "a resizable window that cannot be maximized"},
      {!w.minimizable, "a window that cannot be minimized"},
  };
  for (const Check& c : checks) {
    if (c.unsupported) return std::string(c.what);
  }
  return std::nullopt;
}

}  // namespace

Status Context::check_supported() const {
  std::vector<std::string_view> labels;
  for (const WindowConfig& w : windows) {
    // The empty label is rejected before the duplicate check, so two unlabelled windows report the
    // missing label.
    if (w.label.empty()) return error("the shell cannot create a window without a label");
    // labels views strings inside windows, which stays unmodified during the loop, so the views
    // remain valid.
    if (std::find(labels.begin(), labels.end(), w.label) != labels.end()) {
      return error("the shell cannot create two windows labelled `" + w.label + "`");
    }
    labels.push_back(w.label);
    if (auto what = unsupported_setting(w)) {
      return error("the shell cannot honour " + *what + " (window `" + w.label + "`)");
    }
  }
  return ok();
}

}  // namespace pw::shell
