#include "documents/text_diff.h"

#include <gtest/gtest.h>

namespace pw::documents {
namespace {

struct DiffCase {
  const char* name;
  std::string old_text;
  std::string new_text;
  uint64_t pos;
  std::string del;
  std::string ins;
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
    [](const ::testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace pw::documents
