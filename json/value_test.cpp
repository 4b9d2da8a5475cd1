#include "json/value.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "json/record.h"

namespace pw::json {
namespace {

// Reading while holding compact text must not change any outcome: the same errors at the same
// places, the same values, the same written forms.
TEST(HeldText, SameOutcomeAsBuildingTheTree) {
  const std::vector<std::string> inputs = {
      "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"x\"}}",
      "[{\"absolute_wall_ms\":1714550400000,\"del\":\"\",\"ins\":\"a\",\"pos\":7,\"t\":250}]",
      "{\"b\":1,\"a\":2,\"b\":3}",       // unsorted, repeated: the later value wins
      "{\"a\":1,\"a\":2}",               // repeated in order
      "{ \"a\": 1 }",                    // white space
      "[1.5,-0,1e2,-9223372036854775808,-9223372036854775809,18446744073709551615,18446744073709551616]",
      "[\"a\\u0041\",\"\\/\"]",          // escapes written back differently
      "{\"k\\\"\":1}",                   // escaped key
      "[-1,0,10,-10]",
      "[[],{},[{}]]",
      "[1,]",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\" 1}",
      "[01]",
      "[-]",
      "[1e400]",
      "[\"\\uDC00\"]",
      "[\"a\tb\"]",
      "{\"k\xFF\":1}",
      "[\"\xC3\x28\"]",
      "[tru]",
      "[nul",
      "{\"a\":[1,2,3]",
      "{\"a\":{\"b\":1}} x",
  };
  for (const std::string& in : inputs) {
    for (Input kind : {Input::Bytes, Input::Text}) {
      auto tree = parse(in, kind);
      auto held = parse_holding(share_text(in), kind);
      ASSERT_EQ(static_cast<bool>(tree), static_cast<bool>(held)) << in;
      if (!tree) {
        EXPECT_EQ(held.error(), tree.error()) << in;
        continue;
      }
      EXPECT_EQ(held->kind(), tree->kind()) << in;
      EXPECT_EQ(*held, *tree) << in;
      EXPECT_EQ(to_compact(*held), to_compact(*tree)) << in;
      EXPECT_EQ(to_indented(*held), to_indented(*tree)) << in;
    }
  }
}

// Read holding the input, an object or array already in written form is held where it lies; any
// other is held as its written form in the read's own text. Empty ones are not held.
TEST(HeldText, HeldWhereItLiesOrAsItsWrittenForm) {
  struct Case {
    std::string input;
    std::optional<std::string> held;  // none: not held
    bool in_input;
  };
  const std::vector<Case> cases = {
      {"{\"a\":1,\"b\":[true,null],\"c\":\"x\"}", "{\"a\":1,\"b\":[true,null],\"c\":\"x\"}", true},
      {"[-1,0,18446744073709551615]", "[-1,0,18446744073709551615]", true},
      {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}", false},
      {"{\"a\":1,\"a\":1}", "{\"a\":1}", false},
      {"[1, 2]", "[1,2]", false},
      {"[1.0]", "[1.0]", false},
      {"[-0]", "[-0.0]", false},
      {"[18446744073709551616]", "[1.8446744073709552e19]", false},
      {"[\"\\n\\\"\\u001f\"]", "[\"\\n\\\"\\u001f\"]", true},  // escapes as the writer writes them
      {"[\"\\u000a\"]", "[\"\\n\"]", false},
      {"[\"\\u0041\"]", "[\"A\"]", false},
      {"[\"\\/\"]", "[\"/\"]", false},
      {"[\"\\u001F\"]", "[\"\\u001f\"]", false},
      {"{\"\\n\":1}", "{\"\\n\":1}", false},  // a key with an escape is put in order by its text
      {"[ ]", std::nullopt, false},
      {"[]", std::nullopt, false},
      {"{}", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const SharedText input = share_text(c.input);
    auto v = parse_holding(input);
    ASSERT_TRUE(v) << c.input << v.error();
    ASSERT_EQ(v->held_text().has_value(), c.held.has_value()) << c.input;
    if (!c.held) continue;
    EXPECT_EQ(*v->held_text(), *c.held) << c.input;
    EXPECT_EQ(v->held_source()->data() == input->data(), c.in_input) << c.input;
  }
}

// A container whose first nested container lies in the input in written form keeps its nested
// containers there (a tree of spans of the input); one whose first does not is written whole.
TEST(HeldText, NestedContainersLeftInTheInputWhenTheFirstIsInWrittenForm) {
  const SharedText spans = share_text("[{\"a\":1}, {\"b\":2}, {\"d\":1,\"c\":2}]");
  auto kept = parse_holding(spans);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->held_text());
  const Array& elements = kept->as_array();
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].held_source()->data(), spans->data());
  EXPECT_EQ(*elements[1].held_text(), "{\"b\":2}");
  EXPECT_EQ(*elements[2].held_text(), "{\"c\":2,\"d\":1}");
  EXPECT_NE(elements[2].held_source()->data(), spans->data());

