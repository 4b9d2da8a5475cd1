/*
 * Tests for document payloads: how a new payload is built, how history entries are normalized,
 * appended and timed, and how `DocumentPayload` is written to and read from JSON. The writer's
 * output is pinned by golden strings. The reader is checked three ways: by reading its own output
 * back, by its defaults for absent keys, and by its exact error texts. Each reader error ends with
 * a line and column. Tables of cases run through parameterized suites, and each case is named by
 * its `name` field.
 */
#include "documents/document_payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace pw::documents {
namespace {

using json::Object;
using json::Value;

// Parses test JSON into a Value, taking the result without checking it, so every text passed here
// is well-formed.
Value parse(std::string_view text) { return *json::parse(text); }

// Empty text gives no history entry, and the markdown stays empty too.
TEST(NewDocument, EmptyTextHasNoHistory) {
  DocumentPayload doc = new_document_payload("");
  EXPECT_TRUE(doc.doc_history.empty());
  EXPECT_EQ(doc.markdown, "");
}

TEST(NewDocument, TextGetsOneFirstEntry) {
  // A lone space counts as text just like letters do, so any non-empty string starts the history
  // with one entry at time 0 and position 0.
  for (const std::string text : {"abc", " "}) {
    DocumentPayload doc = new_document_payload(text);
    ASSERT_EQ(doc.doc_history.size(), 1u) << text;
    // Entry keys come out in sorted order (del, ins, pos, t), not the order they are built in.
    EXPECT_EQ(json::to_compact(doc.doc_history[0]), R"({"del":"","ins":")" + text + R"(","pos":0,"t":0})");
  }
}

TEST(NewDocument, FieldsOfANewDocument) {
  DocumentPayload doc = new_document_payload("x");
  EXPECT_EQ(doc.created_at, doc.modified_at);
  // The creation time is UTC with an explicit +00:00 offset, and fractional seconds are optional;
  // modified_at starts equal to it.
  EXPECT_TRUE(std::regex_match(doc.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")))
      << doc.created_at;
  EXPECT_EQ(doc.mode, DocMode::Source);
  EXPECT_FALSE(doc.theme.has_value());
  EXPECT_EQ(doc.cursor, 0u);
  EXPECT_EQ(doc.undo_index, 0u);
  EXPECT_TRUE(doc.undo_changes.empty() && doc.session_keystrokes.empty() && doc.undo_revisions.empty());
  // The nonce has the UUID version-4 shape: a 4 opens the third group and one of 8, 9, a or b
  // opens the fourth.
  EXPECT_TRUE(std::regex_match(doc.session_nonce,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << doc.session_nonce;
  // Each new payload gets its own nonce.
  EXPECT_NE(new_document_payload("x").session_nonce, doc.session_nonce);
  // Source mode serializes as the lowercase string.
  EXPECT_THAT(json::to_compact(doc), ::testing::HasSubstr(R"("mode":"source")"));
}

struct NormalizeCase {
  const char* name;
  std::string entry;
  std::string normalized;  // empty: dropped
  // Its name, in listings and failure messages, rather than its bytes.
  friend void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }
};

class NormalizeTable : public ::testing::TestWithParam<NormalizeCase> {};

// Each entry is parsed and normalized; an empty expected text means normalization must return
// none.
TEST_P(NormalizeTable, KeepsOnlyWellFormedEntries) {
  const NormalizeCase& c = GetParam();
  auto out = normalize_history_entry(parse(c.entry));
  if (c.normalized.empty()) {
    // The streamed message is evaluated only when the check fails, which is exactly when out holds
    // a value to print.
    EXPECT_FALSE(out.has_value()) << json::to_compact(*out);
  } else {
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(json::to_compact(*out), c.normalized);
  }
}

// Only t, pos, del and ins are kept, plus absolute_wall_ms when it is a non-negative integer. t
// must be an unsigned integer within 64 bits: 18446744073709551615 is kept, but one more is
// dropped. 5.0 and 1e3 are dropped even though their values are whole numbers. Non-objects are
// dropped outright.
INSTANTIATE_TEST_SUITE_P(
    Entries, NormalizeTable,
    ::testing::Values(
        NormalizeCase{"Plain", R"({"t":1,"pos":2,"del":"","ins":"x"})", R"({"del":"","ins":"x","pos":2,"t":1})"},
        NormalizeCase{"OtherKeysDropped", R"({"t":1,"pos":2,"del":"a","ins":"b","who":"me","z":[1]})",
                      R"({"del":"a","ins":"b","pos":2,"t":1})"},
        NormalizeCase{"WallClockKept", R"({"absolute_wall_ms":1700000000000,"t":1,"pos":0,"del":"","ins":""})",
                      R"({"absolute_wall_ms":1700000000000,"del":"","ins":"","pos":0,"t":1})"},
        NormalizeCase{"WallClockTextDropped", R"({"absolute_wall_ms":"5","t":1,"pos":0,"del":"","ins":""})",
                      R"({"del":"","ins":"","pos":0,"t":1})"},
        NormalizeCase{"WallClockNegativeDropped", R"({"absolute_wall_ms":-5,"t":1,"pos":0,"del":"","ins":""})",
                      R"({"del":"","ins":"","pos":0,"t":1})"},
        NormalizeCase{"LargestT", R"({"t":18446744073709551615,"pos":0,"del":"","ins":""})",
                      R"({"del":"","ins":"","pos":0,"t":18446744073709551615})"},
        NormalizeCase{"TFloat", R"({"t":5.0,"pos":0,"del":"","ins":""})", ""},
        NormalizeCase{"TExponent", R"({"t":1e3,"pos":0,"del":"","ins":""})", ""},
        NormalizeCase{"TNegative", R"({"t":-1,"pos":0,"del":"","ins":""})", ""},
        NormalizeCase{"TText", R"({"t":"5","pos":0,"del":"","ins":""})", ""},
        NormalizeCase{"TNull", R"({"t":null,"pos":0,"del":"","ins":""})", ""},
        NormalizeCase{"TTooLarge", R"({"t":18446744073709551616,"pos":0,"del":"","ins":""})", ""},
        NormalizeCase{"PosMissing", R"({"t":1,"del":"","ins":""})", ""},
        NormalizeCase{"DelNumber", R"({"t":1,"pos":0,"del":3,"ins":""})", ""},
        NormalizeCase{"InsMissing", R"({"t":1,"pos":0,"del":""})", ""}, NormalizeCase{"Null", "null", ""},
        NormalizeCase{"Number", "3", ""}, NormalizeCase{"Text", R"("e")", ""},
        NormalizeCase{"Array", R"([1,2,"a","b"])", ""}),
    [](const ::testing::TestParamInfo<NormalizeCase>& param_info) { return std::string(param_info.param.name); });

TEST(History, AppendSkipsMalformedEntries) {
  std::vector<Value> history{parse(R"({"del":"","ins":"a","pos":0,"t":0})")};
  const std::vector<Value> entries{parse(R"({"t":3,"pos":1,"del":"","ins":"b"})"), parse(R"({"t":"x"})"),
                                   parse(R"({"t":4,"pos":2,"del":"","ins":"c"})")};
  // The return value counts the entries added: the entry with a text t is skipped, and the good
  // ones keep their order, so the last is t 4.
  EXPECT_EQ(append_normalized_history(history, entries), 2u);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[2].find("t")->as_unsigned(), 4u);
  // A batch with no well-formed entry adds nothing and leaves the history as it was.
  EXPECT_EQ(append_normalized_history(history, {parse("null"), parse("[]")}), 0u);
  EXPECT_EQ(history.size(), 3u);
}

TEST(History, LastTime) {
  // An empty history gives 0.
  EXPECT_EQ(last_history_t({}), 0u);
  // The entry without t does not hide the one before it.
  EXPECT_EQ(last_history_t({parse(R"({"t":5})"), parse(R"({"pos":1})")}), 5u);
  // A t that is a string is not taken, so the result is 0.
  EXPECT_EQ(last_history_t({parse(R"({"t":"7"})")}), 0u);
  // A null, a negative t and a fractional t are all passed over, so 2 is the answer.
  EXPECT_EQ(last_history_t({parse(R"({"t":2})"), parse("null"), parse(R"({"t":-1})"), parse(R"({"t":1.5})")}), 2u);
}

// Nanoseconds of the system clock since the epoch: between two readings of it taken around the call.
TEST(History, NowIsTheSystemClockInNanoseconds) {
  // Turns a time point into a count of nanoseconds since the epoch as an unsigned 64-bit number,
  // the form that now_unix_ns is compared in.
  auto ns_of = [](std::chrono::system_clock::time_point t) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  const uint64_t before = ns_of(std::chrono::system_clock::now());
  const uint64_t now = now_unix_ns();
  const uint64_t after = ns_of(std::chrono::system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// Sets every field except theme and undo_revisions to a non-default value. The markdown holds
// quotes, to exercise escaping. created_at is not a timestamp, and the writer copies such text as
// it stands. The history entry's keys are deliberately out of order.
DocumentPayload sample() {
  DocumentPayload d;
  d.markdown = "Hi \"you\"";
  d.cursor = 3;
  d.mode = DocMode::Split;
  d.undo_changes = {TextChange{1, "a", "b", 2, 3}};
  d.undo_index = 1;
  d.session_keystrokes = {KeyEvent{5, "down", 65, 0, false}};
  d.doc_history = {parse(R"({"t":1,"pos":0,"ins":"H","del":""})")};
  d.session_nonce = "n";
  d.created_at = "yesterday";
  d.modified_at = "2024-05-01T08:00:00+02:00";
  return d;
}

// Document keys appear in declaration order. An absent theme is written as null, and an empty
// undo_revisions is left out entirely. The history entry is re-emitted with sorted keys. The key
// event's false fifth field is not written.
TEST(DocumentWriter, GoldenCompactForm) {
  DocumentPayload d = sample();
  const std::string golden =
      R"({"markdown":"Hi \"you\"","cursor":3,"mode":"split","theme":null,)"
      R"("undo_changes":[{"pos":1,"del":"a","ins":"b","cursor_before":2,"cursor_after":3}],"undo_index":1,)"
      R"("session_keystrokes":[{"t":5,"type":"down","key":65,"flags":0}],)"
      R"("doc_history":[{"del":"","ins":"H","pos":0,"t":1}],"session_nonce":"n",)"
      R"("created_at":"yesterday","modified_at":"2024-05-01T08:00:00+02:00"})";
  EXPECT_EQ(json::to_compact(d), golden);
  d.theme = "dark";
  // Once undo_revisions is non-empty it is appended as the last key, after modified_at.
  d.undo_revisions = {"r1"};
  EXPECT_EQ(json::to_compact(d),
            R"({"markdown":"Hi \"you\"","cursor":3,"mode":"split","theme":"dark",)"
            R"("undo_changes":[{"pos":1,"del":"a","ins":"b","cursor_before":2,"cursor_after":3}],"undo_index":1,)"
            R"("session_keystrokes":[{"t":5,"type":"down","key":65,"flags":0}],)"
            R"("doc_history":[{"del":"","ins":"H","pos":0,"t":1}],"session_nonce":"n",)"
            R"("created_at":"yesterday","modified_at":"2024-05-01T08:00:00+02:00","undo_revisions":["r1"]})");
}

// Reading the written text back as bytes or as text gives an equal payload, and rewriting that
// payload reproduces the text byte for byte. An empty string among undo_revisions survives the
// trip.
TEST(DocumentReader, ReadsItsOwnFormToTheSameText) {
  DocumentPayload d = sample();
  d.undo_revisions = {"x", ""};
  const std::string text = json::to_compact(d);
  auto back = json::read_bytes<DocumentPayload>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(json::to_compact(*back), text);
  EXPECT_EQ(*json::read_text<DocumentPayload>(text), d);
}

// With only the required keys present, mode defaults to Split (a new payload starts in Source
// instead). theme is none, the lists are empty and the nonce is empty. An unknown key with a
// nested value is skipped without error.
TEST(DocumentReader, DefaultsOfAbsentKeys) {
  auto d = json::read_text<DocumentPayload>(
      R"({"markdown":"m","cursor":0,"created_at":"c","modified_at":"m","unknown":{"a":[1,2]}})");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->mode, DocMode::Split);
  EXPECT_FALSE(d->theme.has_value());
  EXPECT_TRUE(d->doc_history.empty() && d->undo_revisions.empty());
  EXPECT_EQ(d->session_nonce, "");
}

// Besides the plain string, mode accepts a map with one variant name whose value is null.
TEST(DocumentReader, ModeForms) {
  auto tagged = json::read_text<DocumentPayload>(
      R"({"markdown":"","cursor":0,"mode":{"source":null},"created_at":"","modified_at":""})");
  ASSERT_TRUE(tagged.ok()) << tagged.error();
  EXPECT_EQ(tagged->mode, DocMode::Source);
}

// Decoding from an already parsed Value gives the same messages as the text reader, but without a
// line and column.
TEST(DocumentReader, ModeFromGenericValue) {
  auto mode = [](std::string_view text) -> std::string {
    DocMode m{};
    std::string err;
    if (!json::Codec<DocMode>::from_value(parse(text), m, err)) return err;
    return m == DocMode::Split ? "split" : "source";
  };
  EXPECT_EQ(mode(R"("source")"), "source");
  EXPECT_EQ(mode(R"({"split":null})"), "split");
  EXPECT_EQ(mode(R"({"split":1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(mode(R"({"splat":null})"), "unknown variant `splat`, expected `split` or `source`");
  EXPECT_EQ(mode(R"({})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(mode(R"({"split":null,"source":null})"), "invalid value: map, expected map with a single key");
  // Null here is a type error, whereas the text reader reports "expected value" for the same
  // input.
  EXPECT_EQ(mode("null"), "invalid type: null, expected string or map");
}

// Field names map to their index 0 to 11 in declaration order. Anything else, including a case
// change, a trailing space, a prefix or an extension, gives 12, the field count.
TEST(DocumentKeys, MatchWholeKeysExactly) {
  const char* keys[] = {"markdown",           "cursor",      "mode",          "theme",
                        "undo_changes",       "undo_index",  "session_keystrokes", "doc_history",
                        "session_nonce",      "created_at",  "modified_at",   "undo_revisions"};
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(match_document_payload_key(keys[i]), i) << keys[i];
  for (const char* other : {"", "Markdown", "markdown ", "mark", "undo_revisionsx", "a_very_long_key_that_matches_nothing"})
    EXPECT_EQ(match_document_payload_key(other), 12u) << other;
}

TEST(DocumentReader, ArrayForms) {
  // The positional form may omit the twelfth element, undo_revisions, which then stays empty.
  auto eleven = json::read_text<DocumentPayload>(R"(["m",1,"source",null,[],0,[],[],"n","c","d"])");
  ASSERT_TRUE(eleven.ok()) << eleven.error();
  EXPECT_EQ(eleven->mode, DocMode::Source);
  EXPECT_TRUE(eleven->undo_revisions.empty());
}

struct ReadErrorCase {
  const char* name;
  std::string input;
  std::string message;
  // Its name, in listings and failure messages, rather than its bytes.
  friend void PrintTo(const ReadErrorCase& c, std::ostream* os) { *os << c.name; }
};

class DocumentReadErrors : public ::testing::TestWithParam<ReadErrorCase> {};

// The text reader appends the position where it stopped, as "at line L column C".
TEST_P(DocumentReadErrors, GiveExactMessage) {
  auto r = json::read_text<DocumentPayload>(GetParam().input);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), GetParam().message);
}

// MissingMarkdownNamedFirst: created_at is missing as well, but markdown is the field reported, at
// column 29, the closing brace. TenElements gives a length error while ThirteenElements gives
// trailing characters, so only 11 or 12 elements are accepted. A malformed tagged mode reports
// "expected value" at the point where the reader gave up.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentReadErrors,
    ::testing::Values(
        ReadErrorCase{"MissingMarkdownNamedFirst", R"({"cursor":0,"modified_at":""})",
                      "missing field `markdown` at line 1 column 29"},
        ReadErrorCase{"CapitalSplit", R"({"markdown":"","cursor":0,"mode":"Split","created_at":"","modified_at":""})",
                      "unknown variant `Split`, expected `split` or `source` at line 1 column 40"},
        ReadErrorCase{"ModeNull", R"({"markdown":"","cursor":0,"mode":null})", "expected value at line 1 column 34"},
        ReadErrorCase{"ModeTaggedWithValue", R"({"markdown":"","cursor":0,"mode":{"split":1}})",
                      "invalid type: integer `1`, expected unit at line 1 column 43"},
        ReadErrorCase{"ModeTaggedUnknown", R"({"markdown":"","cursor":0,"mode":{"splat":null}})",
                      "unknown variant `splat`, expected `split` or `source` at line 1 column 41"},
        ReadErrorCase{"CursorTwice", R"({"markdown":"","cursor":0,"cursor":1})", "duplicate field `cursor` at line 1 column 34"},
        ReadErrorCase{"ThreeElements", R"(["m",1,"split"])",
                      "invalid length 9, expected struct DocumentPayload with 12 elements at line 1 column 15"},
        ReadErrorCase{"NoElements", "[]", "invalid length 0, expected struct DocumentPayload with 12 elements at line 1 column 2"},
        ReadErrorCase{"OneElement", R"(["m"])",
                      "invalid length 1, expected struct DocumentPayload with 12 elements at line 1 column 5"},
        ReadErrorCase{"NineElements", R"(["m",1,"split",null,[],0,[],[],"n"])",
                      "invalid length 9, expected struct DocumentPayload with 12 elements at line 1 column 35"},
        ReadErrorCase{"ThirteenElements", R"(["m",1,"split",null,[],0,[],[],"n","c","d",[],1])",
                      "trailing characters at line 1 column 47"},
        ReadErrorCase{"ModeEmptyObject", R"({"markdown":"","cursor":0,"mode":{}})", "expected value at line 1 column 35"},
        ReadErrorCase{"ModeTwoNames", R"({"markdown":"","cursor":0,"mode":{"split":null,"source":null}})",
                      "expected value at line 1 column 47"},
        ReadErrorCase{"ModeTaggedEndsEarly", R"({"markdown":"","cursor":0,"mode":{"split":)",
                      "EOF while parsing a value at line 1 column 42"},
        ReadErrorCase{"TenElements", R"(["m",1,"split",null,[],0,[],[],"n","c"])",
                      "invalid length 10, expected struct DocumentPayload with 12 elements at line 1 column 39"},
        ReadErrorCase{"Text", R"("doc")", "invalid type: string \"doc\", expected struct DocumentPayload at line 1 column 5"}),
    [](const ::testing::TestParamInfo<ReadErrorCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pw::documents
