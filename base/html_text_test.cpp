/*
 * Checks that html_text turns the five markup characters into references, escapes an existing
 * reference again, and leaves every other byte, including UTF-8, 0xFF and NUL, as it is.
 */
#include "base/html_text.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(HtmlText, MarkupCharactersBecomeReferencesAndTheRestStays) {
  struct Case {
    // Views, not strings: the NUL case passes an explicit length, since a bare literal would end
    // at the NUL.
    std::string_view text, written;
  } cases[] = {
      {"", ""},
      {"plain text é \xff", "plain text é \xff"},
      {"a & b", "a &amp; b"},
      {"<script>", "&lt;script&gt;"},
      {R"(" onload="x)", "&quot; onload=&quot;x"},
      {"it's", "it&#39;s"},
      {"&amp;", "&amp;amp;"},
      {std::string_view("\0<", 2), std::string_view("\0&lt;", 5)},
  };
  for (const Case& c : cases) EXPECT_EQ(html_text(c.text), c.written) << c.text;
}

}  // namespace
}  // namespace pw
