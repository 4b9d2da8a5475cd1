/*
 * Checks the generic reader's error texts and positions, number kinds and text decoding by calling
 * parse and comparing the displayed error, or the parsed value, with the expected one. Most syntax
 * cases run under both input kinds and must give the same outcome. Columns count bytes, so a
 * case's expected column is the offset just past the byte that fails, or 0 on an empty line.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/record.h"

namespace pw::json {
namespace {

struct Case {
  std::string input;
  std::string error;  // display text; empty: success
};

// Gives the empty string on success and the placed display text otherwise, so a Case with an empty
// error expects a successful parse.
std::string parse_error(std::string_view input, Input kind) {
  auto r = parse(input, kind);
  return r ? std::string() : r.error();
}

// Syntax errors of the generic reader, the same in both input kinds.
TEST(ReaderSyntax, MessagesAndPositions) {
  // Worked placement: in "{} x" the stray x is the fourth byte, so the error is at column 4. A
  // leading byte-order mark is not skipped: its first byte is already "expected value" at column
  // 1.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{}\n\t\r ", ""},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
      {"007", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"1e-400", ""},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83D\\uDE00\"", ""},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {"{\"a\":\n\n}", "expected value at line 3 column 1"},
  };
  // Each case must give the same text under both input kinds, since none of these inputs decodes
  // an invalid UTF-8 sequence.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.input, Input::Bytes), c.error) << "bytes: " << c.input;
    EXPECT_EQ(parse_error(c.input, Input::Text), c.error) << "text: " << c.input;
  }
}

// Only Bytes input checks decoded texts. In the value, the bad sequence C3 28 is caught at the
// closing quote, the fourth byte; Text input accepts it. In the key "k\xFF" the closing quote of
// the key is the fifth byte.
TEST(ReaderUtf8, BytesInputChecksDecodedTextsOnly) {
  const std::string bad = "\"\xC3\x28\"";
  EXPECT_EQ(parse_error(bad, Input::Bytes), "invalid unicode code point at line 1 column 4");
  EXPECT_EQ(parse_error(bad, Input::Text), "");
  EXPECT_EQ(parse_error("{\"k\xFF\":1}", Input::Bytes), "invalid unicode code point at line 1 column 5");
}

// 127 nested arrays parse; with 128 the last opening bracket, the 128th byte, fails.
TEST(ReaderNesting, AllowanceOf127OpenLevels) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_EQ(parse_error(nested(128), Input::Bytes), "recursion limit exceeded at line 1 column 128");
}

// Integers that fit u64 stay unsigned and negatives down to the i64 minimum stay negative; one
// step past either bound becomes a float. A fraction or exponent makes a float even when the value
// is whole.
TEST(ReaderNumbers, Classification) {
  struct N {
    std::string text;
    Value expected;
  };
  const std::vector<N> cases = {
      {"0", Value(uint64_t{0})},
      {"18446744073709551615", Value(uint64_t{18446744073709551615ull})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-1", Value(int64_t{-1})},
      {"-9223372036854775808", Value(std::numeric_limits<int64_t>::min())},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"1.0", Value(1.0)},
      {"1e2", Value(100.0)},
  };
  for (const N& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    // The kind is checked on its own, so the test does not rely on how Value equality treats
    // numbers of different kinds.
    EXPECT_EQ(v->kind(), c.expected.kind()) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
  }
  // A minus zero is not an integer kind: it is read as a float with its sign bit set.
  auto minus_zero = parse("-0");
  ASSERT_TRUE(minus_zero);
  ASSERT_TRUE(minus_zero->is_float());
  EXPECT_TRUE(std::signbit(minus_zero->as_float()));
}

// The later "b" replaces the earlier one, and the compact form lists keys in byte order:
// {"a":2,"b":3}.
TEST(ReaderGeneric, ObjectKeysSortedLaterValueWins) {
  auto v = parse("{\"b\":1,\"a\":2,\"b\":3}");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact(*v), "{\"a\":2,\"b\":3}");
}

// Texts are scanned several bytes at a time: a quote, escape or control byte must be found at
// every offset, in values and in keys.
TEST(ReaderGeneric, StopBytesFoundAtEveryOffset) {
  // Moving the escape or stop byte through offsets 0 to 19 puts it at each place within the bytes
  // scanned together.
  for (size_t k = 0; k < 20; ++k) {
    const std::string head(k, 'x');
    const std::string tail(k, 'y');
    auto text = parse("\"" + head + "\\n" + tail + "\"");
    ASSERT_TRUE(text) << k << text.error();
    EXPECT_EQ(text->as_string(), head + "\n" + tail);
    auto object = parse("{\"" + head + "\":1,\"" + head + "\\u0041\":2}");
    ASSERT_TRUE(object) << k << object.error();
    EXPECT_EQ(to_compact(*object), "{\"" + head + "\":1,\"" + head + "A\":2}");
    // The control byte follows the quote and k bytes, so it is byte k+2: column 5 for k of 3.
    EXPECT_EQ(parse_error("\"" + head + "\x01" + tail + "\"", Input::Text),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(k + 2));
    // The input has 2k+3 bytes, with no closing quote, so EOF is placed at its end; the two-byte
    // character counts as two columns.
    EXPECT_EQ(parse_error("\"" + head + "\xC3\xA9" + tail, Input::Bytes),
              "EOF while parsing a string at line 1 column " + std::to_string(2 * k + 3));
  }
}

TEST(ReaderGeneric, EscapedTextsDecoded) {
  auto v = parse("\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\"");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace pw::json
