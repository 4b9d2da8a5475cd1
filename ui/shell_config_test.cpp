/*
 * Tests the context from build_app_context against the behaviour the shell enforces. The tests
 * cover the permission decisions for each caller, the study browser's single command, the identity
 * and window, the exact policy text, and a connect-src that names only the given origin. They also
 * check that the served policy carries the hash of the script the served page loads. The helpers
 * csp_sha256, served and page_script_key exist for that hash check. The AssetTable tests cover the
 * embedded table: sorted keys, exact lookups, the bridge shim's single token placeholder, and
 * errors on corrupt compressed data.
 */
#include "ui/shell_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "platform/shell/brotli.h"
#include "platform/shell/page_shim.h"
#include "ui/context_thread.h"
#include "ui/embedded_assets.h"

namespace pw::ui {
namespace {

// The page is told of some teacher service; which one plays no part here.
constexpr std::string_view kServiceOrigin = "https://service.test";

// Builds a policy source expression: the SHA-256 of the bytes in padded standard base64, wrapped
// as 'sha256-…'. The 32-byte digest encodes to 44 characters, and the 9 characters of prefix and
// quotes bring it to the 53 that the test checks.
std::string csp_sha256(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The length includes the terminating NUL that sodium_bin2base64 writes, which is where
  // std::string(b64) stops.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// Reports a failed or empty lookup through EXPECT without stopping, then returns an empty string
// so that later checks fail instead of dereferencing a missing value.
std::string served(const shell::Context& ctx, std::string_view key) {
  auto got = ctx.assets.get(key);
  EXPECT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got.ok() && got->has_value()) << key;
  return got.ok() && got->has_value() ? **got : std::string();
}

// The script file the page loads ("/assets/index-<hash>.js").
std::string page_script_key(const std::string& page) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(page, m, std::regex(R"(<script type="module" crossorigin src="([^"]+)\")")));
  // An empty key here makes the starts_with assertion in the hash test fail with the key shown.
  return m.empty() ? std::string() : m[1].str();
}

TEST(ShellConfig, PermissionTable) {
  shell::PermissionSet set = builtin_permissions();
  // page is the main webview in window main, and browser is the student-browser webview in the
  // same window.
  const shell::Caller page{"main", "main", true};
  const shell::Caller browser{"main", "student-browser", false};
  struct Case {
    const char* command;
    shell::Caller caller;
    bool allowed;
  };
  // The table covers a command that is granted and also denied, commands that are granted,
  // commands that were never granted, and a caller from a window other than main.
  const Case cases[] = {
      {"plugin:webview|internal_toggle_devtools", page, false},
      {"plugin:dialog|open", page, true},
      {"plugin:dialog|open", browser, false},
      {"plugin:dialog|save", browser, false},
      {"plugin:event|listen", page, true},
      {"plugin:event|unlisten", page, true},
      {"plugin:event|listen", browser, false},
      {"plugin:window|set_fullscreen", page, false},
      {"plugin:window|set_fullscreen", browser, false},
      {"plugin:shell|open", page, false},
      {"plugin:event|listen", shell::Caller{"other", "other", true}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::builtin_allowed(set, c.command, c.caller), c.allowed)
        << c.command << " from " << c.caller.webview_label;
  }
}

TEST(ShellConfig, StudyBrowserMayCallOnlyEdgeScroll) {
  shell::Context ctx = build_app_context({}, kServiceOrigin);
  const shell::Caller browser{"main", "student-browser", false};
  EXPECT_TRUE(shell::app_command_allowed(ctx.remote_commands, "browser_edge_scroll", browser));
  EXPECT_FALSE(shell::app_command_allowed(ctx.remote_commands, "load_bootstrap", browser));
  EXPECT_FALSE(shell::app_command_allowed(ctx.remote_commands, "student_frontend_debug_log", browser));
  // The same command passes for the main page, so remote_commands restricts only the view it
  // names.
  EXPECT_TRUE(shell::app_command_allowed(ctx.remote_commands, "load_bootstrap", shell::Caller{"main", "main", true}));
}

// The names come from the build's one definition, which the desktop entry and the package share.
// The identifier names the folders of the student's web data (drafts among them), so it never moves.
TEST(ShellConfig, Identity) {
  shell::Context ctx = build_app_context({}, kServiceOrigin);
  EXPECT_EQ(ctx.product_name, "Penwright EDU Student");
  EXPECT_EQ(ctx.identifier, "app.penwright.edu.student");
  EXPECT_EQ(ctx.package_name, "penwright-edu");
}

TEST(ShellConfig, MainWindow) {
  shell::Context ctx = build_app_context({}, kServiceOrigin);
  ASSERT_EQ(ctx.windows.size(), 1u);
  const shell::WindowConfig* w = ctx.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title, "Penwright EDU Student");
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->width, 1400);
  EXPECT_EQ(w->height, 920);
  EXPECT_EQ(ctx.default_icon.rgba.size(), 1024u);
}

TEST(ShellConfig, PolicyDirectivesInOrder) {
  // The exact string fixes the directive order, the separators and the absence of a trailing "; ".
  EXPECT_EQ(content_security_policy("https://service.test"),
            "default-src 'self'; script-src 'self'; "
            "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
            "img-src 'self' data: blob:; "
            "connect-src https://service.test; "
            "font-src 'self' data: https://fonts.gstatic.com; "
            "frame-src 'self' blob: data:; "
            "object-src 'self' blob: data:; "
            "base-uri 'self'; frame-ancestors 'none'");
}

