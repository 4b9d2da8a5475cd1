/*
 * Tests the writer's output: the layout of floats at each boundary, string escapes, compact and
 * indented forms of the same value, round trips of every number kind, reference pieces compared
 * with copied output, and printable_json for log lines.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "base/quoted_literal.h"
#include "base/utf8.h"
#include "json/record.h"

namespace pw::json {
namespace {

// The cases sit on both sides of each layout boundary. 0.00001 (kk -4) is the last plain small
// number and 0.000001 (kk -5) takes exponent form. 1e15 (kk 16) is the last plain large number and
// 1e16 takes exponent form.
TEST(FormatFloat, ShortestRoundTripLayout) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-2.0, "-2.0"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_float(v), text) << text;
}

TEST(Writer, NonFiniteFloatsAreNull) {
  // f64 writes no separator of its own, so two calls give "nullnull".
  Writer w;
  w.f64(std::nan(""));
  w.f64(std::numeric_limits<double>::infinity());
  EXPECT_EQ(w.str(), "nullnull");
}

TEST(Writer, StringEscapes) {
  Writer w;
  // Only the quote, the backslash and bytes below 0x20 are escaped. The slash, 0x7f and multi-byte
  // UTF-8 pass through unchanged.
  w.string(std::string("q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_EQ(w.str(), "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xC3\xA9 \xF0\x9F\x98\x80\"");
}

TEST(Writer, CompactAndIndentedGolden) {
  // The keys are read as b, a, c and come out in key order. The empty "{}" and "[]" stay on one
  // line in the indented form.
  auto v = parse("{\"b\":[1,-2,2.5,{},[]],\"a\":{\"x\":null,\"y\":true},\"c\":\"t\"}");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact(*v), "{\"a\":{\"x\":null,\"y\":true},\"b\":[1,-2,2.5,{},[]],\"c\":\"t\"}");
  EXPECT_EQ(to_indented(*v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": null,\n"
            "    \"y\": true\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"c\": \"t\"\n"
            "}");
}

TEST(Writer, RoundTripsEveryNumberKind) {
  // Covers the largest unsigned, the smallest negative, a float in exponent form, -0.0, a whole
  // float keeping ".0", and 0.1.
  const std::string text = "[0,18446744073709551615,-9223372036854775808,1e16,-0.0,3.0,0.1]";
  auto v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact(*v), text);
}

// Referring to held texts changes no byte of the written form: the pieces join into what copying
// writes. Entries that lie back to back in one text become one piece; a text of another layout
// (", ") or of another read does not join.
TEST(WriterPieces, JoinIntoTheCopiedFormAndMergeNeighbours) {
  // The ", " before {"c":"d"} keeps the third entry out of the merged piece. The second text comes
  // from another read, so it cannot join the first.
  auto first = parse_holding(share_text(R"([{"a":1},{"b":[2]}, {"c":"d"}])"));
  auto second = parse_holding(share_text(R"([{"e":null}])"));
  ASSERT_TRUE(first.ok() && second.ok());
  // The document mixes held values with a plain tree, whose bytes end up in the writer's own
  // stretches.
  const Value doc(Object{{"first", *first}, {"plain", Value(Array{Value(1), Value("t")})}, {"second", *second}});

  Writer copying(Layout::Compact);
  copying.value(doc);
  Writer referring(Layout::Compact);
  referring.refer_to_held_text();
  referring.value(doc);

  const std::vector<std::string_view> pieces = referring.pieces();
  std::string joined;
  for (std::string_view p : pieces) joined += p;
  EXPECT_EQ(joined, copying.str());
  // Pieces two to four show the merge: the first two entries form one piece, then the writer's own
  // comma, then the third entry.
  EXPECT_EQ(pieces, (std::vector<std::string_view>{R"({"first":[)", R"({"a":1},{"b":[2]})", ",", R"({"c":"d"})",
                                                   R"(],"plain":[1,"t"],"second":)", R"([{"e":null}])", "}"}));
  // The pieces refer to the read texts themselves.
  EXPECT_EQ(pieces[5].data(), second->held_text()->data());
}

// With no held text, the whole output is one stretch of str(). The indented layout lays held text
// out again, so it also gives one piece.
TEST(WriterPieces, WithoutHeldTextsOnePieceAndIndentedLayoutCopies) {
  auto held = parse_holding(share_text(R"({"a":[1]})"));
  ASSERT_TRUE(held.ok());
  Writer plain(Layout::Compact);
  plain.refer_to_held_text();
  plain.value(Value(Array{Value(1)}));
  EXPECT_EQ(plain.pieces(), std::vector<std::string_view>{"[1]"});

  Writer indented(Layout::Indented);
  indented.refer_to_held_text();
  indented.value(*held);
  EXPECT_EQ(indented.pieces(), std::vector<std::string_view>{"{\n  \"a\": [\n    1\n  ]\n}"});
}

// Outside texts in a JSON log line: whatever they hold, the line is one line of printable
// characters that reads back as the same JSON; a byte that is no UTF-8 character reads back as U+FFFD.
TEST(PrintableJson, HidesNothingAndReadsBackTheSame) {
  struct Case {
    std::string text;
    std::string written;  // inside the quotes
  };
  // The cases cover an escape sequence byte, C1 controls, line and paragraph separators, invisible
  // format characters and a character above U+FFFF that needs a surrogate pair.
  const Case cases[] = {
      {"plain \"q\" \\ W\xc3\xb6rter \xe6\x97\xa5 \xf0\x9f\x98\x80", "plain \\\"q\\\" \\\\ W\xc3\xb6rter \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"a\nb\x1b[0m", "a\\nb\\u001b[0m"},
      {"\x7f\xc2\x85\xc2\x9b", "\\u007f\\u0085\\u009b"},
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xae\xe2\x80\x8b\xc2\xa0\xef\xbb\xbf", "\\u2028\\u2029\\u202e\\u200b\\u00a0\\ufeff"},
      {"\xf3\xa0\x80\x81", "\\udb40\\udc01"},
  };
  for (const Case& c : cases) {
    const std::string line = printable_json(to_compact(Value(Array{c.text})));
    EXPECT_EQ(line, "[\"" + c.written + "\"]");
    // Every character of the result must decode and be printable.
    for (size_t i = 0; i < line.size();) {
      const auto ch = decode_utf8_at(line, i);
      ASSERT_TRUE(ch && is_printable(ch->code_point)) << line;
      i += ch->length;
    }
    // Reading the line back gives the same value as the original string.
    auto back = parse(line, Input::Bytes);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, Value(Array{c.text}));
  }
  const std::string invalid = printable_json(to_compact(Value(std::string("a\x85\xc0\x80"))));
  EXPECT_EQ(invalid, "\"a\\ufffd\\ufffd\\ufffd\"");
  // Text that is already printable passes through unchanged.
  EXPECT_EQ(printable_json(R"({"k":[1,true,null,"v"]})"), R"({"k":[1,true,null,"v"]})");
}

}  // namespace
}  // namespace pw::json
