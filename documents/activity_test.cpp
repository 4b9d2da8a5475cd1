/*
 * Pins the JSON forms of the activity records, both compact and indented. Reads must accept key
 * order, defaults, unknown keys and array forms. Each bad input must give an exact error text,
 * including its line and column. A table of cases runs through one parameterised test, each case
 * carrying its own read function.
 */
#include "documents/activity.h"

#include <gtest/gtest.h>

#include <vector>

namespace pw::documents {
namespace {

// A successful read answers "(read)" instead of an empty text, so a case that wrongly parses shows
// up plainly in the failure.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read_text<T>(text);
  return r.ok() ? "(read)" : r.error();
}

// The largest u64 is written as a full integer, and empty strings are kept. A missing reason and a
// false suspicious are omitted, but an empty reason is still written.
TEST(ActivityWriters, CompactForms) {
  EXPECT_EQ(json::to_compact(UrlVisit{5, "https://a.example/\"q\"", false, "blocked_navigation"}),
            R"({"t":5,"url":"https://a.example/\"q\"","allowed":false,"source":"blocked_navigation"})");
  EXPECT_EQ(json::to_compact(PolicyViolationRecord{18446744073709551615ull, "", "line\nbreak"}),
            R"({"t":18446744073709551615,"kind":"","detail":"line\nbreak"})");
  EXPECT_EQ(json::to_compact(FocusEvent{-1, "blurred", std::nullopt}), R"({"t":-1,"state":"blurred"})");
  EXPECT_EQ(json::to_compact(FocusEvent{7, "fullscreen-exited", ""}),
            R"({"t":7,"state":"fullscreen-exited","reason":""})");
  EXPECT_EQ(json::to_compact(KeyEvent{1, "down", 65, 0, false}), R"({"t":1,"type":"down","key":65,"flags":0})");
  EXPECT_EQ(json::to_compact(KeyEvent{1, "", 4294967295u, 3, true}),
            R"({"t":1,"type":"","key":4294967295,"flags":3,"suspicious":true})");
  EXPECT_EQ(json::to_compact(TextChange{0, "", "", 0, 0}),
            R"({"pos":0,"del":"","ins":"","cursor_before":0,"cursor_after":0})");
}

// The indented form uses two spaces per level and a space after each colon, with no trailing
// newline.
TEST(ActivityWriters, IndentedFormsInsideAHolder) {
  std::vector<UrlVisit> visits{{1, "u", true, "s"}};
  EXPECT_EQ(json::to_indented(visits),
            "[\n  {\n    \"t\": 1,\n    \"url\": \"u\",\n    \"allowed\": true,\n    \"source\": \"s\"\n  }\n]");
  EXPECT_EQ(json::to_indented(FocusEvent{-3, "focused", std::nullopt}), "{\n  \"t\": -3,\n  \"state\": \"focused\"\n}");
  EXPECT_EQ(json::to_indented(PolicyViolationRecord{2, "k", "d"}),
            "{\n  \"t\": 2,\n  \"kind\": \"k\",\n  \"detail\": \"d\"\n}");
}

TEST(ActivityReaders, ReadBackWhatIsWritten) {
  const UrlVisit visit{18446744073709551615ull, "", false, ""};
  EXPECT_EQ(*json::read_text<UrlVisit>(json::to_compact(visit)), visit);
  const FocusEvent focus{-1, "blurred", "alt-tab"};
  EXPECT_EQ(*json::read_bytes<FocusEvent>(json::to_compact(focus)), focus);
  const KeyEvent key{9, "up", 4294967295u, 0, true};
  EXPECT_EQ(*json::read_text<KeyEvent>(json::to_compact(key)), key);
}

// Input key order does not matter, and output follows the field order. Missing defaulted fields
// read as 0 or false, and a null reason reads as none. Unknown keys are skipped even when nested
// or repeated.
TEST(ActivityReaders, DefaultsAndOrder) {
  auto change = json::read_text<TextChange>(R"({"ins":"b","del":"a","pos":3})");
  ASSERT_TRUE(change.ok()) << change.error();
  EXPECT_EQ(*change, (TextChange{3, "a", "b", 0, 0}));
  EXPECT_EQ(json::to_compact(*change), R"({"pos":3,"del":"a","ins":"b","cursor_before":0,"cursor_after":0})");

  auto key = json::read_text<KeyEvent>(R"({"t":1,"type":"x","key":2,"flags":3})");
  ASSERT_TRUE(key.ok());
  EXPECT_FALSE(key->suspicious);

  auto focus = json::read_text<FocusEvent>(R"({"t":-5,"state":"s","reason":null})");
  ASSERT_TRUE(focus.ok());
  EXPECT_EQ(*focus, (FocusEvent{-5, "s", std::nullopt}));

  auto visit = json::read_text<UrlVisit>(
      R"({"extra":{"deep":[1,[2,{"x":null}]]},"source":"s","allowed":true,"url":"u","t":4,"extra":1})");
  ASSERT_TRUE(visit.ok()) << visit.error();
  EXPECT_EQ(*visit, (UrlVisit{4, "u", true, "s"}));
}

// Array elements fill fields in field order, and trailing defaulted fields may be left off:
// [1,"d","i",4] sets cursor_before to 4 and leaves cursor_after at 0.
TEST(ActivityReaders, ArrayForms) {
  EXPECT_EQ(*json::read_text<UrlVisit>(R"([1,"u",false,"s"])"), (UrlVisit{1, "u", false, "s"}));
  EXPECT_EQ(*json::read_text<KeyEvent>(R"([1,"t",2,3])"), (KeyEvent{1, "t", 2, 3, false}));
  EXPECT_EQ(*json::read_text<TextChange>(R"([1,"d","i"])"), (TextChange{1, "d", "i", 0, 0}));
  EXPECT_EQ(*json::read_text<TextChange>(R"([1,"d","i",4])"), (TextChange{1, "d", "i", 4, 0}));
  EXPECT_EQ(*json::read_text<FocusEvent>(R"([1,"s"])"), (FocusEvent{1, "s", std::nullopt}));
}

// Holding the reader as a function pointer lets a single parameter type cover cases for different
// records.
struct ErrorCase {
  const char* name;
  std::string (*read)(std::string_view);
  std::string input;
  std::string message;
  // Its name, in listings and failure messages, rather than its bytes.
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ActivityReadErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ActivityReadErrors, GiveExactMessage) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(c.read(c.input), c.message);
}

// Columns point at the last character read. In {"t":-1 the 1 is character 7, and in {"t":1.5 the 5
// is character 8. A missing field is reported at the closing brace, as with column 31 when "T" is
// skipped as unknown. The last lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActivityReadErrors,
    ::testing::Values(
        ErrorCase{"NegativeVisitTime", read_error<UrlVisit>, R"({"t":-1,"url":"u","allowed":true,"source":"s"})",
                  "invalid value: integer `-1`, expected u64 at line 1 column 7"},
        ErrorCase{"NegativeViolationTime", read_error<PolicyViolationRecord>, R"({"t":-2,"kind":"k","detail":"d"})",
                  "invalid value: integer `-2`, expected u64 at line 1 column 7"},
        ErrorCase{"FractionalKeyTime", read_error<KeyEvent>, R"({"t":1.5,"type":"x","key":1,"flags":0})",
                  "invalid type: floating point `1.5`, expected u64 at line 1 column 8"},
        ErrorCase{"KeyTooWide", read_error<KeyEvent>, R"({"t":1,"type":"x","key":4294967296,"flags":0})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
        ErrorCase{"SuspiciousNull", read_error<KeyEvent>, R"({"t":1,"type":"x","key":1,"flags":0,"suspicious":null})",
                  "invalid type: null, expected a boolean at line 1 column 53"},
        ErrorCase{"SuspiciousTwice", read_error<KeyEvent>,
                  R"({"t":1,"type":"x","key":1,"flags":0,"suspicious":false,"suspicious":false})",
                  "duplicate field `suspicious` at line 1 column 67"},
        ErrorCase{"CursorNull", read_error<TextChange>, R"({"pos":1,"del":"","ins":"","cursor_before":null})",
                  "invalid type: null, expected usize at line 1 column 47"},
        ErrorCase{"NegativePos", read_error<TextChange>, R"({"pos":-1,"del":"","ins":""})",
                  "invalid value: integer `-1`, expected usize at line 1 column 9"},
        ErrorCase{"MissingAllowed", read_error<UrlVisit>, R"({"t":1,"url":"u","source":"s"})",
                  "missing field `allowed` at line 1 column 30"},
        ErrorCase{"CapitalTIsUnknown", read_error<PolicyViolationRecord>, R"({"T":1,"kind":"k","detail":"d"})",
                  "missing field `t` at line 1 column 31"},
        ErrorCase{"ShortVisitArray", read_error<UrlVisit>, R"([1,"u"])",
                  "invalid length 2, expected struct UrlVisit with 4 elements at line 1 column 7"},
        ErrorCase{"ShortViolationArray", read_error<PolicyViolationRecord>, R"([1])",
                  "invalid length 1, expected struct PolicyViolationRecord with 3 elements at line 1 column 3"},
        ErrorCase{"LongFocusArray", read_error<FocusEvent>, R"([1,"s",null,4])", "trailing characters at line 1 column 13"},
        ErrorCase{"TextChangeAsText", read_error<TextChange>, R"("x")",
                  "invalid type: string \"x\", expected struct TextChange at line 1 column 3"},
        ErrorCase{"KeyEventAsNumber", read_error<KeyEvent>, "7", "invalid type: integer `7`, expected struct KeyEvent at line 1 column 1"},
        ErrorCase{"FocusEventAsNull", read_error<FocusEvent>, "null",
                  "invalid type: null, expected struct FocusEvent at line 1 column 4"},
        ErrorCase{"ListWithBadElement", read_error<std::vector<UrlVisit>>, R"([[1,"u",true,"s"],{"t":1}])",
                  "missing field `url` at line 1 column 25"},
        ErrorCase{"ListNotArray", read_error<std::vector<TextChange>>, R"({})",
                  "invalid type: map, expected a sequence at line 1 column 0"}),
    [](const ::testing::TestParamInfo<ErrorCase>& param_info) { return std::string(param_info.param.name); });

TEST(ActivityReaders, EmptyListIsEmpty) {
  // Whitespace inside and around the brackets is accepted, and "[ ]" reads as an empty list.
  auto list = json::read_text<std::vector<PolicyViolationRecord>>(" [ ] ");
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
}

}  // namespace
}  // namespace pw::documents
