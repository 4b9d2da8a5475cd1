// Generic values held in their compact written form against the trees they replace: over the value
// fuzzer's seed corpus and over generated inputs in many layouts, both reads (into the read's own
// text, and holding the input) must give the tree reader's outcome: the same error at the same
// place, an equal value, the same bytes written in both layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/utf8.h"
#include "json/record.h"

namespace pw::json {
namespace {

std::string written(const Value& v, Layout layout) {
  Writer w(layout);
  w.value(v);
  return w.take();
}

// Non-empty objects and arrays come out held; the tree reader's only come out as trees.
bool held_throughout(const Value& v) {
  if (v.is_array()) {
    if (v.as_array().empty()) return true;
    if (!v.held_text()) return false;
  } else if (v.is_object()) {
    if (v.as_object().empty()) return true;
    if (!v.held_text()) return false;
  }
  return true;
}

// Compares both held reads of one input with the tree read; returns whether it read.
bool same_outcome(const std::string& input, Input kind) {
  SCOPED_TRACE(::testing::Message() << (kind == Input::Bytes ? "bytes" : "text") << " input: " << input);
  const auto tree = parse_as_tree(input, kind);
  const auto own = parse(input, kind);
  const auto holding = parse_holding(share_text(input), kind);
  EXPECT_EQ(own.ok(), tree.ok());
  EXPECT_EQ(holding.ok(), tree.ok());
  if (!tree.ok()) {
    if (!own.ok()) {
      EXPECT_EQ(own.error(), tree.error());
    }
    if (!holding.ok()) {
      EXPECT_EQ(holding.error(), tree.error());
    }
    return false;
  }
  if (!own.ok() || !holding.ok()) return false;
  EXPECT_TRUE(held_throughout(*own));
  for (const Value* held : {&*own, &*holding}) {
    EXPECT_EQ(held->kind(), tree->kind());
    EXPECT_EQ(*held, *tree);
    EXPECT_EQ(written(*held, Layout::Compact), written(*tree, Layout::Compact));
    EXPECT_EQ(written(*held, Layout::Indented), written(*tree, Layout::Indented));
  }
  return true;
}

void check_input(const std::string& input) {
  same_outcome(input, Input::Bytes);
  if (is_valid_utf8(input)) same_outcome(input, Input::Text);
}

TEST(CompactValue, SameOutcomeAsTheTreeOverTheFuzzCorpus) {
  const char* root = std::getenv("PW_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "PW_SOURCE_DIR is not set";
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root) / "fuzz/corpus/value_fuzz")) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    check_input(bytes.str());
    ++seen;
  }
  EXPECT_GT(seen, 0u);
}

// Random values written in random layouts: white space anywhere it may stand, keys in any order
// and repeated, texts with every kind of escape, numbers of every class and notation.
class ValueTexts {
 public:
  explicit ValueTexts(uint32_t seed) : random_(seed) {}

  std::string value(int depth) {
    switch (pick(depth > 0 ? 8 : 6)) {
      case 0: return pick_of({"null", "true", "false"});
      case 1:
      case 2: return number();
      case 3:
      case 4:
      case 5: return text();
      case 6: return array(depth - 1);
      default: return object(depth - 1);
    }
  }

  std::string layout_of(const std::string& compact_text) {
    // Blanks between tokens, never inside texts.
    std::string out;
    bool in_text = false;
    for (size_t i = 0; i < compact_text.size(); ++i) {
      const char c = compact_text[i];
      if (in_text) {
        out += c;
        if (c == '\\') out += compact_text[++i];
        else if (c == '"') in_text = false;
        continue;
      }
      if (c == '"') in_text = true;
      if (pick(4) == 0) out += blank();
      out += c;
    }
    if (pick(3) == 0) out += blank();
    return out;
  }

  // A fault: a byte removed, doubled or replaced, or the text cut short.
  std::string damaged(std::string text) {
    if (text.empty()) return text;
    const size_t at = random_() % text.size();
    switch (pick(5)) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(at, 1, text[at]); break;
      case 2: text[at] = pick_of({",", ":", "]", "}", "\"", "\\", "x", "\x01", "\xFF", "-", "0", "e"})[0]; break;
      case 3: text.resize(at); break;
      default: text.insert(at, pick_of({"[", "{", ",,", "\\u", "\\uD800"})); break;
    }
    return text;
  }

  size_t pick(size_t n) { return random_() % n; }

 private:
  std::string pick_of(std::initializer_list<const char*> choices) { return *(choices.begin() + pick(choices.size())); }

  std::string blank() {
    std::string out;
    for (size_t i = 0, n = 1 + pick(3); i < n; ++i) out += pick_of({" ", "\n", "\t", "\r"});
    return out;
  }

  std::string number() {
    return pick_of({"0", "7", "-1", "42", "1714550400000", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
                    "-9223372036854775809", "-18446744073709551616", "99999999999999999999999", "-0", "-0.0", "0.5", "1.0",
                    "3.25", "1e2", "1E+2", "1e-7", "0.000001", "1.5e300", "5e-324", "1e-400", "123456789012345678901234567890",
                    "1e15", "1e16", "-2.5E-3"});
  }

  std::string text() {
    std::string out = "\"";
    for (size_t i = 0, n = pick(6); i < n; ++i)
      out += pick_of({"a", "b", "ab", " ", "\\n", "\\t", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\r", "\\u0041", "\\u00e9",
                      "\\u001f", "\\uD83D\\uDE00", "\xC3\xA9", "\xE2\x82\xAC", "{", "]", ",", ":", "0"});
    return out + "\"";
  }

  std::string key() {
    return pick_of({"\"a\"", "\"b\"", "\"ab\"", "\"t\"", "\"pos\"", "\"del\"", "\"ins\"", "\"absolute_wall_ms\"", "\"\"",
                    "\"\\u0061\"", "\"a\\\"\"", "\"\xC3\xA9\"", "\"\\u00e9\"", "\"B\"", "\"a\\u0000\""});
  }

  std::string array(int depth) {
    std::string out = "[";
    for (size_t i = 0, n = pick(5); i < n; ++i) out += (i ? "," : "") + value(depth);
    return out + "]";
  }

  std::string object(int depth) {
    std::string out = "{";
    for (size_t i = 0, n = pick(6); i < n; ++i) out += (i ? "," : "") + key() + ":" + value(depth);
    return out + "}";
  }

  std::mt19937 random_;
};

TEST(CompactValue, SameOutcomeAsTheTreeOverGeneratedTexts) {
  ValueTexts texts(20240501);
  size_t read = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string compact_text = texts.value(1 + static_cast<int>(texts.pick(4)));
    const std::string laid_out = texts.layout_of(compact_text);
    check_input(compact_text);
    check_input(laid_out);
    check_input(texts.damaged(laid_out));
    read += parse(compact_text).ok() ? 1 : 0;
  }
  EXPECT_GT(read, 2000u);  // most generated texts are valid: the comparison is not only of errors
}

// The same over the nesting allowance: 127 open levels read, 128 do not, in every layout.
TEST(CompactValue, SameOutcomeAtTheNestingAllowance) {
  for (int depth : {126, 127, 128}) {
    for (const char* inner : {"", "1", "{\"b\":1,\"a\":2}"}) {
      std::string arrays = std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
      check_input(arrays);
      std::string objects;
      for (int i = 0; i < depth; ++i) objects += "{\"k\": ";
      objects += "0";
      for (int i = 0; i < depth; ++i) objects += "}";
      check_input(objects);
    }
  }
}

}  // namespace
}  // namespace pw::json