  const SharedText reordered = share_text("[{\"t\":1,\"pos\":2},{\"a\":1},{\"t\":3,\"pos\":4}]");
  auto whole = parse_holding(reordered);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole->held_text(), "[{\"pos\":2,\"t\":1},{\"a\":1},{\"pos\":4,\"t\":3}]");
}

// Looking inside reads one level: nested objects and arrays stay held, in the same text.
TEST(HeldText, LookingInsideReadsOneLevel) {
  auto parsed = parse("{\"b\": [1, {\"y\":2, \"x\":1}], \"a\": {\"k\": \"v\"}, \"c\": 3}");
  ASSERT_TRUE(parsed);
  const Value& v = *parsed;
  ASSERT_TRUE(v.held_text());
  const Object& level = v.as_object();
  ASSERT_EQ(level.size(), 3u);
  EXPECT_EQ(*level.at("a").held_text(), "{\"k\":\"v\"}");
  EXPECT_EQ(level.at("a").held_source()->data(), v.held_source()->data());
  EXPECT_EQ(*level.at("b").held_text(), "[1,{\"x\":1,\"y\":2}]");
  EXPECT_EQ(level.at("c").as_unsigned(), 3u);
  EXPECT_EQ(level.at("b").as_array()[1].find("y")->as_unsigned(), 2u);
}

TEST(HeldText, NestingAllowanceAsForTheTree) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_holding(share_text(nested(127))));
  EXPECT_EQ(parse_holding(share_text(nested(128))).error(), "recursion limit exceeded at line 1 column 128");
}

TEST(HeldText, OutlivesTheCallerAndChangesLikeATree) {
  Value v;
  {
    auto parsed = parse_holding(share_text("[{\"a\":1,\"b\":\"x\"},{\"c\":[2]}]"));
    ASSERT_TRUE(parsed);
    v = std::move(*parsed);
  }
  ASSERT_TRUE(v.held_text());
  Value copy = v;
  EXPECT_EQ(copy.as_array().size(), 2u);  // changeable access turns the copy into a tree
  EXPECT_FALSE(copy.held_text());
  copy.as_array()[0].as_object()["a"] = Value(5);
  copy.as_array().push_back(Value("y"));
  EXPECT_EQ(to_compact(copy), "[{\"a\":5,\"b\":\"x\"},{\"c\":[2]},\"y\"]");
  // The original is untouched and still written from its text.
  ASSERT_TRUE(v.held_text());
  const Value& read_only = v;
  EXPECT_EQ(read_only.as_array()[1].find("c")->as_array()[0].as_unsigned(), 2u);
  EXPECT_EQ(to_compact(v), "[{\"a\":1,\"b\":\"x\"},{\"c\":[2]}]");
  EXPECT_NE(v, copy);
}

TEST(HeldText, TreeBuiltOnceForReadersOnSeveralThreads) {
  auto parsed = parse_holding(share_text("{\"a\":[1,2,3],\"b\":{\"c\":\"d\"}}"));
  ASSERT_TRUE(parsed);
  const Value& v = *parsed;
  std::vector<const Object*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &v.as_object(); });
  for (auto& t : threads) t.join();
  for (const Object* o : seen) EXPECT_EQ(o, seen[0]);
  EXPECT_EQ(v.find("b")->find("c")->as_string(), "d");
}

}  // namespace
}  // namespace pw::json
