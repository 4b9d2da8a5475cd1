#include "json/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pw::json {
namespace {

struct Inner {
  bool flag = false;
  static constexpr std::string_view json_name = "Inner";
  static constexpr auto json_fields() { return std::tuple{required("flag", &Inner::flag)}; }
};

enum class Mode { Edit, View, Review };

struct Sample {
  std::string title;
  std::optional<std::string> note;
  uint8_t size = 0;
  std::vector<std::string> tags;
  std::optional<Date> due;
  Inner inner;
  Value extra;
  std::optional<std::string> hidden;
  Mode mode = Mode::Edit;

  static uint8_t default_size() { return 12; }
  static constexpr std::string_view json_name = "Sample";
  static constexpr auto json_fields() {
    return std::tuple{
        required("title", &Sample::title),
        optional("note", &Sample::note),
        defaulted("size", &Sample::size, &Sample::default_size),
        defaulted("tags", &Sample::tags),
        optional("due", &Sample::due),
        required("inner", &Sample::inner),
        defaulted("extra", &Sample::extra),
        defaulted("hidden", &Sample::hidden, nullptr, WhenNone::Omit),
        defaulted("mode", &Sample::mode),
    };
  }
};

}  // namespace

template <>
struct EnumNames<Mode> {
  static constexpr std::array<std::pair<Mode, std::string_view>, 3> names = {
      {{Mode::Edit, "edit"}, {Mode::View, "view"}, {Mode::Review, "review"}}};
};

