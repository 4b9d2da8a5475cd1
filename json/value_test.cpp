#include "json/value.h"

#include <gtest/gtest.h>

#include <memory>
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

TEST(HeldText, OnlyTheWrittenFormIsHeld) {
  struct Case {
    std::string input;
    bool held;
  };
  const std::vector<Case> cases = {
      {"{\"a\":1,\"b\":[true,null],\"c\":\"x\"}", true},
      {"[-1,0,18446744073709551615]", true},
      {"{\"b\":1,\"a\":2}", false},
      {"{\"a\":1,\"a\":1}", false},
      {"[1, 2]", false},
      {"[1.0]", false},
      {"[-0]", false},
      {"[18446744073709551616]", false},
      {"[\"\\n\"]", false},
      {"[]", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    auto v = parse_holding(share_text(c.input));
    ASSERT_TRUE(v) << c.input << v.error();
    EXPECT_EQ(v->held_text().has_value(), c.held) << c.input;
    if (c.held) {
      EXPECT_EQ(*v->held_text(), c.input);
    }
  }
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
