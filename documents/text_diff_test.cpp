#include "documents/text_diff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace pw::documents {
namespace {

struct DiffCase {
  const char* name;
  std::string old_text;
  std::string new_text;
  uint64_t pos;
  std::string del;
  std::string ins;
  // Its name, in listings and failure messages, rather than its bytes.
  friend void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }
};

class DiffTable : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DiffTable, GivesPositionAndMiddles) {
  const DiffCase& c = GetParam();
  auto change = diff_text(c.old_text, c.new_text);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->pos, c.pos);
  EXPECT_EQ(change->del, c.del);
  EXPECT_EQ(change->ins, c.ins);
  EXPECT_EQ(change->cursor_before, 0u);
  EXPECT_EQ(change->cursor_after, 0u);
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: 4 bytes, 2 UTF-16 units, 1 position
const std::string kAcute = "\xCC\x81";          // U+0301 combining acute accent

INSTANTIATE_TEST_SUITE_P(
    Texts, DiffTable,
    ::testing::Values(
        DiffCase{"InsertIntoEmpty", "", "abc", 0, "", "abc"},
        DiffCase{"DeleteAll", "abc", "", 0, "abc", ""},
        DiffCase{"RemovalReportedAtEnd", "aa", "a", 1, "a", ""},
        DiffCase{"PrefixTakenBeforeSuffix", "abc", "abXbc", 2, "", "Xb"},
        DiffCase{"Replace", "hello world", "hello there world", 6, "", "there "},
        DiffCase{"ReplaceMiddle", "cat", "cut", 1, "a", "u"},
        DiffCase{"EmojiCountsOne", kEmoji + "a", kEmoji + "b", 1, "a", "b"},
        DiffCase{"TwoEmojiBefore", kEmoji + kEmoji + "x", kEmoji + kEmoji + "yx", 2, "", "y"},
        DiffCase{"CombiningMarkIsItsOwnScalar", "e" + kAcute, "e", 1, kAcute, ""},
        // The scalars differ only in their last byte: the whole scalar is reported.
        DiffCase{"DifferInLastByteOfScalar", "x\xC3\xA9y", "x\xC3\xA8y", 1, "\xC3\xA9", "\xC3\xA8"},
        // The scalars share only their last byte: the shared byte is no common end.
        DiffCase{"ShareOnlyLastByte", "\xC3\xA9", "\xC2\xA9", 0, "\xC3\xA9", "\xC2\xA9"},
        DiffCase{"EmojiReplacedByEmoji", "a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x81z", 1, "\xF0\x9F\x98\x80",
                 "\xF0\x9F\x98\x81"},
        DiffCase{"AppendAfterMultibyte", "\xC3\xA9", "\xC3\xA9\xC3\xA9", 1, "", "\xC3\xA9"},
        DiffCase{"NewLines", "a\nb\n", "a\n\nb\n", 2, "", "\n"}),
    [](const ::testing::TestParamInfo<DiffCase>& param_info) { return std::string(param_info.param.name); });

TEST(DiffText, EqualTextsGiveNone) {
  EXPECT_FALSE(diff_text("", "").has_value());
  EXPECT_FALSE(diff_text("same " + kEmoji, "same " + kEmoji).has_value());
}

TEST(DiffText, CursorsPassThroughUnchanged) {
  auto change = diff_text_with_cursors("a", "ab", 7, UINT64_MAX);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->cursor_before, 7u);
  EXPECT_EQ(change->cursor_after, UINT64_MAX);
  EXPECT_FALSE(diff_text_with_cursors("a", "a", 1, 2).has_value());
}

// The rule written out over decoded scalar values, step by step, as the reference for the
// byte-level implementation.
std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TextChange reference_diff(const std::u32string& a, const std::u32string& b) {
  const size_t n = a.size(), m = b.size();
  size_t p = 0;
  while (p < n && p < m && a[p] == b[p]) ++p;
  size_t s = 0;
  if (p != n) {
    for (size_t j = 0;;) {
      if (j == m - p) {
        s = m - p;
        break;
      }
      if (a[n - 1 - j] != b[m - 1 - j]) {
        s = j;
        break;
      }
      if (++j == n - p) {
        s = n - p;
        break;
      }
    }
  }
  return TextChange{p, encode_utf8(a.substr(p, n - s - p)), encode_utf8(b.substr(p, m - s - p)), 0, 0};
}

// Short texts over an alphabet whose scalars share lead or trailing bytes, so that byte-level
// prefixes and suffixes often stop inside a scalar.
TEST(DiffText, AgreesWithTheScalarRuleOnMixedWidthTexts) {
  const char32_t alphabet[] = {U'a', U'b', 0xE9, 0xE8, 0x20AC, 0x20AD, 0x1F600, 0x1F601, 0x301, 0xA9};
  std::mt19937 rng(7);  // 32-bit results, so the casts below lose nothing
  auto pick = [&] { return alphabet[rng() % std::size(alphabet)]; };
  for (int iter = 0; iter < 20000; ++iter) {
    std::u32string a, b;
    for (auto i = static_cast<unsigned>(rng() % 6); i > 0; --i) a += pick();
    if (rng() % 2) {
      b = a;  // a small edit of a, the common case
      for (auto i = static_cast<unsigned>(rng() % 3); i > 0; --i) b.insert(rng() % (b.size() + 1), 1, pick());
      if (!b.empty() && rng() % 2) b.erase(rng() % b.size(), 1);
    } else {
      for (auto i = static_cast<unsigned>(rng() % 6); i > 0; --i) b += pick();
    }
    const std::string old_text = encode_utf8(a), new_text = encode_utf8(b);
    auto got = diff_text(old_text, new_text);
    if (a == b) {
      ASSERT_FALSE(got.has_value()) << old_text;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(*got, reference_diff(a, b)) << old_text << " -> " << new_text;
  }
}

}  // namespace
}  // namespace pw::documents
