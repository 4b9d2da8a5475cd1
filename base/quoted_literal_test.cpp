#include "base/quoted_literal.h"

#include <gtest/gtest.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"

namespace pw {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// One character per row, through both literals: the text literal (double quotes) and the character
// literal (single quotes). `as_text` and `as_char` are what stands between the quotes, empty where
// the character is written as it is.
struct CharCase {
  char32_t c;
  std::string_view category;
  std::string_view as_text;
  std::string_view as_char;
};

TEST(QuotedLiteral, EscapesTheNonPrintableCategoriesAndKeepsTheRest) {
  constexpr std::string_view same;
  const CharCase cases[] = {
      // The short forms; each literal escapes its own quote only.
      {U'\\', "Po", "\\\\", "\\\\"},
      {U'"', "Po", "\\\"", "\""},
      {U'\'', "Po", "'", "\\'"},
      {U'\0', "Cc", "\\0", "\\0"},
      {U'\t', "Cc", "\\t", "\\t"},
      {U'\n', "Cc", "\\n", "\\n"},
      {U'\r', "Cc", "\\r", "\\r"},
      // Cc without a short form, C0, DEL and C1.
      {0x01, "Cc", "\\u{1}", "\\u{1}"},
      {0x0B, "Cc", "\\u{b}", "\\u{b}"},
      {0x1B, "Cc", "\\u{1b}", "\\u{1b}"},
      {0x7F, "Cc", "\\u{7f}", "\\u{7f}"},
      {0x85, "Cc", "\\u{85}", "\\u{85}"},
      {0x9F, "Cc", "\\u{9f}", "\\u{9f}"},
      // Cf: soft hyphen, an Arabic number sign, zero-width space and joiner, bidi controls, the
      // byte-order mark, a tag character.
      {0xAD, "Cf", "\\u{ad}", "\\u{ad}"},
      {0x600, "Cf", "\\u{600}", "\\u{600}"},
      {0x200B, "Cf", "\\u{200b}", "\\u{200b}"},
      {0x200D, "Cf", "\\u{200d}", "\\u{200d}"},
      {0x202E, "Cf", "\\u{202e}", "\\u{202e}"},
      {0x2066, "Cf", "\\u{2066}", "\\u{2066}"},
      {0xFEFF, "Cf", "\\u{feff}", "\\u{feff}"},
      {0xE0001, "Cf", "\\u{e0001}", "\\u{e0001}"},
      // Co: private use in the BMP and in both private planes.
      {0xE000, "Co", "\\u{e000}", "\\u{e000}"},
      {0xF0000, "Co", "\\u{f0000}", "\\u{f0000}"},
      {0x10FFFD, "Co", "\\u{10fffd}", "\\u{10fffd}"},
      // Cn: unassigned and noncharacters.
      {0x378, "Cn", "\\u{378}", "\\u{378}"},
      {0xFDD0, "Cn", "\\u{fdd0}", "\\u{fdd0}"},
      {0xFFFF, "Cn", "\\u{ffff}", "\\u{ffff}"},
      {0x10FFFF, "Cn", "\\u{10ffff}", "\\u{10ffff}"},
      // Zl, Zp, and every Zs but the ASCII space.
      {0x2028, "Zl", "\\u{2028}", "\\u{2028}"},
      {0x2029, "Zp", "\\u{2029}", "\\u{2029}"},
      {U' ', "Zs", same, same},
      {0xA0, "Zs", "\\u{a0}", "\\u{a0}"},
      {0x1680, "Zs", "\\u{1680}", "\\u{1680}"},
      {0x2003, "Zs", "\\u{2003}", "\\u{2003}"},
      {0x202F, "Zs", "\\u{202f}", "\\u{202f}"},
      {0x3000, "Zs", "\\u{3000}", "\\u{3000}"},
      // Printable: letters, marks (combining ones too, even with nothing before them), numbers,
      // punctuation, symbols.
      {U'a', "Ll", same, same},
      {0xE9, "Ll", same, same},
      {0x65E5, "Lo", same, same},
      {0x301, "Mn", same, same},
      {0x903, "Mc", same, same},
      {0x20DD, "Me", same, same},
      {0x661, "Nd", same, same},
      {0x2013, "Pd", same, same},
      {0x20AC, "Sc", same, same},
      {0x1F600, "So", same, same},
      {U'~', "Sm", same, same},
  };
  for (const CharCase& k : cases) {
    const std::string raw = utf8(k.c);
    const std::string as_text = k.as_text.empty() ? raw : std::string(k.as_text);
    const std::string as_char = k.as_char.empty() ? raw : std::string(k.as_char);
    const bool printable = !k.category.starts_with('C') && k.category != "Zl" && k.category != "Zp" &&
                           (k.category != "Zs" || k.c == U' ');
    const auto name = std::string(k.category) + " U+" + [&] {
      char buf[12];
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(k.c));
      return std::string(buf);
    }();
    EXPECT_EQ(quoted_text_literal(raw), "\"" + as_text + "\"") << name;
    EXPECT_EQ(quoted_char_literal(k.c), "'" + as_char + "'") << name;
    EXPECT_EQ(is_printable(k.c), printable) << name;
  }
}

// A surrogate has no UTF-8 form; as a character it is Cs.
TEST(QuotedLiteral, WritesASurrogateCharacterAsItsCodePoint) {
  EXPECT_EQ(quoted_char_literal(0xD800), "'\\u{d800}'");
  EXPECT_EQ(quoted_char_literal(0xDFFF), "'\\u{dfff}'");
}

// Bytes that are no UTF-8 character are copied as they came; the characters around them follow the
// rule.
TEST(QuotedLiteral, CopiesBytesThatAreNoUtf8) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xff", "\"\xff\""},
      {"a\xc2", "\"a\xc2\""},
      {"\xe2\x80\n", "\"\xe2\x80\\n\""},
      {"\xc0\x80", "\"\xc0\x80\""},
      {"\xed\xa0\x80", "\"\xed\xa0\x80\""},
      {"\x85\xc2\x85", "\"\x85\\u{85}\""},
      {"x\0y"sv, "\"x\\0y\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(quoted_text_literal(text), want);
}

TEST(QuotedLiteral, WritesAMixedTextInOrder) {
  EXPECT_EQ(quoted_text_literal("Caf\xc3\xa9 \"x\"\t\xe2\x80\x8b\xf0\x9f\x98\x80\\"),
            "\"Caf\xc3\xa9 \\\"x\\\"\\t\\u{200b}\xf0\x9f\x98\x80\\\\\"");
  EXPECT_EQ(quoted_text_literal(""), "\"\"");
}

// Every code point against the categories named as an ICU set, a second statement of the rule that
// shares nothing with the switch over the category.
TEST(QuotedLiteral, IsPrintableAgreesWithTheCategorySetOnEveryCodePoint) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeSet unprintable(
      icu::UnicodeString::fromUTF8("[[:Cc:][:Cf:][:Cs:][:Co:][:Cn:][:Zl:][:Zp:][:Zs:]-[\\u0020]]"), status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  size_t differ = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_printable(c) == bool(unprintable.contains(static_cast<UChar32>(c))) && differ++ < 5)
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << " printable " << is_printable(c);
  }
  EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace pw
