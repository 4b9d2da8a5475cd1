/*
 * Checks both policies: the application's policy against a table of addresses, a hooked policy by
 * recording every hook call in order, and a hooked policy with no hooks, which must refuse
 * everything.
 */
#include "platform/shell/view_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::shell {
namespace {

// Answers ok to everything; its only state is the label "child", so the download hook's record
// shows which view it was handed.
class NullView : public WebView {
 public:
  const std::string& label() const override { return label_; }
  std::string url() const override { return {}; }
  Status navigate(std::string) override { return ok(); }
  Status reload() override { return ok(); }
  Status evaluate_script(std::string) override { return ok(); }
  Status set_zoom(double) override { return ok(); }
  Status set_bounds(LogicalRect) override { return ok(); }
  Status show() override { return ok(); }
  Status hide() override { return ok(); }

 private:
  std::string label_ = "child";
};

TEST(ViewPolicy, OwnContentStaysOnTheApplicationOrigin) {
  auto policy = own_content_policy();
  // The table includes lookalikes that must fail: the same host under http, and a host that merely
  // starts with "localhost".
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"pw://localhost/index.html", true},  {"about:blank", true},         {"about:srcdoc", true},
      {"blob:pw://localhost/1", true},      {"https://example.com/", false}, {"file:///etc/passwd", false},
      {"pw://localhost.evil/", false},      {"http://localhost/", false},
  };
  // Streaming the address names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(policy->allow_navigation(c.url), c.allowed) << c.url;
  EXPECT_FALSE(policy->allow_download(DownloadEvent{DownloadEvent::Kind::Requested, "pw://localhost/a.bin", {}, false}));
}

TEST(ViewPolicy, ChildViewDecisionsAreItsHooks) {
  NullView view;
  std::vector<std::string> seen;
  WebViewHooks hooks;
  hooks.on_navigation = [&](const std::string& url) {
    seen.push_back("nav " + url);
    return url.starts_with("https://ok.");
  };
  hooks.on_new_window = [&](const std::string& url) { seen.push_back("popup " + url); };
  hooks.on_download = [&](WebView& v, const DownloadEvent& ev) {
    seen.push_back("download " + v.label() + " " + ev.url);
    return false;
  };
  auto policy = hooked_policy(hooks, view);
  EXPECT_TRUE(policy->allow_navigation("https://ok.example/"));
  EXPECT_FALSE(policy->allow_navigation("https://no.example/"));
  policy->new_window("https://ok.example/new");
  EXPECT_FALSE(policy->allow_download(DownloadEvent{DownloadEvent::Kind::Requested, "https://ok.example/f.zip", {}, false}));
  // Each call reached its own hook once, in call order, and the download hook was given the
  // policy's view.
  EXPECT_EQ(seen, (std::vector<std::string>{"nav https://ok.example/", "nav https://no.example/",
                                            "popup https://ok.example/new", "download child https://ok.example/f.zip"}));
  // The application's own origin means nothing to a child view's rule.
  EXPECT_FALSE(policy->allow_navigation("pw://localhost/index.html"));
}

// Default-constructed hooks are all empty, which must mean refusal rather than a crash.
TEST(ViewPolicy, MissingHooksRefuse) {
  NullView view;
  auto policy = hooked_policy(WebViewHooks{}, view);
  EXPECT_FALSE(policy->allow_navigation("https://example.com/"));
  policy->new_window("https://example.com/");  // nothing to call, nothing opened
  // Even a default DownloadEvent is refused when no download hook exists.
  EXPECT_FALSE(policy->allow_download(DownloadEvent{}));
}

}  // namespace
}  // namespace pw::shell
