/*
 * Exercises the study browser's commands and hooks against a fake host, without a real engine.
 * ViewHost stands in for the shell's command host: it owns the BrowserRuntime that commands update
 * under its lock, hands out a FakeView that records each call as a string, and keeps emitted
 * events so tests can compare their JSON texts. Store supplies assignments through the
 * FindAssignment callback the commands take. Tests either place the view with sync_browser_view or
 * set host.view directly to skip creation, then drive the page-load, title and download hooks by
 * hand to check the events, pending labels, view calls and log lines that follow.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "browser/commands.h"
#include "browser/hooks.h"
#include "browser/load_failure.h"
#include "browser/page_setup.h"
#include "browser/state.h"
#include "commands/events.h"
#include "platform/shell/command_host.h"
#include "platform/shell/test_support.h"

namespace pw::browser {
namespace {

using commands::BrowserViewportRequest;

// A view that writes down what it was asked to do, and can be told to fail.
class FakeView : public shell::WebView {
 public:
  // The address is fixed at construction: url() keeps returning it after navigate, which only
  // records the call.
  explicit FakeView(std::string url) : url_(std::move(url)) {}
  const std::string& label() const override { return label_; }
  std::string url() const override { return url_; }
  Status navigate(std::string url) override { return note("navigate " + url); }
  Status reload() override { return note("reload"); }
  Status evaluate_script(std::string script) override {
    // The page setup script is recorded as "page_setup" so expected call lists stay short; any
    // other script is recorded with its full text.
    return note(script == kPageSetupScript ? std::string("page_setup") : "script " + script);
  }
  Status set_zoom(double f) override {
    // A refused zoom returns before recording anything, so a failed zoom leaves calls exactly as
    // it was.
    if (fail_zoom) return error("zoom refused");
    return note("zoom " + std::to_string(f));
  }
  Status set_bounds(shell::LogicalRect r) override {
    // Each coordinate is truncated through int(), so a width clamped to 1.0 records as "1" and the
    // default viewport records "bounds 10,20 300x200".
    return note("bounds " + std::to_string(int(r.x)) + "," + std::to_string(int(r.y)) + " " +
                std::to_string(int(r.width)) + "x" + std::to_string(int(r.height)));
  }
  Status show() override { return note("show"); }
  // fail_hide makes hide answer an error and record nothing, for the paths that must answer the
  // same whether or not hiding worked.
  Status hide() override { return fail_hide ? error("hide refused") : note("hide"); }

  // Every recorded call in order, with the host's creation marker first when the view came from
  // create_child_webview.
  std::vector<std::string> calls;
  bool fail_zoom = false;
  bool fail_hide = false;

 private:
  Status note(std::string c) {
    calls.push_back(std::move(c));
    return ok();
  }
  // This is the label ViewHost::webview resolves, so the view created by the commands is found
  // again under it.
  std::string label_ = "student-browser";
  std::string url_;
};

class ViewHost : public shell::CommandHost {
 public:
  // Managing the runtime lets the commands under test reach this same BrowserRuntime through the
  // host, which is what lets the tests inspect host.browser->state afterwards.
  ViewHost() {
    (void)manage(browser);
    main_ = std::make_shared<shell::RecordingWindow>(*this);
  }
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    // Clearing has_main makes the main window vanish, the case where creating the view is refused.
    return label == "main" && has_main ? main_ : nullptr;
  }
  std::shared_ptr<shell::WebView> webview(std::string_view label) override {
    // Only the study browser's label resolves; the result stays null until a view is created or a
    // test assigns one.
    return label == "student-browser" ? view : nullptr;
  }
  // Remembers the window asked for and the full settings, and builds a FakeView on the asked
  // address whose first recorded call names that address, so tests can check where a new view
  // started.
  Result<std::shared_ptr<shell::WebView>> create_child_webview(std::string_view window_label,
                                                               shell::ChildWebViewSettings asked) override {
    created_in = std::string(window_label);
    view = std::make_shared<FakeView>(asked.url);
    view->calls.push_back("created " + asked.url);
    wanted = std::move(asked);
    return std::shared_ptr<shell::WebView>(view);
  }
  // Every close is recorded, even when no view exists, which is why three closes leave three
  // entries in closed.
  Status close_child_webview(std::string_view label) override {
    closed.emplace_back(label);
    // Dropping the view makes later webview lookups return null, as they would after a real close.
    if (label == "student-browser") view.reset();
    return ok();
  }

  // The study-browser events so far, as JSON texts.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : emitted()) {
      // Only study-browser events are kept; anything else the commands emit is ignored here.
      if (e.event == commands::kBrowserEvent) out.push_back(e.payload_json);
    }
    return out;
  }
  // Reads the label waiting for the next page start under the same lock the commands take.
  std::optional<std::string> pending() {
    std::lock_guard lock(browser->lock);
    return browser->state.pending_navigation_source;
  }

  std::shared_ptr<BrowserRuntime> browser = std::make_shared<BrowserRuntime>();
  std::shared_ptr<FakeView> view;
  shell::ChildWebViewSettings wanted;
  std::string created_in;
  std::vector<std::string> closed;
  bool has_main = true;

 private:
  std::shared_ptr<shell::RecordingWindow> main_;
};

// An empty home means no home page, so a new view without an asked address opens on about:blank.
records::Assignment assignment(std::string id, std::vector<std::string> domains, bool enabled = true,
                               std::string home = "") {
  records::Assignment a;
  a.id = std::move(id);
  a.browser_policy.allowed_domains = std::move(domains);
  a.browser_policy.browser_enabled = enabled;
  a.browser_policy.home_url = std::move(home);
  return a;
}

// The lambda from find captures this Store, which must outlive it; each call looks the id up anew,
// so later edits to assignments are seen.
struct Store {
  std::map<std::string, records::Assignment> assignments;
  FindAssignment find() {
    return [this](std::string_view id) -> Result<records::Assignment> {
      auto it = assignments.find(std::string(id));
      // The commands pass this text through unchanged, which the failure tests compare against.
      if (it == assignments.end()) return error("Assignment not found: " + std::string(id));
      return it->second;
    };
  }
};

// Every viewport has the same rectangle and a zoom of 1.0; tests change fields afterwards when
// they need other values.
BrowserViewportRequest viewport(std::string id, bool visible = true, std::optional<std::string> url = std::nullopt) {
  return BrowserViewportRequest{std::move(id), std::move(url), 10, 20, 300, 200, 1.0, visible};
}

// Rebuilds the exact payload of a blocked navigation, so the field order here must match the order
// the event writer produces.
std::string blocked_json(const std::string& url, const std::string& source) {
  return R"({"kind":"blocked","url":")" + url +
         R"(","title":null,"loading":false,"message":"That site is not on the teacher allowlist.","allowed":false,"source":")" +
         source + R"("})";
}

// ------------------------------------------------------------------ state

TEST(ConfigureBrowser, AnswersWhetherTheAssignmentOrPolicyChanged) {
  // The first configuration of an empty runtime reports a change; the second, with an equal
  // assignment, must not, and must leave the page fields intact.
  BrowserRuntime browser;
  records::Assignment a = assignment("a1", {"example.com", "wiki.org"});
  EXPECT_TRUE(configure_browser_for_assignment(browser, a));
  browser.state.current_url = "https://example.com/";
  browser.state.current_title = "Example";
  browser.state.pending_navigation_source = "reload";
  browser.state.last_viewport = viewport("a1");

  EXPECT_FALSE(configure_browser_for_assignment(browser, a));
  EXPECT_EQ(browser.state.current_url, "https://example.com/");
  EXPECT_EQ(browser.state.current_title, "Example");
  EXPECT_EQ(browser.state.pending_navigation_source, "reload");

  // Each variant differs in one way from a: a logging flag, the order of the same domains, or the
  // id; every one counts as a change that clears the page fields.
  records::Assignment logging = a;
  logging.browser_policy.log_all_navigation = false;
  records::Assignment reordered = assignment("a1", {"wiki.org", "example.com"});
  records::Assignment other_id = a;
  other_id.id = "a2";
  for (const records::Assignment* next : {&logging, &reordered, &other_id}) {
    // Set again on each pass so the clearing is checked for each variant rather than carried over
    // from the first.
    browser.state.pending_navigation_source = "reload";
    EXPECT_TRUE(configure_browser_for_assignment(browser, *next));
    EXPECT_FALSE(browser.state.current_url);
    EXPECT_FALSE(browser.state.current_title);
    EXPECT_FALSE(browser.state.pending_navigation_source);
    EXPECT_TRUE(browser.state.last_viewport) << "a change keeps the last placement";
  }
  // After the state is reset, the earlier configuration is forgotten, so configuring the same
  // assignment again reports a change.
  browser.state = BrowserState{};  // as a closed session leaves it
  EXPECT_TRUE(configure_browser_for_assignment(browser, other_id));
}

// Zoom is clamped into 0.5 to 3: 0.2 records as "zoom 0.500000" and 5 as "zoom 3.000000", each
// followed by the page setup script.
TEST(PageSetup, ZoomIsClampedAndAFailedZoomSkipsTheScript) {
  FakeView view("about:blank");
  BrowserViewportRequest r = viewport("a1");
  r.zoom_factor = 0.2;
  ASSERT_TRUE(apply_page_setup(view, r));
  r.zoom_factor = 5;
  ASSERT_TRUE(apply_page_setup(view, r));
  EXPECT_EQ(view.calls, (std::vector<std::string>{"zoom 0.500000", "page_setup", "zoom 3.000000", "page_setup"}));
  view.calls.clear();
  view.fail_zoom = true;
  // With the zoom refused, the error is returned as is and the script never runs, so nothing is
  // recorded.
  Status st = apply_page_setup(view, r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "zoom refused");
  EXPECT_TRUE(view.calls.empty());
}

// ------------------------------------------------------------------ view

TEST(SyncBrowserView, HiddenWithoutAViewCreatesNothing) {
  ViewHost host;
  Store store;
  store.assignments["a1"] = assignment("a1", {"example.com"});
  // Hiding without a view must not create one, yet the assignment and the placement are still
  // recorded for later page finishes and placements.
  auto r = sync_browser_view(store.find(), viewport("a1", false), host);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, "Browser hidden.");
  EXPECT_FALSE(host.view);
  std::lock_guard lock(host.browser->lock);
  EXPECT_EQ(host.browser->state.assignment_id, "a1");
  EXPECT_TRUE(host.browser->state.last_viewport);
}

TEST(SyncBrowserView, FirstPlacementCreatesTheViewOnItsFirstAddress) {
  // Cases cover an asked address normalized to https with a lowercased host, a home trimmed of
  // spaces, an unparsable home, a blank home, and a switched-off browser that opens blank and ends
  // hidden though asked to be visible.
  struct Case {
    records::Assignment a;
    std::optional<std::string> url;
    std::string first;
    std::string last_call;  // show, or hide when the browser is off
  } cases[] = {
      {assignment("a1", {"example.com"}), "Example.com/docs", "https://example.com/docs", "show"},
      {assignment("a1", {"example.com"}, true, "  wiki.org "), std::nullopt, "https://wiki.org/", "show"},
      {assignment("a1", {"example.com"}, true, "https://bad host/"), std::nullopt, "about:blank", "show"},
      {assignment("a1", {"example.com"}, true, "   "), std::nullopt, "about:blank", "show"},
      {assignment("a1", {"example.com"}, false, "wiki.org"), "example.com", "about:blank", "hide"},
  };
  // Each case gets its own host and store so no view carries over from the previous case.
  for (const Case& c : cases) {
    ViewHost host;
    Store store;
    store.assignments["a1"] = c.a;
    auto r = sync_browser_view(store.find(), viewport("a1", true, c.url), host);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, "Browser ready.");
    ASSERT_TRUE(host.view);
    EXPECT_EQ(host.created_in, "main");
    EXPECT_EQ(host.wanted.url, c.first);
    EXPECT_EQ(host.view->calls.front(), "created " + c.first);
    EXPECT_EQ(host.view->calls.back(), c.last_call) << c.first;
    // The view's channel is bound to the edge-scroll command, whose arguments
    // edge_scroll_arguments_valid filters.
    EXPECT_EQ(host.wanted.channel_command, "browser_edge_scroll");
    // A site that never answers fails after 20 s, not after the engine's minutes.
    EXPECT_EQ(host.wanted.answer_timeout, std::chrono::seconds(20));
  }
}

// A second placement with a different address only moves, zooms, sets up and shows the existing
// view; its address is never loaded.
TEST(SyncBrowserView, AnExistingViewIsPlacedNeverNavigated) {
  ViewHost host;
  Store store;
  store.assignments["a1"] = assignment("a1", {"example.com"});
  ASSERT_TRUE(sync_browser_view(store.find(), viewport("a1", true, "example.com"), host));
  host.view->calls.clear();
  BrowserViewportRequest r = viewport("a1", true, "https://example.com/other");
  // A zero width and a negative height both become 1, giving "bounds 10,20 1x1".
  r.width = 0;
  r.height = -5;
  r.zoom_factor = 1.5;
  ASSERT_TRUE(sync_browser_view(store.find(), r, host));
  EXPECT_EQ(host.view->calls,
            (std::vector<std::string>{"bounds 10,20 1x1", "zoom 1.500000", "page_setup", "show"}));

  // Hidden with a view whose hide fails still answers hidden.
  host.view->fail_hide = true;
  auto hidden = sync_browser_view(store.find(), viewport("a1", false), host);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->status, "Browser hidden.");
}

// Failures are checked in the order the command meets them: the assignment lookup, the asked
// address, then the main window.
TEST(SyncBrowserView, Failures) {
  ViewHost host;
  Store store;
  store.assignments["a1"] = assignment("a1", {"example.com"});
  auto missing = sync_browser_view(store.find(), viewport("nope"), host);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Assignment not found: nope");

  // The space inside the host makes normalization fail, so no view is created.
  auto bad = sync_browser_view(store.find(), viewport("a1", true, "https://exa mple.com/"), host);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid domain character");
  EXPECT_FALSE(host.view);
  {
    std::lock_guard lock(host.browser->lock);
    // The placement is stored before the view is created, so even a failing request is remembered
    // with its address.
    EXPECT_EQ(host.browser->state.last_viewport->url, "https://exa mple.com/");
  }

  // With the main window gone and no view yet, creation is refused before any address is used.
  host.has_main = false;
  auto no_main = sync_browser_view(store.find(), viewport("a1"), host);
  ASSERT_FALSE(no_main);
  EXPECT_EQ(no_main.error(), "Main window not available");
}

// After a close, the next placement builds a new view on the address it asks for, and the old
// pending label must not name the new view's first page.
TEST(CloseBrowserView, TheNextPlacementCreatesTheViewAnewOnItsAddress) {
  pw::test::TempHome home;
  ViewHost host;
  Store store;
  store.assignments["a1"] = assignment("a1", {"example.com"}, true, "example.com/home");
  ASSERT_TRUE(sync_browser_view(store.find(), viewport("a1", true, "example.com/read"), host));
  // The view's first page start and title fill current_url and current_title, which the close must
  // then clear.
  on_browser_page_load(host, *host.view, "https://example.com/read", shell::PageLoadPhase::Started);
  on_browser_title_changed(host, *host.view, "Read");
  // A label whose navigation never started (the view's process had ended under it).
  ASSERT_TRUE(browser_reload(host));

  // Closing clears the per-page fields but keeps the assignment, its policy and the last
  // placement.
  ASSERT_TRUE(close_browser_view(host));
  EXPECT_EQ(host.closed, (std::vector<std::string>{"student-browser"}));
  EXPECT_FALSE(host.view);
  {
    std::lock_guard lock(host.browser->lock);
    const BrowserState& st = host.browser->state;
    EXPECT_FALSE(st.current_url);
    EXPECT_FALSE(st.current_title);
    EXPECT_FALSE(st.pending_navigation_source);
    EXPECT_EQ(st.assignment_id, "a1") << "the page that comes back opens the same assignment";
    EXPECT_TRUE(st.policy);
    EXPECT_TRUE(st.last_viewport);
  }

  // The page that came back places the view: a new one, on the address it asks for, whose first
  // page is reported as the view's own first load, not as the reload the old view never began.
  auto again = sync_browser_view(store.find(), viewport("a1", true, "example.com/again"), host);
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(host.view);
  EXPECT_EQ(host.view->calls.front(), "created https://example.com/again");
  // Counted before and after so only the event from this page start is examined.
  const size_t before = host.events().size();
  on_browser_page_load(host, *host.view, "https://example.com/again", shell::PageLoadPhase::Started);
  auto events = host.events();
  ASSERT_EQ(events.size(), before + 1);
  // With the pending label cleared by the close, the first start of the new view falls back to the
  // embedded_navigation source.
  EXPECT_NE(events.back().find(R"("source":"embedded_navigation")"), std::string::npos) << events.back();

  ASSERT_TRUE(close_browser_view(host));
  // The second close finds no view but still asks the host to close, giving the third entry in
  // closed.
  ASSERT_TRUE(close_browser_view(host));  // no view: nothing more to do
  EXPECT_EQ(host.closed.size(), 3u);
}

// Without a view, hiding answers ok; with one it records a single hide; a refused hide's error
// text is returned unchanged.
TEST(HideBrowserView, HidesWhenThereIsAView) {
  ViewHost host;
  EXPECT_TRUE(hide_browser_view(host));
  host.view = std::make_shared<FakeView>("about:blank");
  EXPECT_TRUE(hide_browser_view(host));
  EXPECT_EQ(host.view->calls, (std::vector<std::string>{"hide"}));
  host.view->fail_hide = true;
  Status st = hide_browser_view(host);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "hide refused");
}

// ------------------------------------------------------------------ commands

TEST(NavigateBrowser, RefusedAddressAnswersTheSentenceAndSendsOneBlockedEvent) {
  // A refused address is an answer, not an error: the status carries the sentence, and exactly one
  // blocked event with the normalized address is emitted.
  ViewHost host;
  Store store;
  store.assignments["a1"] = assignment("a1", {"example.com"});
  auto r = navigate_browser(store.find(), {"a1", "evil.example.net/x"}, host);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, "That site is not on the teacher allowlist.");
  EXPECT_EQ(host.events(), (std::vector<std::string>{blocked_json("https://evil.example.net/x", "student_navigation")}));
  // The allowlist check comes before the label is set, so a refused address leaves nothing
  // pending.
  EXPECT_FALSE(host.pending());
}

TEST(NavigateBrowser, AllowedAddressLoadsInTheView) {
  ViewHost host;
  Store store;
  store.assignments["a1"] = assignment("a1", {"example.com"});
  auto no_view = navigate_browser(store.find(), {"a1", "www.example.com"}, host);
  ASSERT_FALSE(no_view);
  EXPECT_EQ(no_view.error(), "Browser view is not ready yet.");
  // The label is set before the view is looked up, so it stays pending after this failure.
  EXPECT_EQ(host.pending(), "student_navigation");

  host.view = std::make_shared<FakeView>("about:blank");
  // Mixed case in the host is normalized to lowercase with https and a trailing slash before
  // loading.
  auto r = navigate_browser(store.find(), {"a1", "WWW.Example.com"}, host);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, "Loading https://www.example.com/");
  EXPECT_EQ(host.view->calls, (std::vector<std::string>{"navigate https://www.example.com/", "show"}));
  // Navigating emits nothing itself; any visit event comes later from the page-load hook.
  EXPECT_TRUE(host.events().empty());

  // The assignment is looked up before the address is read, so an unknown id wins over an
  // unparsable address.
  auto unknown = navigate_browser(store.find(), {"zz", "not a url at all"}, host);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Assignment not found: zz");
  auto bad = navigate_browser(store.find(), {"a1", ""}, host);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "empty host");

  // The stored assignment decides: a browser switched off refuses everything.
  store.assignments["a1"].browser_policy.browser_enabled = false;
  auto off = navigate_browser(store.find(), {"a1", "example.com"}, host);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, "That site is not on the teacher allowlist.");
}

// Each labelled step sets its pending label before looking up the view, so history_back is pending
// even though it failed.
TEST(BrowserCommands, ReloadAndHistoryLabelTheNextPageStart) {
  ViewHost host;
  auto missing = browser_history_back(host);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Browser view is not ready yet.");
  EXPECT_EQ(host.pending(), "history_back");

  host.view = std::make_shared<FakeView>("https://example.com/");
  EXPECT_EQ(browser_reload(host)->status, "Reloading page…");
  EXPECT_EQ(host.pending(), "reload");
  EXPECT_EQ(browser_history_back(host)->status, "Going back…");
  EXPECT_EQ(browser_history_forward(host)->status, "Going forward…");
  EXPECT_EQ(host.pending(), "history_forward");
  // Reload calls the view's reload, while back and forward run history scripts.
  EXPECT_EQ(host.view->calls,
            (std::vector<std::string>{"reload", "script history.back();", "script history.forward();"}));
}

TEST(BrowserCommands, FindTrimsAndQuotesTheQuery) {
  ViewHost host;
  // A query that trims to nothing clears the find without needing a view.
  auto cleared = browser_find({" \t\xE3\x80\x80"}, host);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, "Find query cleared.");
  auto missing = browser_find({"word"}, host);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Browser view is not ready yet.");

  host.view = std::make_shared<FakeView>("https://example.com/");
  // The trimmed query is JSON-quoted inside the script, so its quotes and backslash stay within
  // the string literal; the status shows the query unquoted.
  auto r = browser_find({"  say \"hi\\there\"\n "}, host);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "Finding \"say \"hi\\there\"\"...");
  EXPECT_EQ(host.view->calls,
            (std::vector<std::string>{R"(script window.find("say \"hi\\there\"", false, false, true, false, true, false);)"}));
  // Finding starts no navigation, so no label is pending.
  EXPECT_FALSE(host.pending());
}

// Magnitudes under 0.5 send nothing, larger ones are clamped to 900 either way, and non-finite
// deltas send nothing; the command answers ok in every case.
TEST(BrowserCommands, EdgeScrollSendsTheClampedDelta) {
  struct Case {
    double delta;
    const char* sent;  // nullptr: nothing
  } cases[] = {
      {0.49, nullptr},
      {-0.49, nullptr},
      {0.5, R"({"kind":"edge_scroll","delta_y":0.5})"},
      {-1200, R"({"kind":"edge_scroll","delta_y":-900.0})"},
      {2500, R"({"kind":"edge_scroll","delta_y":900.0})"},
      {-120, R"({"kind":"edge_scroll","delta_y":-120.0})"},
      {std::numeric_limits<double>::infinity(), nullptr},
      {std::numeric_limits<double>::quiet_NaN(), nullptr},
  };
  for (const Case& c : cases) {
    ViewHost host;
    EXPECT_TRUE(browser_edge_scroll({c.delta}, host));
    std::vector<std::string> want;
    if (c.sent) want.push_back(c.sent);
    EXPECT_EQ(host.events(), want) << c.delta;
  }
}

// Only an object whose request member is an object holding a numeric delta_y is accepted; strings,
// null, a missing member, an array or a top-level delta_y are refused.
TEST(BrowserCommands, EdgeScrollChannelTakesOnlyANumericDelta) {
  auto value = [](const char* text) { return *json::parse(text, json::Input::Text); };
  struct Case {
    const char* args;
    bool accepted;
  } cases[] = {
      {R"({"request":{"delta_y":-120}})", true},
      {R"({"request":{"delta_y":0.25}})", true},
      {R"({"request":{"delta_y":"-120"}})", false},
      {R"({"request":{"delta_y":null}})", false},
      {R"({"request":{}})", false},
      {R"({"request":[-120]})", false},
      {R"({"delta_y":-120})", false},
      {R"([])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(edge_scroll_arguments_valid(value(c.args)), c.accepted) << c.args;
}

// ------------------------------------------------------------------ hooks

TEST(BrowserHooks, NavigationFollowsTheStoredPolicy) {
  // Before any assignment is configured there is no policy, so every navigation is refused and
  // reported with the blocked_navigation source.
  ViewHost host;
  EXPECT_FALSE(on_browser_navigation(host, "https://example.com/"));
  EXPECT_EQ(host.events(), (std::vector<std::string>{blocked_json("https://example.com/", "blocked_navigation")}));

  ASSERT_TRUE(configure_browser_for_assignment(*host.browser, assignment("a1", {"example.com"})));
  // A subdomain of an allowed domain passes; another domain and a file address are refused and
  // each reported.
  EXPECT_TRUE(on_browser_navigation(host, "https://www.example.com/page"));
  EXPECT_FALSE(on_browser_navigation(host, "https://example.org/"));
  EXPECT_FALSE(on_browser_navigation(host, "file:///etc/passwd"));
  // A cleared view and an inline frame are no visit anywhere: allowed, and nothing reported.
  EXPECT_TRUE(on_browser_navigation(host, "about:blank"));
  EXPECT_TRUE(on_browser_navigation(host, "about:srcdoc"));
  // Three events: the refusal before configuration and the two refusals after it.
  EXPECT_EQ(host.events().size(), 3u);
}

// A popup loads in the existing view instead, and its label waits to name the next page start
// rather than being used at once.
TEST(BrowserHooks, PopupLoadsInTheViewAndItsLabelWaitsForThePageStart) {
  ViewHost host;
  host.view = std::make_shared<FakeView>("https://example.com/");
  on_browser_new_window(host, "https://example.com/new");
  EXPECT_EQ(host.view->calls, (std::vector<std::string>{"navigate https://example.com/new"}));
  EXPECT_EQ(host.pending(), "new_window_redirect");
  EXPECT_EQ(host.events(), (std::vector<std::string>{
                               R"({"kind":"popup_redirected","url":"https://example.com/new","title":null,"loading":null,)"
                               R"("message":"Opened requested link in the study browser.","allowed":true,"source":"new_window_redirect"})"}));

  // The first start takes the pending label; the second finds none and falls back to
  // embedded_navigation, while current_url follows the latest start.
  on_browser_page_load(host, *host.view, "https://example.com/new", shell::PageLoadPhase::Started);
  on_browser_page_load(host, *host.view, "https://example.com/next", shell::PageLoadPhase::Started);
  auto events = host.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], R"({"kind":"visit","url":"https://example.com/new","title":null,"loading":true,)"
                       R"("message":"Loading page…","allowed":true,"source":"new_window_redirect"})");
  EXPECT_NE(events[2].find(R"("source":"embedded_navigation")"), std::string::npos);
  std::lock_guard lock(host.browser->lock);
  EXPECT_EQ(host.browser->state.current_url, "https://example.com/next");
}

// Without a stored placement a finished page runs no setup, but it is still reported as ready.
TEST(BrowserHooks, PageFinishRunsThePageSetupOnlyAfterAPlacement) {
  ViewHost host;
  FakeView view("https://example.com/");
  on_browser_page_load(host, view, "https://example.com/", shell::PageLoadPhase::Finished);
  EXPECT_TRUE(view.calls.empty());
  {
    std::lock_guard lock(host.browser->lock);
    // Stored under the runtime's lock, as the commands do, so the hook can read it as a placement.
    host.browser->state.last_viewport = viewport("a1");
  }
  on_browser_page_load(host, view, "https://example.com/", shell::PageLoadPhase::Finished);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"zoom 1.000000", "page_setup"}));
  auto events = host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], R"({"kind":"load","url":"https://example.com/","title":null,"loading":false,)"
                       R"("message":"Page ready.","allowed":true,"source":null})");

  // The page naming a failed load is set up like any page, and is no page ready.
  view.calls.clear();
  // The failure page gets the same zoom and script, but emits no page-ready event, leaving the
  // count at two.
  on_browser_page_load(host, view, "http://127.0.0.1:9/", shell::PageLoadPhase::FailurePageFinished);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"zoom 1.000000", "page_setup"}));
  EXPECT_EQ(host.events().size(), 2u);
}

// An empty title is still reported and stored as an empty string, and a requested download is
// refused with a download_blocked event.
TEST(BrowserHooks, TitlesAndDownloads) {
  ViewHost host;
  FakeView view("https://example.com/");
  on_browser_title_changed(host, view, "");
  EXPECT_FALSE(on_browser_download(host, view, shell::DownloadEvent{shell::DownloadEvent::Kind::Requested,
                                                                     "https://example.com/f.zip", {}, false}));
  EXPECT_EQ(host.events(),
            (std::vector<std::string>{
                R"({"kind":"title","url":null,"title":"","loading":null,"message":null,"allowed":null,"source":null})",
                R"({"kind":"download_blocked","url":"https://example.com/f.zip","title":null,"loading":null,)"
                R"("message":"Downloads are blocked in the study browser.","allowed":false,"source":"download"})"}));
  std::lock_guard lock(host.browser->lock);
  EXPECT_EQ(host.browser->state.current_title, "");
}

// A failed load is logged with its reason and the engine's text, reported as load_failed with a
// plain message, and answered with an HTML page for the view.
TEST(BrowserHooks, AFailedPageIsReportedWithItsReasonAndNeverAsReady) {
  pw::test::TempHome home;
  ViewHost host;
  FakeView view("https://example.com/");
  std::string page = on_browser_load_failed(
      host, view, "http://127.0.0.1:9/a?b=<i>",
      shell::LoadError{shell::LoadFailure::Refused, "g-io-error-quark 39: Could not connect: \"refused\"\n"});
  // The reason and the engine's words are free text: quoted, so the line stays one line with one meaning.
  EXPECT_EQ(pw::test::debug_log_events(home),
            (std::vector<std::string>{R"(study_browser.load_failed url="http://127.0.0.1:9/a?b=<i>" )"
                                      R"(reason="the site refused the connection" )"
                                      R"(error="g-io-error-quark 39: Could not connect: \"refused\"\n")"}));
  EXPECT_EQ(host.events(), (std::vector<std::string>{
                               R"({"kind":"load_failed","url":"http://127.0.0.1:9/a?b=<i>","title":null,"loading":false,)"
                               R"("message":"Could not load 127.0.0.1: the site refused the connection.","allowed":true,)"
                               R"("source":null})"}));
  // Reporting the failure makes no call on the view; only the returned page is shown.
  EXPECT_TRUE(view.calls.empty());
  EXPECT_NE(page.find("<title>Page not loaded</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("<h1>Could not load 127.0.0.1</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("The site refused the connection."), std::string::npos) << page;
  // The address is shown as text, never as markup of the page.
  EXPECT_NE(page.find("http://127.0.0.1:9/a?b=&lt;i&gt;"), std::string::npos) << page;
  EXPECT_EQ(page.find("<i>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
}

// The message names the host taken from the address, keeping an IPv6 host in brackets, and uses
// the whole text when it does not parse; a crash names no host at all.
TEST(LoadFailure, TheMessageNamesTheHostAndAPlainReason) {
  struct Case {
    const char* url;
    shell::LoadFailure failure;
    const char* message;
  } cases[] = {
      {"https://simple.wikipedia.org/wiki/Rain", shell::LoadFailure::NoConnection,
       "Could not load simple.wikipedia.org: no connection."},
      {"http://nowhere.invalid/", shell::LoadFailure::UnknownHost, "Could not load nowhere.invalid: no site has that name."},
      {"https://expired.example/", shell::LoadFailure::Insecure,
       "Could not load expired.example: its secure connection could not be trusted."},
      {"https://slow.example/", shell::LoadFailure::TimedOut, "Could not load slow.example: the site did not answer in time."},
      {"http://127.0.0.1:25/", shell::LoadFailure::RestrictedPort, "Could not load 127.0.0.1: this port is not allowed."},
      {"https://simple.wikipedia.org/wiki/Rain", shell::LoadFailure::Crashed, "The page stopped unexpectedly."},
      {"http://[::1]:8/", shell::LoadFailure::Other, "Could not load [::1]: the page could not be opened."},
      {"not an address", shell::LoadFailure::Other, "Could not load not an address: the page could not be opened."},
  };
  // Each case is labelled with its address so a failing row can be found.
  for (const Case& c : cases) EXPECT_EQ(load_failure_message(c.url, c.failure), c.message) << c.url;
}

// A crashed page gets its own heading, the escaped address and a Reload offer, with no script and
// no unescaped markup.
TEST(LoadFailure, APageThatStoppedSaysSoAndOffersReload) {
  std::string page = load_failure_page("https://example.com/a?b=<i>", shell::LoadFailure::Crashed);
  EXPECT_NE(page.find("<h1>The page stopped unexpectedly</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("https://example.com/a?b=&lt;i&gt;"), std::string::npos) << page;
  EXPECT_NE(page.find("Reload"), std::string::npos) << page;
  EXPECT_EQ(page.find("<i>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
}

// Resetting without a view does nothing; with one it hides it and then blanks it, in that order.
TEST(BrowserHooks, ResetHidesAndBlanksTheView) {
  pw::test::TempHome home;
  ViewHost host;
  reset_browser_view(host);  // no view: nothing to do
  host.view = std::make_shared<FakeView>("https://example.com/");
  reset_browser_view(host);
  EXPECT_EQ(host.view->calls, (std::vector<std::string>{"hide", "navigate about:blank"}));
  // The blank page's start and end reach the page of whatever assignment is open by then (the view
  // is put away as the next one opens): they are no visit and no page ready of it.
  for (auto phase : {shell::PageLoadPhase::Started, shell::PageLoadPhase::Finished}) {
    // Blank and inline-frame starts and finishes after a reset produce no visit, no page ready and
    // no page setup events.
    on_browser_page_load(host, *host.view, "about:blank", phase);
    on_browser_page_load(host, *host.view, "about:srcdoc", phase);
  }
  // Unlike in TitlesAndDownloads, the empty title of the blanked page emits nothing here.
  on_browser_title_changed(host, *host.view, "");
  EXPECT_TRUE(host.events().empty()) << host.events()[0];
  // The next page is reported as ever.
  on_browser_page_load(host, *host.view, "https://example.com/", shell::PageLoadPhase::Started);
  on_browser_title_changed(host, *host.view, "Example");
  auto events = host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find(R"("kind":"visit")"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find(R"("title":"Example")"), std::string::npos) << events[1];
  // Only the page's load starts the bound on its answer, which the log marks.
  EXPECT_EQ(pw::test::debug_log_events(home),
            (std::vector<std::string>{R"(study_browser.load_started url="https://example.com/")"}));
}

}  // namespace
}  // namespace pw::browser
