/*
 * Tests the HTTP client's text helpers: form encoding, path-segment encoding, the status text and
 * the success range.
 */
#include "workflow/http_client.h"

#include <gtest/gtest.h>

namespace pw::workflow {
namespace {

TEST(FormUrlencode, KeepsTheSafeSetAndEscapesTheRest) {
  // A space becomes "+", and a non-ASCII letter becomes its UTF-8 bytes escaped.
  EXPECT_EQ(form_urlencode({{"student_name", "Ana María"}}), "student_name=Ana+Mar%C3%ADa");
  // In form encoding "*" is kept but "~" is escaped, while encode_path_segment below keeps "~".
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
  // A code missing from the standard table gets the placeholder text; the server's reason is never
  // used.
  EXPECT_EQ(status_text(425), "425 <unknown status code>");
  EXPECT_EQ(status_text(799), "799 <unknown status code>");
}

TEST(SuccessStatus, IsExactlyTheTwoHundreds) {
  // 199 and 300 mark the two edges of the range.
  EXPECT_FALSE(is_success_status(199));
  EXPECT_TRUE(is_success_status(200));
  EXPECT_TRUE(is_success_status(299));
  EXPECT_FALSE(is_success_status(300));
}

}  // namespace
}  // namespace pw::workflow
