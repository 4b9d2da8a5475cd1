/*
 * Checks the URL rules through tables of cases: is_url_allowed on policies built by make_policy,
 * normalize_browser_url on typed text and on the parser messages it returns, judge_navigation and
 * is_blank_page verdicts, and normalize_domain_entry. Most rows go through expect_rule, which
 * builds a fresh enabled policy for every row and names the mode, the bracketed entries and the
 * URL when a row fails. The rows show that hosts are compared after URL parsing has settled their
 * letter case, one trailing dot, IPv4 spellings, IPv6 compression and international names. Only
 * the exact mode "blacklist" turns the match around.
 */
#include "browser/url_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::browser {
namespace {

// Sets only the mode, the allowed domains and the enabled flag, and leaves every other policy
// field at its default; enabled defaults to true, so only DisabledBrowserAllowsNothing builds a
// switched-off policy.
records::BrowserPolicy make_policy(std::string mode, std::vector<std::string> domains, bool enabled = true) {
  records::BrowserPolicy p;
  p.mode = std::move(mode);
  p.allowed_domains = std::move(domains);
  p.browser_enabled = enabled;
  return p;
}

// One row: mode and domains build the policy, url is the address checked and allowed is the
// expected answer.
struct RuleCase {
  std::string mode;
  std::vector<std::string> domains;
  std::string url;
  bool allowed;
};

// EXPECT_EQ lets every row run even after one fails. Each entry is printed in brackets so that
// blank and whitespace entries stay visible: {"", " "} prints as "[][ ]".
void expect_rule(const std::vector<RuleCase>& cases) {
  for (const auto& c : cases) {
    std::string entries;
    for (const auto& d : c.domains) entries += "[" + d + "]";
    EXPECT_EQ(is_url_allowed(make_policy(c.mode, c.domains), c.url), c.allowed)
        << "mode " << c.mode << " entries " << entries << " url " << c.url;
  }
}

// The shared one-entry list used by most rows.
const std::vector<std::string> kExample{"example.com"};

TEST(IsUrlAllowed, AllowListMatchesTheDomainAndItsSubdomains) {
  expect_rule({
      {"whitelist", kExample, "https://example.com/", true},
      {"whitelist", kExample, "https://www.example.com/x?y#z", true},
      {"whitelist", kExample, "https://a.b.example.com/", true},
      {"whitelist", kExample, "http://example.com", true},
      {"whitelist", kExample, "https://EXAMPLE.Com/", true},
      {"whitelist", kExample, "https://example.com:8443/", true},
      {"whitelist", kExample, "https://user:pw@example.com/", true},
      {"whitelist", kExample, "https://notexample.com/", false},
      {"whitelist", kExample, "https://example.com.evil.net/", false},
      {"whitelist", kExample, "https://example.org/", false},
      {"whitelist", kExample, "https://com/", false},
      {"whitelist", {"www.example.com"}, "https://example.com/", false},
      {"whitelist", {"other.org", "example.com"}, "https://www.example.com/", true},
      {"whitelist", {}, "https://example.com/", false},
  });
}

// Entries are compared as bare host names: surrounding whitespace, including the non-ASCII spacing
// in the second row, and letter case are removed. An entry with a scheme, a path, a port or a "*."
// prefix matches nothing.
TEST(IsUrlAllowed, EntriesAreTrimmedAndLowerCased) {
  expect_rule({
      {"whitelist", {"  Example.COM \t"}, "https://www.example.com/", true},
      {"whitelist", {"\xC2\xA0" "example.com" "\xE3\x80\x80"}, "https://example.com/", true},
      {"whitelist", {"https://example.com"}, "https://example.com/", false},
      {"whitelist", {"example.com/path"}, "https://example.com/path", false},
      {"whitelist", {"example.com:443"}, "https://example.com/", false},
      {"whitelist", {"*.example.com"}, "https://www.example.com/", false},
  });
}

// One trailing dot is dropped on both sides, in both modes: "example.com." as an entry covers
// "example.com", and the host "blocked.example." is still blocked by "blocked.example".
TEST(IsUrlAllowed, OneTrailingDotNamesTheSameHost) {
  expect_rule({
      {"whitelist", {"example.com."}, "https://example.com/", true},
      {"whitelist", {"example.com."}, "https://www.example.com/", true},
      {"whitelist", kExample, "https://example.com./", true},
      {"whitelist", kExample, "https://www.example.com./", true},
      {"blacklist", {"blocked.example"}, "https://blocked.example./", false},
      {"blacklist", {"blocked.example"}, "https://WWW.Blocked.Example./x", false},
      {"blacklist", {"blocked.example."}, "https://blocked.example/", false},
  });
}

// An empty entry, a whitespace-only entry and a lone "." all become empty (see TrimLowerAndOneDot)
// and match no host. In a block list that blocks nothing, so the address stays allowed, and a
// blank entry next to a real one does not stop the real one from matching.
TEST(IsUrlAllowed, BlankEntriesMatchNothing) {
  expect_rule({
      {"whitelist", {""}, "https://example.com/", false},
      {"whitelist", {"   "}, "https://example.com./", false},
      {"whitelist", {"."}, "https://example.com./", false},
      {"whitelist", {"", "example.com"}, "https://example.com/", true},
      {"blacklist", {"", " "}, "https://example.com/", true},
      {"blacklist", {""}, "https://example.com./", true},
  });
}

// In block-list mode a matching host, with any subdomain, port or letter case, is refused and
// every other web address is allowed; an empty block list allows everything.
TEST(IsUrlAllowed, BlockListReversesTheMatch) {
  const std::vector<std::string> blocked{"blocked.example"};
  expect_rule({
      {"blacklist", blocked, "https://blocked.example/", false},
      {"blacklist", blocked, "https://www.blocked.example/", false},
      {"blacklist", blocked, "https://BLOCKED.example:8080/", false},
      {"blacklist", blocked, "https://notblocked.example/", true},
      {"blacklist", blocked, "https://other.example/", true},
      {"blacklist", blocked, "http://127.0.0.1/", true},
      {"blacklist", {}, "https://anything.example/", true},
  });
}

// Each spelling other than exactly "blacklist" (another case, a trailing space, empty or another
// word) behaves as an allow list: example.com passes and other.org is refused.
TEST(IsUrlAllowed, OnlyTheExactBlacklistMeansABlockList) {
  for (std::string mode : {"whitelist", "", "Blacklist", "BLACKLIST", "blacklist ", "allow"}) {
    expect_rule({{mode, kExample, "https://example.com/", true}, {mode, kExample, "https://other.org/", false}});
  }
}

// The scheme is checked apart from the list. These rows are refused in both modes even where the
// host is not blocked, so only http and https addresses get through. Text without a scheme, a host
// with a space and the empty string are refused too.
TEST(IsUrlAllowed, OnlyWebAddressesCanBeAllowedInEitherMode) {
  for (std::string mode : {"whitelist", "blacklist"}) {
    // The block list names a different domain so that a refusal here cannot come from the list
    // matching example.com.
    std::vector<std::string> domains = mode == "blacklist" ? std::vector<std::string>{"blocked.example"} : kExample;
    expect_rule({
        {mode, domains, "file:///etc/passwd", false},
        {mode, domains, "file://example.com/etc/passwd", false},
        {mode, domains, "data:text/html,<p>hi</p>", false},
        {mode, domains, "javascript:alert(1)", false},
        {mode, domains, "ftp://example.com/", false},
        {mode, domains, "ws://example.com/", false},
        {mode, domains, "wss://example.com/", false},
        {mode, domains, "custom://example.com/", false},
        {mode, domains, "blob:https://example.com/uuid", false},
        {mode, domains, "view-source:https://example.com/", false},
        {mode, domains, "about:blank", false},
        {mode, domains, "about:srcdoc", false},
        {mode, domains, "example.com", false},
        {mode, domains, "https://exa mple.com/", false},
        {mode, domains, "", false},
    });
  }
}

// is_url_allowed is called directly because expect_rule always builds enabled policies; a
// switched-off browser refuses both the listed and the unlisted host in either mode.
TEST(IsUrlAllowed, DisabledBrowserAllowsNothing) {
  for (std::string mode : {"whitelist", "blacklist"}) {
    auto p = make_policy(mode, kExample, false);
    EXPECT_FALSE(is_url_allowed(p, "https://example.com/")) << mode;
    EXPECT_FALSE(is_url_allowed(p, "https://other.org/")) << mode;
  }
}

TEST(IsUrlAllowed, Ipv4InEveryWrittenForm) {
  const std::vector<std::string> loopback{"127.0.0.1"};
  expect_rule({
      {"whitelist", loopback, "http://127.0.0.1/", true},
      {"whitelist", loopback, "http://127.0.0.1:8080/", true},
      {"whitelist", loopback, "http://0x7f.0.0.1/", true},
      {"whitelist", loopback, "http://0x7F000001/", true},
      {"whitelist", loopback, "http://0177.0.0.1/", true},
      {"whitelist", loopback, "http://017700000001/", true},
      {"whitelist", loopback, "http://2130706433/", true},
      {"whitelist", loopback, "http://127.1/", true},
      {"whitelist", loopback, "http://127.0.1/", true},
      {"whitelist", loopback, "http://127.0.0.1./", true},
      {"whitelist", loopback, "http://127.0.0.2/", false},
      {"whitelist", loopback, "http://1.127.0.0.1/", false},
      {"whitelist", loopback, "http://256.0.0.1/", false},
      {"blacklist", loopback, "http://0x7f.1/", false},
      {"blacklist", loopback, "http://0177.1/", false},
      {"blacklist", loopback, "http://2130706433/", false},
      {"blacklist", loopback, "http://127.0.0.2/", true},
  });
}

// An address has no subdomains: an IP-address host matches only an entry equal to it, never a
// shorter entry that its dotted form happens to end with.
TEST(IsUrlAllowed, AnIpAddressHostMatchesOnlyAnEntryEqualToIt) {
  expect_rule({
      {"whitelist", {"0.0.1"}, "http://10.0.0.1/", false},
      {"whitelist", {"0.1"}, "http://127.0.0.1/", false},
      {"whitelist", {"1"}, "http://127.0.0.1/", false},
      {"whitelist", {"0.1"}, "http://0x7f000001/", false},
      {"whitelist", {"0.0.1"}, "http://10.0.0.1./", false},
      {"blacklist", {"0.1"}, "http://10.0.0.1/", true},
      {"blacklist", {"0.0.1"}, "http://127.0.0.1/", true},
      {"whitelist", {"10.0.0.1"}, "http://10.0.0.1/", true},
      {"blacklist", {"10.0.0.1"}, "http://10.0.0.1/", false},
      // A domain ending in a digit still has subdomains.
      {"whitelist", {"host1"}, "https://www.host1/", true},
      {"blacklist", {"host1"}, "https://www.host1/", false},
  });
}

// "https://./" has a host of one dot; without its one trailing dot it is empty, which counts as no
// host: refused whatever the list says.
TEST(IsUrlAllowed, AHostEmptyWithoutItsTrailingDotIsRefusedInEveryMode) {
  // Loops over three modes and four lists: empty, blank, a lone dot and kExample. "%2e" is the
  // percent-encoded dot, so it gives the same empty host, and all 36 rows expect a refusal.
  for (std::string mode : {"whitelist", "blacklist", ""}) {
    for (std::vector<std::string> domains : std::vector<std::vector<std::string>>{{}, {""}, {"."}, kExample}) {
      expect_rule({
          {mode, domains, "https://./", false},
          {mode, domains, "http://./x?y#z", false},
          {mode, domains, "https://%2e/", false},
      });
    }
  }
}

TEST(IsUrlAllowed, Ipv6HostsKeepTheirBrackets) {
  expect_rule({
      {"whitelist", {"[::1]"}, "http://[::1]/", true},
      {"whitelist", {"[::1]"}, "http://[0:0:0:0:0:0:0:1]:8080/", true},
      {"whitelist", {"[::ffff:7f00:1]"}, "http://[::ffff:127.0.0.1]/", true},
      {"whitelist", {"[::1]"}, "http://[::2]/", false},
      {"whitelist", {"::1"}, "http://[::1]/", false},
      {"whitelist", {"[2001:db8::1]"}, "http://[2001:DB8:0:0:0:0:0:1]/", true},
      {"blacklist", {"[::1]"}, "http://[0::1]/", false},
      {"blacklist", {"1]"}, "http://[::1]/", true},
  });
}

// Hosts are converted to their "xn--" form, with case folded, before the comparison, so only an
// entry written in that form matches; the Unicode entry matches nothing. Full-width letters, the
// ideographic full stop and percent-encoded UTF-8 in the host are converted the same way.
TEST(IsUrlAllowed, InternationalNamesCompareInTheirAsciiForm) {
  const std::vector<std::string> ace{"xn--bcher-kva.de"};
  expect_rule({
      {"whitelist", ace, "https://b\xC3\xBC" "cher.de/", true},
      {"whitelist", ace, "https://B\xC3\x9C" "CHER.de/", true},
      {"whitelist", ace, "https://www.b\xC3\xBC" "cher.de/", true},
      {"whitelist", ace, "https://xn--bcher-kva.de/", true},
      {"whitelist", {"b\xC3\xBC" "cher.de"}, "https://b\xC3\xBC" "cher.de/", false},
      {"whitelist", kExample, "https://\xEF\xBD\x85xample.com/", true},  // a full-width "e"
      {"whitelist", kExample, "https://example\xE3\x80\x82" "com/", true},  // an ideographic full stop
      {"blacklist", ace, "https://b%C3%BC" "cher.de/", false},
  });
}

TEST(NormalizeBrowserUrl, TypedTextsBecomeFullAddresses) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"example.com", "https://example.com/"},
      {"Example.COM/Path?q=1#top", "https://example.com/Path?q=1#top"},
      {"www.example.com.", "https://www.example.com./"},
      {"http://example.com", "http://example.com/"},
      {"HTTPS://EXAMPLE.COM:443/a/../b", "https://example.com/b"},
      {"example.com:8080", "https://example.com:8080/"},
      {"localhost:3000/x", "https://localhost:3000/x"},
      {"b\xC3\xBC" "cher.de", "https://xn--bcher-kva.de/"},
      {"127.1", "https://127.0.0.1/"},
      {"0x7f.0.0.1:80", "https://127.0.0.1:80/"},
      {"[::1]", "https://[::1]/"},
      {"example.com/a b", "https://example.com/a%20b"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"ftp://example.com", "ftp://example.com/"},
      {"example.com\t", "https://example.com/"},
  };
  // ASSERT_TRUE stops at the first failure so that *r is never read from an error result.
  for (const auto& c : cases) {
    auto r = normalize_browser_url(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

// No DNS lengths are checked: an international label of any length becomes its "xn--" form.
TEST(NormalizeBrowserUrl, LongInternationalLabelsBecomeTheirAsciiForm) {
  // Repeats the same two-byte sequence n times to make one label of n non-ASCII characters.
  auto umlauts = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\xC3\xA4";
    return s;
  };
  // The lengths straddle 63 and go up to 5000. The expected form is "xn--4ca" followed by n−1 'a'
  // characters: for n = 57, that is 56 of them.
  for (size_t n : {57u, 58u, 63u, 64u, 250u, 1000u, 1001u, 5000u}) {
    std::string ace = "xn--4ca" + std::string(n - 1, 'a');
    auto r = normalize_browser_url(umlauts(n) + ".com");
    ASSERT_TRUE(r.ok()) << n << ": " << r.error();
    EXPECT_EQ(*r, "https://" + ace + ".com/") << n;
    // One host mixing a label that needs conversion with one already in "xn--" form; the latter
    // passes through unchanged.
    auto mixed = normalize_browser_url("www." + umlauts(n) + ".example." + ace);
    ASSERT_TRUE(mixed.ok()) << n << ": " << mixed.error();
    EXPECT_EQ(*mixed, "https://www." + ace + ".example." + ace + "/") << n;
  }
}

// Failures return the parser's own message text. "mailto:" and "javascript:" typed this way give
// the port message, so the text after their colon is read as a port.
TEST(NormalizeBrowserUrl, FailuresCarryTheParserMessage) {
  struct Case {
    std::string in;
    std::string message;
  };
  const Case cases[] = {
      {"", "empty host"},
      {"https://", "empty host"},
      {"user@", "empty host"},
      {"a.b/?next=https://c.d", "relative URL without a base"},
      {"example.com/x://y", "relative URL without a base"},
      {"example.com:99999", "invalid port number"},
      {"mailto:someone", "invalid port number"},
      {"javascript:alert(1)", "invalid port number"},
      {"256.1.1.1", "invalid IPv4 address"},
      {"1.2.3.4.5", "invalid IPv4 address"},
      {"[::1", "invalid IPv6 address"},
      {"[1::2::3]", "invalid IPv6 address"},
      {"exa mple.com", "invalid domain character"},
      {" example.com", "invalid domain character"},
      {"a%25b", "invalid domain character"},
      {"%ff", "invalid international domain name"},
      {"xn--a.com", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto r = normalize_browser_url(c.in);
    // The streamed *r is evaluated only when the assertion fails, that is, when r unexpectedly
    // holds a value.
    ASSERT_FALSE(r.ok()) << c.in << " gave " << *r;
    EXPECT_EQ(r.error(), c.message) << c.in;
  }
}

// about:blank and about:srcdoc give blank_page under any policy, even a null or switched-off one.
// The scheme ignores case but the rest does not, so "about:BLANK" is blocked. A query or fragment
// is accepted on blank, but on srcdoc only a fragment is. Web addresses follow is_url_allowed, and
// a null policy blocks them.
TEST(JudgeNavigation, EmptyDocumentsPassWithoutAReport) {
  auto allow = make_policy("whitelist", kExample);
  auto off = make_policy("whitelist", kExample, false);
  auto block = make_policy("blacklist", {"blocked.example"});
  struct Case {
    const records::BrowserPolicy* policy;
    std::string url;
    NavigationVerdict want;
  };
  const Case cases[] = {
      {nullptr, "about:blank", NavigationVerdict::blank_page},
      {&off, "about:blank", NavigationVerdict::blank_page},
      {&allow, "about:blank", NavigationVerdict::blank_page},
      {&block, "about:blank", NavigationVerdict::blank_page},
      {&allow, "about:blank#top", NavigationVerdict::blank_page},
      {&allow, "about:blank?x", NavigationVerdict::blank_page},
      {&allow, "ABOUT:blank", NavigationVerdict::blank_page},
      {&allow, "about:srcdoc", NavigationVerdict::blank_page},
      {&allow, "about:srcdoc#x", NavigationVerdict::blank_page},
      {&allow, "about:srcdoc?x", NavigationVerdict::block},
      {&allow, "about:BLANK", NavigationVerdict::block},
      {&allow, "about:config", NavigationVerdict::block},
      {&allow, "about://blank", NavigationVerdict::block},
      {&block, "about:/blank", NavigationVerdict::block},
      {&allow, "https://www.example.com/", NavigationVerdict::allow},
      {&allow, "https://other.org/", NavigationVerdict::block},
      {&block, "https://other.org/", NavigationVerdict::allow},
      {&block, "https://blocked.example./", NavigationVerdict::block},
      {&block, "file:///etc/passwd", NavigationVerdict::block},
      {&off, "https://www.example.com/", NavigationVerdict::block},
      {nullptr, "https://www.example.com/", NavigationVerdict::block},
  };
  // is_blank_page needs the whole URL to be the about: form; the same text inside a path does not
  // count.
  for (const auto& c : cases) EXPECT_EQ(judge_navigation(c.policy, c.url), c.want) << c.url;
  EXPECT_TRUE(is_blank_page("about:blank"));
  EXPECT_FALSE(is_blank_page("https://example.com/about:blank"));
}

// Surrounding whitespace, including the non-ASCII space in the third row, is trimmed. Only ASCII
// letters are lowercased, and exactly one trailing dot is removed, so "example.com.." keeps one
// and " . " becomes "".
TEST(NormalizeDomainEntry, TrimLowerAndOneDot) {
  EXPECT_EQ(normalize_domain_entry("  WWW.Example.COM.  "), "www.example.com");
  EXPECT_EQ(normalize_domain_entry("example.com.."), "example.com.");
  EXPECT_EQ(normalize_domain_entry("\xE2\x80\x83" "\xC3\x84.de"), "\xC3\x84.de");  // only ASCII letters change
  EXPECT_EQ(normalize_domain_entry(" . "), "");
  EXPECT_EQ(normalize_domain_entry(""), "");
}

}  // namespace
}  // namespace pw::browser
