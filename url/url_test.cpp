/*
 * Checks parse and parse_host against fixed cases: the exact error text for each kind of failure,
 * how opaque and unparsable bases are handled, the parts of a parsed address by host kind, and how
 * international names and invalid UTF-8 come out. outcome folds success and failure into one
 * string, so each case is a single comparison.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace pw::url {
namespace {

// Answers the href on success, or "error: " and the error text, so one expected string covers
// either outcome.
std::string outcome(std::string_view input) {
  auto r = parse(input);
  return r.ok() ? r->href() : "error: " + r.error();
}

TEST(UrlErrors, EachFailureHasItsText) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  // Several failure kinds are reached in more than one way, such as an empty host given directly,
  // after a username, or before a port.
  const Case cases[] = {
      {"https://", "error: empty host"},
      {"http://user@/", "error: empty host"},
      {"http://:80/", "error: empty host"},
      {"http://a.b:65536/", "error: invalid port number"},
      {"http://a.b:8x/", "error: invalid port number"},
      {"http://1.2.3.256/", "error: invalid IPv4 address"},
      {"http://0x100000000/", "error: invalid IPv4 address"},
      {"http://1.2.3.4.5/", "error: invalid IPv4 address"},
      {"http://[::1/", "error: invalid IPv6 address"},
      {"http://[1::2::3]/", "error: invalid IPv6 address"},
      {"http://a b/", "error: invalid domain character"},
      {"http://a%25b/", "error: invalid domain character"},
      {"foo://a<b/", "error: invalid domain character"},
      {"http://%ff/", "error: invalid international domain name"},
      {"http://xn--a/", "error: invalid international domain name"},
      {"example.com", "error: relative URL without a base"},
      {"", "error: relative URL without a base"},
  };
  // The input is streamed into the failure message so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.want) << c.input;
}

// Against a base with an opaque path, "x" fails with kRelativeWithOpaqueBase, while "#top" keeps
// the base whole and only sets the fragment.
TEST(UrlErrors, OpaqueBaseAcceptsOnlyAFragment) {
  auto r = parse("x", std::string_view("mailto:a@b"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "relative URL with a cannot-be-a-base base");
  auto f = parse("#top", std::string_view("about:blank"));
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->href(), "about:blank#top");
}

// The error is the base's own, not one about resolving "x".
TEST(UrlErrors, BadBaseGivesItsOwnError) {
  auto r = parse("x", std::string_view("http://a b/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid domain character");
}

TEST(UrlParts, HostKindsAndPort) {
  // Scheme and hex digits come out lower case and the address is written in its compressed form;
  // 8080 stays because it is not http's default port.
  auto v6 = parse("HTTP://[0:0:0:0:0:FFFF:7F00:1]:8080/p?q#f");
  ASSERT_TRUE(v6.ok()) << v6.error();
  EXPECT_EQ(v6->scheme, "http");
  EXPECT_EQ(v6->hostname(), "[::ffff:7f00:1]");
  EXPECT_EQ(v6->port, 8080);
  EXPECT_EQ(v6->pathname(), "/p");
  EXPECT_EQ(v6->query, "q");
  EXPECT_EQ(v6->fragment, "f");

  auto v4 = parse("http://0x7f.1:80/");
  ASSERT_TRUE(v4.ok()) << v4.error();
  EXPECT_EQ(v4->hostname(), "127.0.0.1");
  EXPECT_FALSE(v4->port.has_value());

  // With an opaque path, pathname is the bare segment with no leading "/".
  auto blank = parse("about:blank");
  ASSERT_TRUE(blank.ok());
  EXPECT_FALSE(blank->host.has_value());
  EXPECT_TRUE(blank->has_opaque_path);
  EXPECT_EQ(blank->pathname(), "blank");
}

TEST(UrlParts, EmbeddedNulInAnInternationalNameIsRefused) {
  // The NUL must not cut the name short on its way through the IDNA library.
  EXPECT_EQ(outcome(std::string_view("http://\xC3\xA4%00x/")), "error: invalid domain character");
}

// U+317E9 came with Unicode 15.0, after libidn2's tables: the name is written in its "xn--" form,
// and that form parses again to itself.
TEST(UrlParts, ANameWithANewerCharacterParsesInItsWrittenForm) {
  EXPECT_EQ(outcome(std::string_view("https://a\xF0\xB1\x9F\xA9/")), "https://xn--a-i144a/");
  EXPECT_EQ(outcome(std::string_view("https://xn--a-i144a/")), "https://xn--a-i144a/");
  EXPECT_EQ(outcome(std::string_view("https://XN--VN9N/")), "https://xn--vn9n/");
}

TEST(UrlParts, InvalidUtf8InputIsReplaced) {
  // The invalid byte becomes U+FFFD, which the path then percent-encodes as its three UTF-8 bytes.
  EXPECT_EQ(outcome(std::string_view("http://a.b/\xFF")), "http://a.b/%EF%BF%BD");
}

TEST(UrlHost, ParseHostDirectly) {
  EXPECT_EQ(*parse_host("EXAMPLE.com", false), "example.com");
  EXPECT_EQ(*parse_host("B\xC3\xBC" "cher.de", false), "xn--bcher-kva.de");
  // An opaque host keeps its case and its percent escapes.
  EXPECT_EQ(*parse_host("Ex%41mple", true), "Ex%41mple");
  EXPECT_EQ(*parse_host("[::]", false), "[::]");
  // A leading zero makes the single part octal, and one part fills all four bytes.
  EXPECT_EQ(*parse_host("017700000001", false), "127.0.0.1");
}

}  // namespace
}  // namespace pw::url
