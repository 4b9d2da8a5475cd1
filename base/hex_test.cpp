#include "base/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace pw {
namespace {

TEST(Hex, EncodesLowerCaseHighNibbleFirst) {
  EXPECT_EQ(hex_encode(std::string_view("\x00\x0f\xf0\xAB\xff", 5)), "000ff0abff");
  const std::array<uint8_t, 3> bytes{0x01, 0x23, 0xef};
  EXPECT_EQ(hex_encode(bytes), "0123ef");
  std::string out = "x=";
  hex_append(out, "\x7f");
  EXPECT_EQ(out, "x=7f");
  EXPECT_EQ(hex_encode(std::string_view()), "");
}

TEST(Hex, DigitsAndValues) {
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(hex_value(hex_digit(v)), static_cast<int>(v));
    EXPECT_EQ(hex_value(hex_digit_upper(v)), static_cast<int>(v));
  }
  EXPECT_EQ(hex_digit(0x1a), 'a');
  EXPECT_EQ(hex_digit_upper(0xc), 'C');
  for (char c : std::string("gG/:@`\0 \xff", 9)) EXPECT_EQ(hex_value(c), -1) << int(c);
}

struct DecodeCase {
  std::string text;
  std::string error;  // empty: decodes to `bytes`
  std::string bytes;
};

TEST(Hex, DecodesBothCasesOrNamesTheFirstFault) {
  const DecodeCase cases[] = {
      {"", "", ""},
      {"00ABff", "", std::string("\x00\xab\xff", 3)},
      {"abc", "Odd number of digits", ""},
      {"zzz", "Odd number of digits", ""},  // length is checked first
      {"0x", "Invalid character 'x' at position 1", ""},
      {"x0y0", "Invalid character 'x' at position 0", ""},
      {"'0", "Invalid character '\\'' at position 0", ""},
      {"0\n", "Invalid character '\\n' at position 1", ""},
      {"\x01" "0", "Invalid character '\\u{1}' at position 0", ""},
      {"0\xc3", "Invalid character '\xc3\x83' at position 1", ""},
      // A byte is the character of its value: U+00A0 is a space other than the ASCII one, U+00AD a
      // format character, both non-printable.
      {"0\xa0", "Invalid character '\\u{a0}' at position 1", ""},
      {"\xad" "0", "Invalid character '\\u{ad}' at position 0", ""},
      {"\"0", "Invalid character '\"' at position 0", ""},
  };
  for (const auto& c : cases) {
    auto got = hex_decode(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, c.bytes);
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(Hex, ExactDecodeWantsTheWholeLength) {
  std::array<uint8_t, 2> out{9, 9};
  EXPECT_EQ(hex_decode_exact("abc", out).error(), "Odd number of digits");
  // A bad digit is named before a wrong length, as hex_decode would name it.
  EXPECT_EQ(hex_decode_exact("00g0aa", out).error(), "Invalid character 'g' at position 2");
  EXPECT_EQ(hex_decode_exact("00", out).error(), "Expected 4 hex digits, found 2");
  EXPECT_EQ(hex_decode_exact("000000", out, "Key has wrong length").error(), "Key has wrong length");
  EXPECT_EQ(out, (std::array<uint8_t, 2>{9, 9}));  // untouched by every failure
  ASSERT_TRUE(hex_decode_exact("A0b1", out).ok());
  EXPECT_EQ(out, (std::array<uint8_t, 2>{0xa0, 0xb1}));
}

}  // namespace
}  // namespace pw