TEST(ShellConfig, PageConnectsOnlyToTheServiceItIsToldOf) {
  // The same checks run for a loopback http origin and an https one.
  for (std::string_view origin : {std::string_view("http://127.0.0.1:4321"), kServiceOrigin}) {
    shell::Context ctx = build_app_context({}, origin);
    // The surrounding "; " and ";" show that the origin forms a whole directive in the middle of
    // the policy.
    EXPECT_NE(ctx.csp.find("; connect-src " + std::string(origin) + ";"), std::string::npos) << ctx.csp;
    // This searches again from one past the first match, so any second connect-src directive would
    // be found.
    EXPECT_EQ(ctx.csp.find("connect-src", ctx.csp.find("connect-src") + 1), std::string::npos) << ctx.csp;
    ASSERT_EQ(ctx.page_settings.size(), 1u);
    EXPECT_EQ(ctx.page_settings[0].name, "penwright-service-origin");
    EXPECT_EQ(ctx.page_settings[0].content, origin);
  }
  // The threaded path has to carry the origin through to the page setting unchanged.
  auto threaded = build_context_on_thread({}, "http://127.0.0.1:4321");
  ASSERT_TRUE(threaded) << threaded.error();
  EXPECT_EQ(threaded->page_settings[0].content, "http://127.0.0.1:4321");
}

TEST(ShellConfig, ServedPolicyNamesExactlyTheServedScriptsHash) {
  // libsodium must be initialised before crypto_hash_sha256 is used in csp_sha256.
  ASSERT_EQ(sodium_init() < 0, false);
  shell::Context ctx = build_app_context(embedded_assets(), kServiceOrigin);
  std::string page = served(ctx, "/index.html");
  std::string script_key = page_script_key(page);
  ASSERT_TRUE(script_key.starts_with("/assets/index-") && script_key.ends_with(".js")) << script_key;
  std::string expected = csp_sha256(served(ctx, script_key));

  std::string csp = ctx.served_csp("/index.html");
  std::smatch m;
  std::string rest = csp;
  std::vector<std::string> hashes;
  // Each search runs on the text after the previous match, which collects every hash in the
  // policy.
  while (std::regex_search(rest, m, std::regex(R"('sha256-[A-Za-z0-9+/=]+')"))) {
    hashes.push_back(m.str());
    rest = m.suffix();
  }
  // Exactly one hash means no stale or extra script is allowed.
  ASSERT_EQ(hashes.size(), 1u) << csp;
  EXPECT_EQ(hashes[0], expected);
  EXPECT_EQ(expected.size(), 53u);
  // The hash must sit right after 'self' inside script-src and end that directive.
  EXPECT_NE(csp.find("script-src 'self' " + expected + ";"), std::string::npos) << csp;
}

TEST(AssetTable, Lookups) {
  shell::Context ctx = build_app_context(embedded_assets(), kServiceOrigin);
  std::vector<std::string> keys;
  for (const shell::AssetEntry& e : ctx.assets.entries()) keys.emplace_back(e.key);
  // Sorted without repeats, so that a lookup finds the one entry of a key.
  EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end());
  const std::string page = served(ctx, "/index.html");
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  // Everything the page loads from its own origin is in the table.
  const std::regex own_link(R"re((?:src|href)="(/[^"]+)")re");
  size_t links = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), own_link), end; it != end; ++it, ++links) {
    EXPECT_FALSE(served(ctx, (*it)[1].str()).empty()) << (*it)[1].str();
  }
  EXPECT_GE(links, 1u);
  EXPECT_TRUE(served(ctx, "/icon.png").starts_with("\x89PNG\r\n\x1a\n"));
  // Lookups are exact and case-sensitive. A key without its leading slash, or the empty key,
  // succeeds with no value rather than returning an error.
  for (const char* missing : {"/nothing.js", "index.html", "/INDEX.HTML", ""}) {
    auto got = ctx.assets.get(missing);
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE(got->has_value()) << missing;
  }
}

TEST(AssetTable, CarriesThePageHalfOfTheBridgeWithOneTokenPlace) {
  shell::Context ctx = build_app_context(embedded_assets(), kServiceOrigin);
  std::string_view shim = ctx.assets.page_shim();
  ASSERT_NE(shim.find("window.__pw_ipc"), std::string_view::npos);
  // The placeholder must occur exactly once, so a single substitution leaves no unfilled copy
  // behind.
  size_t first = shim.find(shell::kTokenPlaceholder);
  ASSERT_NE(first, std::string_view::npos);
  EXPECT_EQ(shim.find(shell::kTokenPlaceholder, first + 1), std::string_view::npos);
  std::string filled = shell::page_shim(shim, "s3cret");
  EXPECT_NE(filled.find("var token = 's3cret';"), std::string::npos);
  EXPECT_EQ(filled.find(shell::kTokenPlaceholder), std::string::npos);
  // A text without its placeholder gives no shim rather than one without a secret.
  EXPECT_EQ(shell::page_shim("(function () {})();", "s3cret"), "");
}

TEST(AssetTable, CorruptStreamIsAnErrorNotGarbage) {
  // These bytes are not a valid stream, and the other three descriptor fields are left empty.
  static constexpr unsigned char kBad[] = {0x1b, 0xff, 0xff, 0x00};
  static constexpr shell::AssetEntry kEntries[] = {{"/x.js", kBad, sizeof kBad}};
  shell::AssetSource source(shell::AssetDescriptor{kEntries, {}, {}, {}});
  auto got = source.get("/x.js");
  ASSERT_FALSE(got.ok());
  // The error names the key before the decoder's message.
  EXPECT_TRUE(got.error().starts_with("asset /x.js: brotli: ")) << got.error();
}

}  // namespace
}  // namespace pw::ui
