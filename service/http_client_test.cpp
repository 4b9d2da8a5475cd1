#include "service/http_client.h"

#include <gtest/gtest.h>

namespace pw::service {
namespace {

TEST(FormUrlencode, KeepsTheSafeSetAndEscapesTheRest) {
  EXPECT_EQ(form_urlencode({{"student_name", "Ana María"}}), "student_name=Ana+Mar%C3%ADa");
  EXPECT_EQ(form_urlencode({{"a", "*-._~!'()"}, {"b", "x=y&z+/"}}), "a=*-._%7E%21%27%28%29&b=x%3Dy%26z%2B%2F");
  EXPECT_EQ(form_urlencode({}), "");
}

TEST(EncodePathSegment, CannotAddSegmentsOrStartAQuery) {
  const std::pair<std::string, std::string> cases[] = {
      {"a1", "a1"},       {"a/b", "a%2Fb"},    {"?#%", "%3F%23%25"},     {"a b", "a%20b"},
      {"..", "%2E%2E"},   {".", "%2E"},        {"a..b", "a..b"},         {"é", "%C3%A9"},
      {"x~y_z-.", "x~y_z-."}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

TEST(StatusText, UsesTheStandardReasonNotTheServers) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(203), "203 Non Authoritative Information");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(425), "425 <unknown status code>");
  EXPECT_EQ(status_text(799), "799 <unknown status code>");
}

TEST(SuccessStatus, IsExactlyTheTwoHundreds) {
  EXPECT_FALSE(is_success_status(199));
  EXPECT_TRUE(is_success_status(200));
  EXPECT_TRUE(is_success_status(299));
  EXPECT_FALSE(is_success_status(300));
}

}  // namespace
}  // namespace pw::service

namespace pw::service {
namespace {

TEST(RequestUrl, NeedsAnExplicitWebSchemeAndNoCredentialsOrControlCharacters) {
  struct Case {
    const char* url;
    bool valid;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api", true},
      {"https://service.example/api?x=@", true},
      {"HTTP://127.0.0.1/a@b", true},
      {"http://127.0.0.1:8080#@x", true},
      {"127.0.0.1:8080/api", false},
      {"localhost:8080", false},
      {"//127.0.0.1/api", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"http://", false},
      {"http:///path", false},
      {"http://ada:secret@127.0.0.1/", false},
      {"http://ada@127.0.0.1/", false},
      {"http://:pw@127.0.0.1/", false},
      {"http://127.0.0.1\\@evil.example/", false},
      {"http://127.0.0.1/a\nb", false},
      {"http://127.0.0.1/\r\nX: y", false},
      {"http://127.0.0.1/\t", false},
      {"http://127.0.0.1/\x7f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_request_url(c.url), c.valid) << c.url;
}

TEST(RequestUrl, AnInvalidAddressFailsBeforeAnyConnectionAndStaysOneLine) {
  auto r = send_http(HttpRequest{"GET", "http://127.0.0.1:9/a\r\nb", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "network error: error sending request for url (http://127.0.0.1:9/a%0D%0Ab)");
  auto creds = send_http(HttpRequest{"GET", "http://u:p@127.0.0.1:9/", std::nullopt});
  ASSERT_FALSE(creds);
  EXPECT_EQ(creds.error(), "network error: error sending request for url (http://***@127.0.0.1:9/)");
}

TEST(RequestUrl, ErrorsNeverShowAPassword) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"https://ada:secret@127.0.0.1:9/a", "https://***@127.0.0.1:9/a"},
      {"http://a:b@c:d@127.0.0.1:9", "http://***@127.0.0.1:9"},
      {"http://ada:se\ncret@127.0.0.1:9/", "http://***@127.0.0.1:9/"},
      // An "@" past the host is no credential.
      {"http://127.0.0.1:9/a@b\n", "http://127.0.0.1:9/a@b%0A"},
      {"http://127.0.0.1:9?q=u:p@x\n", "http://127.0.0.1:9?q=u:p@x%0A"},
      {"u:p@127.0.0.1:9", "***@127.0.0.1:9"},
  };
  for (const Case& c : cases) {
    auto r = send_http(HttpRequest{"GET", c.url, std::nullopt});
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), std::string("network error: error sending request for url (") + c.shown + ")") << c.url;
  }
}

}  // namespace
}  // namespace pw::service