namespace {

std::string read_error(std::string_view input, Input kind = Input::Bytes) {
  auto r = read_json<Sample>(input, kind);
  return r ? std::string() : r.error();
}

TEST(Record, ObjectFormWithDefaults) {
  auto r = read_bytes<Sample>(R"({"inner":{"flag":true},"title":"Essay","note":null,"due":" 2024 - 05 - 01 "})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->title, "Essay");
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->size, 12);
  EXPECT_TRUE(r->tags.empty());
  ASSERT_TRUE(r->due);
  EXPECT_EQ(*r->due, (Date{2024, 5, 1}));
  EXPECT_TRUE(r->inner.flag);
  EXPECT_TRUE(r->extra.is_null());
  EXPECT_EQ(r->mode, Mode::Edit);
}

TEST(Record, WritesEveryDeclaredKeyInOrder) {
  Sample s;
  s.title = "T";
  s.size = 3;
  s.tags = {"a"};
  s.due = Date{2024, 2, 29};
  s.mode = Mode::Review;
  EXPECT_EQ(to_compact(s),
            R"({"title":"T","note":null,"size":3,"tags":["a"],"due":"2024-02-29","inner":{"flag":false},"extra":null,"mode":"review"})");
  s.hidden = "h";
  EXPECT_EQ(to_indented(s),
            "{\n  \"title\": \"T\",\n  \"note\": null,\n  \"size\": 3,\n  \"tags\": [\n    \"a\"\n  ],\n"
            "  \"due\": \"2024-02-29\",\n  \"inner\": {\n    \"flag\": false\n  },\n  \"extra\": null,\n"
            "  \"hidden\": \"h\",\n  \"mode\": \"review\"\n}");
  auto back = read_text<Sample>(to_indented(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_compact(*back), to_compact(s));
}

TEST(Record, ReaderErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"note":null})", "missing field `title` at line 1 column 13"},
      {R"({})", "missing field `title` at line 1 column 2"},
      // The first missing field in declaration order is reported.
      {R"({"size":1})", "missing field `title` at line 1 column 10"},
      {R"({"title":"a"})", "missing field `inner` at line 1 column 13"},
      // A wrong value is reported before any missing key.
      {R"({"size":256})", "invalid value: integer `256`, expected u8 at line 1 column 11"},
      {R"({"size":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 10"},
      {R"({"size":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 11"},
      {R"({"size":1e2})", "invalid type: floating point `100.0`, expected u8 at line 1 column 11"},
      {R"({"size":"5"})", "invalid type: string \"5\", expected u8 at line 1 column 11"},
      {R"({"size":007})", "invalid number at line 1 column 10"},
      {R"({"title":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"size":null})", "invalid type: null, expected u8 at line 1 column 12"},
      {R"({"title":"a","title":"b"})", "duplicate field `title` at line 1 column 20"},
      {R"({"note":null,"note" :null})", "duplicate field `note` at line 1 column 20"},
      {R"({"Title":"a","inner":{"flag":true}})", "missing field `title` at line 1 column 35"},
      {R"({"\u0074itle":"a","inner":{"flag":true}})", ""},
      {R"({"x":1,"x":[[[]]],"title":"a","inner":[true]})", ""},
      {R"({"inner":{"flag":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"({"inner":{}})", "missing field `flag` at line 1 column 11"},
      {R"({"inner":null})", "invalid type: null, expected struct Inner at line 1 column 13"},
      {R"({"tags":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"({"due":"2023-02-29"})", "input is out of range at line 1 column 19"},
      {R"({"due":""})", "premature end of input at line 1 column 9"},
      {R"({"due":"2024/05/01"})", "input contains invalid characters at line 1 column 19"},
      {R"({"due":"2024-05-01T08:00"})", "trailing input at line 1 column 25"},
      {R"({"due":"20245-01-01"})", "input contains invalid characters at line 1 column 20"},
      {R"({"due":20240501})", "invalid type: integer `20240501`, expected a formatted date string at line 1 column 15"},
      {R"({"mode":"draft"})", "unknown variant `draft`, expected one of `edit`, `view`, `review` at line 1 column 15"},
      {R"({"title":"a","inner":[true],})", "trailing comma at line 1 column 29"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      // The text is named as a quoted literal: non-printable characters (a control, a no-break space,
      // a zero-width joiner, a line separator) escaped, printable ones as they are.
      {R"("\"a\\\u0085\u00a0\u200d\u2028\u00e9")",
       "invalid type: string \"\\\"a\\\\\\u{85}\\u{a0}\\u{200d}\\u{2028}\xc3\xa9\", expected struct Sample at line 1 column 37"},
  };
  for (const auto& [input, message] : cases) {
    EXPECT_EQ(read_error(input, Input::Bytes), message) << input;
    EXPECT_EQ(read_error(input, Input::Text), message) << input;
  }
}

TEST(Record, ArrayForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // title, note, then size/tags defaulted... but due (optional, no default) needs its element.
      {R"(["a",null])", "invalid length 4, expected struct Sample with 9 elements at line 1 column 10"},
      {R"([])", "invalid length 0, expected struct Sample with 9 elements at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 9 elements at line 1 column 5"},
      {R"(["a",null,1,[],null,[true]])", ""},
      {R"(["a",null,1,[],null,[true],null,null,"view"])", ""},
      {R"(["a",null,1,[],null,[true],null,null,"view",1])", "trailing characters at line 1 column 45"},
      {R"(["a",null,1,[],null,[true],null,null,"view",])", "trailing comma at line 1 column 45"},
      {R"(["a",null,1,[],null,[true],])", "trailing comma at line 1 column 28"},
      {R"(["a",null,1,[],null,[]])", "invalid length 0, expected struct Inner with 1 element at line 1 column 22"},
      {R"(["a",null,1,[],null,[true,false]])", "trailing characters at line 1 column 27"},
  };
  for (const auto& [input, message] : cases) EXPECT_EQ(read_error(input), message) << input;
}

TEST(Record, DeepValueUnderUnknownKeyIsSkipped) {
  const int depth = 1000000;
  std::string input = "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') +
                      ",\"title\":\"a\",\"inner\":{\"flag\":true}}";
  auto r = read_bytes<Sample>(input);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->title, "a");
  // Texts under unknown keys are not UTF-8-checked.
  EXPECT_EQ(read_error("{\"x\":\"\xC3\x28\",\"title\":\"a\",\"inner\":[true]}"), "");
}

