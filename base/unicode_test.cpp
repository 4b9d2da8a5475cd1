#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace pw {
namespace {

TEST(TrimUnicodeWhiteSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Ana  María \t\n", "Ana  María"},
      {"\u3000\u00a0Ana\u2003", "Ana"},
      {"\u0085\u1680\u202f\u205fAna\u2028\u2029", "Ana"},
      {" \u2028 ", ""},
      {"\u200bAna", "\u200bAna"},  // zero width space is not white space
      {"Ana\u00ad", "Ana\u00ad"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_white_space(in), out) << in;
}

TEST(TrimUnicodeWhiteSpace, KeepsInvalidBytes) {
  EXPECT_EQ(trim_unicode_white_space("\xFF "), "\xFF");
  EXPECT_EQ(trim_unicode_white_space(" \xC2"), "\xC2");
  // A broken sequence is kept whole; the line end after it is a character of its own.
  EXPECT_EQ(trim_unicode_white_space(" \xE2\x80\x0A "), "\xE2\x80");
}

}  // namespace
}  // namespace pw
