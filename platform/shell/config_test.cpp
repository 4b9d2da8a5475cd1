/*
 * Checks the context helpers with small tables of inputs and expected outputs. The tables cover
 * mapping addresses to asset keys, where window "main" may navigate, adding hashes to script-src,
 * meta injection into the head, content types, the two permission checks, and the start-up refusal
 * of window settings the GTK shell cannot honour.
 */
#include "platform/shell/config.h"

#include <gtest/gtest.h>

namespace pw::shell {
namespace {

TEST(AssetKey, Cases) {
  struct Case {
    const char* url;
    std::optional<std::string> key;
  };
  // The cases cover a path, a bare slash, no path, a query plus fragment, a host that only starts
  // with "localhost", and another scheme.
  const Case cases[] = {
      {"pw://localhost/index.html", "/index.html"},
      {"pw://localhost/", "/index.html"},
      {"pw://localhost", "/index.html"},
      {"pw://localhost/assets/a.js?v=1#x", "/assets/a.js"},
      {"pw://localhost.example/index.html", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_key_of(c.url), c.key) << c.url;
}

TEST(MainViewNavigation, StaysOnTheOwnOrigin) {
  // The blob address passes on its "blob:" prefix, whatever origin follows it.
  for (const char* yes : {"pw://localhost/index.html", "about:blank", "blob:pw://localhost/1", "data:text/plain,x"}) {
    EXPECT_TRUE(main_view_navigation_allowed(yes)) << yes;
  }
  for (const char* no : {"https://example.com/", "http://127.0.0.1/", "file:///etc/passwd", "pw://other/x",
                         "pw://localhost.evil/", "about:config"}) {
    EXPECT_FALSE(main_view_navigation_allowed(no)) << no;
  }
}

TEST(CspWithScriptHashes, AddsToScriptSrcOnly) {
  // Only script-src gains the hash, placed after its own sources and before the next ';'.
  EXPECT_EQ(csp_with_script_hashes("default-src 'self'; script-src 'self'; style-src 'self'", {"'sha256-A'"}),
            "default-src 'self'; script-src 'self' 'sha256-A'; style-src 'self'");
  // "script-src-elem" is a different directive, so a fresh script-src is appended after it.
  EXPECT_EQ(csp_with_script_hashes("script-src-elem 'self'", {"'sha256-A'"}),
            "script-src-elem 'self'; script-src 'sha256-A'");
  // No hashes leaves the policy exactly as given.
  EXPECT_EQ(csp_with_script_hashes("script-src 'self'", {}), "script-src 'self'");
}

TEST(PageSettings, WrittenAsMetaElementsAtTheStartOfTheHead) {
  const std::vector<PageSetting> one{{"penwright-service-origin", "http://127.0.0.1:8787"}};
  const std::string meta = R"(<meta name="penwright-service-origin" content="http://127.0.0.1:8787" />)";
  struct Case {
    std::string_view html;
    std::string want;
  };
  // The cases cover a lowercase head, an uppercase head with attributes (the newline stays after
  // the meta), a lone "<header>", and an empty document.
  const Case cases[] = {
      {"<!doctype html><html><head><title>x</title></head></html>",
       "<!doctype html><html><head>" + meta + "<title>x</title></head></html>"},
      {"<HEAD lang=\"en\">\n<header>h</header>", "<HEAD lang=\"en\">" + meta + "\n<header>h</header>"},
      // "<header>" is no head; a document without a head gets the settings first.
      {"<header>h</header>", meta + "<header>h</header>"},
      {"", meta},
  };
  for (const Case& c : cases) EXPECT_EQ(html_with_page_settings(c.html, one), c.want) << c.html;
  // No settings leaves the document unchanged.
  EXPECT_EQ(html_with_page_settings("<head></head>", {}), "<head></head>");
  // A value cannot end the attribute or open an element.
  EXPECT_EQ(html_with_page_settings("<head>", {{"a\"b", "x\" onload=\"y<&'"}}),
            R"(<head><meta name="a&quot;b" content="x&quot; onload=&quot;y&lt;&amp;&#39;" />)");
}

TEST(ContentType, ByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/icon.png"), "image/png");
  // A key without an extension falls back to "application/octet-stream".
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
}

TEST(Permissions, DenialOutweighsGrantAndGrantsNeedOwnContent) {
  // Grants: x for "main" and y for any label starting "ma". Denial: y for "main".
  PermissionSet set{{{"plugin:a|x", {"main"}}, {"plugin:a|y", {"ma*"}}}, {{"plugin:a|y", {"main"}}}};
  Caller own{"main", "main", true};
  Caller remote{"main", "student-browser", false};
  Caller other_window{"other", "other", true};
  // x is granted only to own content in window "main", so the remote content and window "other"
  // are both refused.
  EXPECT_TRUE(builtin_allowed(set, "plugin:a|x", own));
  EXPECT_FALSE(builtin_allowed(set, "plugin:a|x", remote));
  EXPECT_FALSE(builtin_allowed(set, "plugin:a|x", other_window));
  // y matches the "ma*" grant, but the denial for "main" wins. z appears in no list at all.
  EXPECT_FALSE(builtin_allowed(set, "plugin:a|y", own));
  EXPECT_FALSE(builtin_allowed(set, "plugin:a|z", own));
}

TEST(AppCommands, RemoteContentOnlyWhatItsRuleLists) {
  std::vector<RemoteCommandRule> rules{{"student-browser", {"browser_edge_scroll"}}};
  Caller own{"main", "main", true};
  Caller browser{"main", "student-browser", false};
  Caller stranger{"main", "elsewhere", false};
  // No rule names web view "main", so own content in window "main" may call any command.
  EXPECT_TRUE(app_command_allowed(rules, "load_bootstrap", own));
  EXPECT_TRUE(app_command_allowed(rules, "browser_edge_scroll", browser));
  EXPECT_FALSE(app_command_allowed(rules, "load_bootstrap", browser));
  // A web view with no rule showing remote content gets nothing.
  EXPECT_FALSE(app_command_allowed(rules, "browser_edge_scroll", stranger));
  // The study browser stays limited to its rule even when it shows a page of our own origin.
  Caller browser_own{"main", "student-browser", true};
  // The rule alone decides for the study browser, even with own_content true.
  EXPECT_FALSE(app_command_allowed(rules, "load_bootstrap", browser_own));
  EXPECT_TRUE(app_command_allowed(rules, "browser_edge_scroll", browser_own));
}

}  // namespace
}  // namespace pw::shell

namespace pw::shell {
namespace {

TEST(CheckSupported, RefusesWhatTheShellCannotHonour) {
  Context ctx;
  ctx.windows.push_back(WindowConfig{});
  ctx.windows[0].label = "main";
  // A default WindowConfig labelled "main" is fully supported, and Status converts to true when
  // ok.
  EXPECT_TRUE(ctx.check_supported());

  struct Case {
    void (*set)(WindowConfig&);
    const char* text;
  } cases[] = {
      {[](WindowConfig& w) { w.transparent = true; }, "the shell cannot honour a transparent window (window `main`)"},
      {[](WindowConfig& w) { w.incognito = true; }, "the shell cannot honour an incognito page (window `main`)"},
      {[](WindowConfig& w) { w.scripts_disabled = true; }, "the shell cannot honour a page without scripts (window `main`)"},
      {[](WindowConfig& w) { w.content_protected = true; }, "the shell cannot honour content protection (window `main`)"},
      {[](WindowConfig& w) { w.drag_drop = false; }, "the shell cannot honour turning drag and drop off (window `main`)"},
      {[](WindowConfig& w) { w.minimizable = false; },
       "the shell cannot honour a window that cannot be minimized (window `main`)"},
  };
  // Each case copies the valid context and changes one setting, and the expected text names that
  // setting and the window.
  for (const Case& c : cases) {
    Context bad = ctx;
    c.set(bad.windows[0]);
    Status st = bad.check_supported();
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error(), c.text);
  }

  // A fixed-size window has no maximize to offer anyway.
  Context fixed = ctx;
  // Not resizable and not maximizable passes, because the maximize check only applies to resizable
  // windows.
  fixed.windows[0].resizable = false;
  fixed.windows[0].maximizable = false;
  EXPECT_TRUE(fixed.check_supported());

  Context twice = ctx;
  // The copy carries the same label, so the duplicate check refuses it before any setting is
  // examined.
  twice.windows.push_back(ctx.windows[0]);
  ASSERT_FALSE(twice.check_supported());
  EXPECT_EQ(twice.check_supported().error(), "the shell cannot create two windows labelled `main`");
}

}  // namespace
}  // namespace pw::shell