// A malformed value fails with the same text and at the same place whether it is read (generic
// reader) or skipped under an unknown key, in both input kinds.
TEST(Record, SkippedValueFailsLikeReadValue) {
  struct Fragment {
    std::string value;    // on one line
    std::string message;  // expected from reading it as a whole input
    size_t column;        // within the value
  };
  const std::vector<Fragment> cases = {
      // separators and closing brackets
      {"[1,]", "trailing comma", 4},
      {"[ 1 , ]", "trailing comma", 7},
      {"{\"a\":1,}", "trailing comma", 8},
      {"[{\"a\":[1,]}]", "trailing comma", 10},
      {"[1 2]", "expected `,` or `]`", 4},
      {"[1}", "expected `,` or `]`", 3},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 8},
      {"{\"a\":1]", "expected `,` or `}`", 7},
      {"[,1]", "expected value", 2},
      {"[1,,]", "expected value", 4},
      {"[}", "expected value", 2},
      // keys and colons
      {"{1:2}", "key must be a string", 2},
      {"{,}", "key must be a string", 2},
      {"{]", "key must be a string", 2},
      {"{\"a\":1,2:3}", "key must be a string", 8},
      {"{\"a\":1,,}", "key must be a string", 8},
      {"{\"a\" 1}", "expected `:`", 6},
      {"{\"a\",1}", "expected `:`", 5},
      // the end of the input at each step
      {"[", "EOF while parsing a list", 1},
      {"[1", "EOF while parsing a list", 2},
      {"[[[]]", "EOF while parsing a list", 5},
      {"[1,", "EOF while parsing a value", 3},
      {"{", "EOF while parsing an object", 1},
      {"{\"a\"", "EOF while parsing an object", 4},
      {"{\"a\":1", "EOF while parsing an object", 6},
      {"{\"a\":", "EOF while parsing a value", 5},
      {"{\"a\":1,", "EOF while parsing a value", 7},
      {"{\"a", "EOF while parsing a string", 3},
      // scalars
      {"nul", "EOF while parsing a value", 3},
      {"nulx", "expected ident", 4},
      {"[truE]", "expected ident", 5},
      {"+1", "expected value", 1},
      {"-", "EOF while parsing a value", 1},
      {"-x", "invalid number", 2},
      {"007", "invalid number", 2},
      {"1.", "EOF while parsing a value", 2},
      {"1.x", "invalid number", 3},
      {"1e", "EOF while parsing a value", 2},
      {"1e+x", "invalid number", 4},
      {"\"abc", "EOF while parsing a string", 4},
      {"\"\\x\"", "invalid escape", 3},
      {"\"\\u12G4\"", "invalid escape", 6},
      {"\"\\u12", "EOF while parsing a string", 5},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 3},
      {"{\"a\tb\":1}", "control character (\\u0000-\\u001F) found while parsing a string", 4},
  };
  const std::string prefix = "{\"zz\":";
  for (const Fragment& c : cases) {
    const std::string read = c.message + " at line 1 column " + std::to_string(c.column);
    const std::string skipped = c.message + " at line 1 column " + std::to_string(prefix.size() + c.column);
    // The input ends with the value, so that a value cut short meets the end of the input.
    const std::string record = prefix + c.value;
    for (Input kind : {Input::Bytes, Input::Text}) {
      auto generic = parse(c.value, kind);
      EXPECT_EQ(generic ? std::string() : generic.error(), read) << c.value;
      EXPECT_EQ(read_error(record, kind), skipped) << record;
    }
  }
}

// Lines and columns of a fault inside a skipped value spanning several lines.
TEST(Record, SkippedValueFaultPositionAcrossLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"title\":\"a\",\n \"zz\": [\n  1,\n  ]\n}", "trailing comma at line 4 column 3"},
      {"{\"zz\": {\n\"a\": 1,\n}}", "trailing comma at line 3 column 1"},
      {"{\"zz\": {\n\"a\": 1,", "EOF while parsing a value at line 2 column 7"},
      {"{\"zz\": [\n[\n", "EOF while parsing a list at line 3 column 0"},
      {"{\"zz\": 1\n \"title\": \"a\"}", "expected `,` or `}` at line 2 column 2"},
  };
  for (const auto& [input, message] : cases) {
    EXPECT_EQ(read_error(input, Input::Bytes), message) << input;
    EXPECT_EQ(read_error(input, Input::Text), message) << input;
  }
}

// What a skipped value does not judge: decoded UTF-8, surrogate pairing, a number's magnitude and
// the nesting allowance. Reading the same value fails; skipping it does not.
TEST(Record, SkippedValueIsNotDecoded) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 4"},
      {"{\"\xC3\x28\":1}", "invalid unicode code point at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e999]", "number out of range at line 1 column 7"},
      {deep, "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [value, read] : cases) {
    auto generic = parse(value, Input::Bytes);
    EXPECT_EQ(generic ? std::string() : generic.error(), read) << value;
    for (Input kind : {Input::Bytes, Input::Text}) {
      EXPECT_EQ(read_error("{\"zz\":" + value + ",\"title\":\"a\",\"inner\":[true],\"zz\":" + value + "}", kind), "")
          << value;
    }
  }
}

TEST(Record, NestingLimitCountsTheRecord) {
  // The record is level 1; 126 more generic levels fit, 127 do not.
  auto input = [](int levels) {
    return "{\"title\":\"a\",\"inner\":[true],\"extra\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_EQ(read_error(input(126)), "");
  EXPECT_EQ(read_error(input(127)), "recursion limit exceeded at line 1 column 163");
}

TEST(Record, FromGenericValue) {
  auto value = [](std::string_view text) { return *parse(text); };
  auto ok = from_value<Sample>(value(R"({"title":"a","inner":{"flag":true},"size":7,"z":1})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size, 7);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "missing field `title`"},
      // Keys are visited in ascending order: "inner" sorts before "size".
      {R"({"size":300,"inner":{"flag":2}})", "invalid type: integer `2`, expected a boolean"},
      {R"({"size":300,"title":"a"})", "invalid value: integer `300`, expected u8"},
      {R"({"title":"a","inner":{"flag":true},"size":2.5})", "invalid type: floating point `2.5`, expected u8"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 9 elements"},
      {R"(["a",null,1,[],null,[true],null,null,"view",1])", "invalid length 10, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct Sample"},
      {R"({"title":"a","inner":[true],"due":"2023-02-29"})", "input is out of range"},
  };
  for (const auto& [input, message] : cases) {
    auto r = from_value<Sample>(value(input));
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error(), message) << input;
  }
}

struct Wide {
  uint64_t u = 0;
  uint64_t z = 0;
  int64_t i = 0;
  double f = 0;
  static constexpr std::string_view json_name = "Wide";
  static constexpr auto json_fields() {
    return std::tuple{required("u", &Wide::u), defaulted<UsizeCodec>("z", &Wide::z), defaulted("i", &Wide::i),
                      defaulted("f", &Wide::f)};
  }
};

TEST(Record, WideIntegers) {
  auto r = read_bytes<Wide>(R"({"u":18446744073709551615,"i":-5,"f":7})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->u, 18446744073709551615ull);
  EXPECT_EQ(r->i, -5);
  EXPECT_EQ(r->f, 7.0);
  EXPECT_EQ(read_bytes<Wide>(R"({"u":18446744073709551616})").error(),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 25");
  EXPECT_EQ(read_bytes<Wide>(R"({"u":-0})").error(), "invalid type: floating point `-0.0`, expected u64 at line 1 column 7");
  EXPECT_EQ(read_bytes<Wide>(R"({"u":1,"z":-1})").error(), "invalid value: integer `-1`, expected usize at line 1 column 13");
  EXPECT_EQ(read_bytes<Wide>(R"({"u":1,"i":9223372036854775808})").error(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30");
}

TEST(Record, MapsKeepLaterValue) {
  auto r = read_bytes<std::map<std::string, uint16_t>>(R"({"a":1,"a":2})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("a"), 2);
}

}  // namespace
}  // namespace pw::json

namespace pw::json {
namespace {

TEST(Record, GiveValueEqualsTheWrittenFormReadBack) {
  Sample s;
  s.title = "T\u00e9\"";
  s.tags = {"a", "b"};
  s.due = Date{2024, 2, 29};
  s.extra = *parse(R"({"z":[1.5,-0.0,1e16],"a":null})");
  for (bool hidden : {false, true}) {
    if (hidden) s.hidden = "h";
    Sample copy = s;
    EXPECT_EQ(give_value(std::move(copy)), *parse(to_compact(s))) << hidden;
  }
}

TEST(Record, GiveValueOfNumbersAndMapsEqualsTheWrittenFormReadBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const Wide cases[] = {
      {0, 0, 0, 0.0},
      {18446744073709551615ull, 7, std::numeric_limits<int64_t>::min(), -0.0},
      {1, 2, 9223372036854775807, 1e300},
      {1, 2, -3, 0.1},
      {1, 2, 3, std::nan("")},
      {1, 2, 3, -inf},
  };
  for (const Wide& w : cases) {
    Wide copy = w;
    // Equal values have equal kinds too: 3 is unsigned both ways, NaN null both ways.
    EXPECT_EQ(give_value(std::move(copy)), *parse(to_compact(w))) << to_compact(w);
  }
  std::map<std::string, std::optional<uint16_t>> m{{"b", 1}, {"a", std::nullopt}, {"\xC3\xA9", 3}, {"B", 4}};
  auto copy = m;
  EXPECT_EQ(give_value(std::move(copy)), *parse(to_compact(m)));
}

TEST(Record, TakeValueReadsLikeFromValue) {
  const Value v = *parse(R"({"title":"a long title that is not a short string","inner":[true],"extra":{"k":[1,2]},"tags":["x"]})");
  auto copied = from_value<Sample>(v);
  Value owned = v;
  auto taken = take_value<Sample>(std::move(owned));
  ASSERT_TRUE(copied);
  ASSERT_TRUE(taken);
  EXPECT_EQ(to_compact(*taken), to_compact(*copied));
  EXPECT_EQ(take_value<Sample>(parse(R"({"title":1})").value()).error(), "invalid type: integer `1`, expected a string");
}

TEST(ObjectApi, SortedUniqueKeys) {
  Object o{{"b", 1}, {"a", 2}};
  EXPECT_FALSE(o.emplace("a", Value(3)).second);
  EXPECT_EQ(o.at("a"), Value(2));
  EXPECT_FALSE(o.insert_or_assign("a", Value(4)).second);
  EXPECT_EQ(o.at("a"), Value(4));
  EXPECT_TRUE(o["c"].is_null());
  EXPECT_EQ(o.erase("b"), 1u);
  EXPECT_EQ(o.erase("b"), 0u);
  EXPECT_EQ(to_compact(Value(o)), R"({"a":4,"c":null})");

  Object unsorted;
  for (const char* k : {"z", "a", "m", "a", "z"}) unsorted.append_unsorted(k, Value(std::string(k) + "!"));
  unsorted.normalize();
  EXPECT_EQ(to_compact(Value(unsorted)), R"({"a":"a!","m":"m!","z":"z!"})");
}

TEST(ReaderGeneric, ManyKeysInReverseOrderStaySorted) {
  std::string text = "{";
  for (int i = 5000; i > 0; --i) text += "\"k" + std::to_string(100000 + i) + "\":" + std::to_string(i) + (i > 1 ? "," : "");
  text += ",\"k100001\":7}";
  auto v = parse(text);
  ASSERT_TRUE(v) << v.error();
  const Object& o = v->as_object();
  EXPECT_EQ(o.size(), 5000u);
  EXPECT_EQ(o.begin()->first, "k100001");
  EXPECT_EQ(o.begin()->second, Value(7));
}

}  // namespace
}  // namespace pw::json
