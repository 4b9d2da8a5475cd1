/*
 * Pins the JSON forms of the live-session snapshot, the replay record and the service
 * acknowledgement with exact byte strings, checking key order, null versus omitted keys, and
 * compact versus indented layout. entry and full_session build the values that most golden tests
 * then vary. Table-driven cases check that both readers accept the object form and the positional
 * array form, and that they report exact error messages with positions. Reading from an already
 * parsed value gives the same messages without positions.
 */
#include "documents/live_session.h"

#include <gtest/gtest.h>

namespace pw::documents {
namespace {

json::Value entry(uint64_t t, uint64_t pos, std::string del, std::string ins) {
  json::Object o;  // keys go in as t, pos, del, ins; the object keeps them in byte order
  o.emplace("t", json::Value(t));
  o.emplace("pos", json::Value(pos));
  o.emplace("del", json::Value(std::move(del)));
  o.emplace("ins", json::Value(std::move(ins)));
  return json::Value(std::move(o));
}

// Fills most fields. history_base_t is set to 0 to show that a present optional is written even
// when zero. Checkpoint, tail, client_platform and app_version stay unset, so the compact golden
// shows them left out.
LiveStudentSession full_session() {
  LiveStudentSession s;
  s.id = live_session_id("Ana", "a1");
  s.assignment_id = "a1";
  s.assignment_title = "Essay";
  s.course = "English";
  s.classroom = "Room 4";
  s.student_name = "Ana";
  s.current_text = "Hello";
  s.document_history = json::Value(json::Array{entry(1, 0, "", "Hello")});
  s.history_base_t = 0;
  // The golden output writes this time as -1, so focus event times are signed.
  s.focus_events = {FocusEvent{-1, "blurred", "alt-tab"}};
  s.url_history = {UrlVisit{5, "u", true, "s"}};
  s.last_activity_at = "2024-05-01T08:00:00+02:00";
  s.schedule_open = true;
  s.hid_active = true;
  s.replay_session_id = replay_session_id(s.id);
  s.updated_at = "2024-05-01T08:00:01+02:00";
  return s;
}

// Keys follow json_fields order, not alphabetical order. classroom is set, while current_url and
// current_url_title are unset and appear as null. The unset omit-when-none fields and the empty
// tail are absent.
TEST(LiveSessionWriter, GoldenCompactBody) {
  EXPECT_EQ(json::to_compact(full_session()),
            R"({"id":"Ana:a1","assignment_id":"a1","assignment_title":"Essay","course":"English",)"
            R"("classroom":"Room 4","student_name":"Ana","current_text":"Hello",)"
            R"("document_history":[{"del":"","ins":"Hello","pos":0,"t":1}],"history_base_t":0,"keystroke_log":"",)"
            R"("focus_events":[{"t":-1,"state":"blurred","reason":"alt-tab"}],"current_url":null,)"
            R"("current_url_title":null,"url_history":[{"t":5,"url":"u","allowed":true,"source":"s"}],)"
            R"("violation_count":0,"violations":[],"last_activity_at":"2024-05-01T08:00:00+02:00",)"
            R"("schedule_open":true,"focused":false,"hid_active":true,"capture_replay":false,)"
            R"("replay_session_id":"replay:Ana:a1","updated_at":"2024-05-01T08:00:01+02:00"})");
}

// The incremental shape: an empty history plus a tail, with base count and checkpoint present even
// as 0 and "". Resetting classroom and replay id turns them into null rather than removing them,
// and an empty updated_at is still written.
TEST(LiveSessionWriter, GoldenCompactIncrementalBody) {
  LiveStudentSession s = full_session();
  s.classroom.reset();
  s.document_history = json::Value(json::Array{});
  s.document_history_tail = {entry(2, 5, "", "!")};
  s.history_base_count = 0;
  s.current_text_checkpoint = "";
  s.replay_session_id.reset();
  s.client_platform = std::string(kClientPlatform);
  s.app_version = "0.1.1";
  s.updated_at = "";
  EXPECT_EQ(json::to_compact(s),
            R"({"id":"Ana:a1","assignment_id":"a1","assignment_title":"Essay","course":"English",)"
            R"("classroom":null,"student_name":"Ana","current_text":"Hello","document_history":[],)"
            R"("document_history_tail":[{"del":"","ins":"!","pos":5,"t":2}],"history_base_count":0,)"
            R"("history_base_t":0,"current_text_checkpoint":"","keystroke_log":"",)"
            R"("focus_events":[{"t":-1,"state":"blurred","reason":"alt-tab"}],"current_url":null,)"
            R"("current_url_title":null,"url_history":[{"t":5,"url":"u","allowed":true,"source":"s"}],)"
            R"("violation_count":0,"violations":[],"last_activity_at":"2024-05-01T08:00:00+02:00",)"
            R"("schedule_open":true,"focused":false,"hid_active":true,"capture_replay":false,)"
            R"("replay_session_id":null,"client_platform":"linux","app_version":"0.1.1","updated_at":""})");
}

// A mostly default snapshot in the indented file form: two-space indent, ": " after keys and no
// trailing newline. The focus event without a reason drops its reason key, while the unset
// nullable fields still print null.
TEST(LiveSessionWriter, GoldenPrettyFile) {
  LiveStudentSession s;
  s.assignment_id = "a";
  s.student_name = "s";
  s.document_history_tail = {entry(2, 0, "", "x")};
  s.focus_events = {FocusEvent{1, "focused", std::nullopt}};
  s.current_url = "https://x";
  s.violation_count = 1;
  s.violations = {PolicyViolationRecord{2, "blocked_url", "d"}};
  s.focused = true;
  s.capture_replay = true;
  EXPECT_EQ(serialize_live_session_pretty(s),
            "{\n"
            "  \"id\": \"\",\n"
            "  \"assignment_id\": \"a\",\n"
            "  \"assignment_title\": \"\",\n"
            "  \"course\": \"\",\n"
            "  \"classroom\": null,\n"
            "  \"student_name\": \"s\",\n"
            "  \"current_text\": \"\",\n"
            "  \"document_history\": [],\n"
            "  \"document_history_tail\": [\n"
            "    {\n"
            "      \"del\": \"\",\n"
            "      \"ins\": \"x\",\n"
            "      \"pos\": 0,\n"
            "      \"t\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"keystroke_log\": \"\",\n"
            "  \"focus_events\": [\n"
            "    {\n"
            "      \"t\": 1,\n"
            "      \"state\": \"focused\"\n"
            "    }\n"
            "  ],\n"
            "  \"current_url\": \"https://x\",\n"
            "  \"current_url_title\": null,\n"
            "  \"url_history\": [],\n"
            "  \"violation_count\": 1,\n"
            "  \"violations\": [\n"
            "    {\n"
            "      \"t\": 2,\n"
            "      \"kind\": \"blocked_url\",\n"
            "      \"detail\": \"d\"\n"
            "    }\n"
            "  ],\n"
            "  \"last_activity_at\": \"\",\n"
            "  \"schedule_open\": false,\n"
            "  \"focused\": true,\n"
            "  \"hid_active\": false,\n"
            "  \"capture_replay\": true,\n"
            "  \"replay_session_id\": null,\n"
            "  \"updated_at\": \"\"\n"
            "}");
}

// Checks that the two writers hold the same content by comparing parsed values, then requires that
// the compact body has no whitespace outside quoted text.
TEST(LiveSessionWriter, PrettyAndCompactHoldTheSameObject) {
  const LiveStudentSession s = full_session();
  auto compact = json::parse(json::to_compact(s));
  auto pretty = json::parse(serialize_live_session_pretty(s));
  ASSERT_TRUE(compact.ok() && pretty.ok());
  EXPECT_EQ(*compact, *pretty);
  const std::string body = json::to_compact(s);
  std::string outside_texts;
  bool in_text = false;
  for (size_t i = 0; i < body.size(); ++i) {
    // A quote toggles the in-string state unless a backslash comes right before it; only bytes
    // outside strings are collected.
    if (body[i] == '"' && (i == 0 || body[i - 1] != '\\')) in_text = !in_text;
    else if (!in_text) outside_texts += body[i];
  }
  EXPECT_EQ(outside_texts.find_first_of(" \n\t\r"), std::string::npos);
}

// The snapshot's history is emptied to show that the replay takes the separately supplied whole
// history instead. Its id comes from the snapshot's replay_session_id.
TEST(ReplayWriter, GoldenBody) {
  LiveStudentSession s = full_session();
  s.document_history = json::Value(json::Array{});  // an incremental snapshot; the replay still carries everything
  const std::vector<json::Value> whole{entry(0, 0, "", "Hell"), entry(1, 4, "", "o")};
  EXPECT_EQ(json::to_compact(replay_record_for(s, whole)),
            R"({"id":"replay:Ana:a1","live_session_id":"Ana:a1","assignment_id":"a1","assignment_title":"Essay",)"
            R"("course":"English","classroom":"Room 4","student_name":"Ana","current_text":"Hello",)"
            R"("document_history":[{"del":"","ins":"Hell","pos":0,"t":0},{"del":"","ins":"o","pos":4,"t":1}],)"
            R"("keystroke_log":"","focus_events":[{"t":-1,"state":"blurred","reason":"alt-tab"}],)"
            R"("current_url":null,"current_url_title":null,"url_history":[{"t":5,"url":"u","allowed":true,"source":"s"}],)"
            R"("violation_count":0,"violations":[],"last_activity_at":"2024-05-01T08:00:00+02:00",)"
            R"("focused":false,"hid_active":true,"start_wall_ns":0,"updated_at":"2024-05-01T08:00:01+02:00"})");
}

// A default snapshot still yields every key: classroom is written as null, and with no replay id
// and an empty snapshot id the replay id falls back to "replay:".
TEST(ReplayWriter, AlwaysTwentyOneKeys) {
  LiveStudentSession s;
  auto parsed = json::parse(json::to_compact(replay_record_for(s, {})));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->as_object().size(), 21u);
  EXPECT_TRUE(parsed->find("classroom")->is_null());
  EXPECT_EQ(parsed->find("id")->as_string(), "replay:");
}

// ---------------------------------------------------------------- acknowledgement

struct AckCase {
  const char* name;
  std::string body;
  LiveSessionPublishAck ack;
  std::string error;  // non-empty: expected failure
  // Its name, in listings and failure messages, rather than its bytes.
  friend void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }
};

class AckTable : public ::testing::TestWithParam<AckCase> {};

// An empty expected error means the body must read to exactly the expected acknowledgement;
// otherwise reading must fail with exactly that message, position included.
TEST_P(AckTable, Reads) {
  const AckCase& c = GetParam();
  auto r = json::read_bytes<LiveSessionPublishAck>(c.body);
  if (c.error.empty()) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.ack);
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The object form accepts fields in any order and skips unknown keys, nested ones included. The
// array form is read by position: " [ ] " gives all defaults, [7] sets only
// accepted_history_count, and a fifth element is reported as trailing characters. The largest u64
// fits latest_history_t. Duplicate keys, negative or fractional counts, numbers given as flags,
// trailing text and empty input each fail with a line and column.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AckTable,
    ::testing::Values(
        AckCase{"EmptyObject", "{}", {}, ""}, AckCase{"EmptyArray", " [ ] \n", {}, ""},
        AckCase{"ArrayOfOne", "[7]", {7, 0, false, false}, ""},
        AckCase{"Full", R"({"x":{"y":[1]},"used_checkpoint":true,"needs_checkpoint":true,"latest_history_t":18446744073709551615,"accepted_history_count":3})",
                {3, 18446744073709551615ull, true, true}, ""},
        AckCase{"ArrayOfFive", "[1,2,true,false,0]", {}, "trailing characters at line 1 column 17"},
        AckCase{"Null", "null", {}, "invalid type: null, expected struct LiveSessionPublishAck at line 1 column 4"},
        AckCase{"DuplicateFlag", R"({"needs_checkpoint":true,"needs_checkpoint":true})", {},
                "duplicate field `needs_checkpoint` at line 1 column 43"},
        AckCase{"NegativeCount", R"({"accepted_history_count":-1})", {},
                "invalid value: integer `-1`, expected usize at line 1 column 28"},
        AckCase{"FractionalCount", R"({"accepted_history_count":1.5})", {},
                "invalid type: floating point `1.5`, expected usize at line 1 column 29"},
        AckCase{"FlagAsNumber", R"({"needs_checkpoint":1})", {},
                "invalid type: integer `1`, expected a boolean at line 1 column 21"},
        AckCase{"TrailingText", "{} x", {}, "trailing characters at line 1 column 4"},
        AckCase{"Empty", "", {}, "EOF while parsing a value at line 1 column 0"}),
    [](const ::testing::TestParamInfo<AckCase>& param_info) { return std::string(param_info.param.name); });

// All four fields are written in declaration order, defaults included, on one line.
TEST(AckWriter, OneCompactLine) {
  EXPECT_EQ(json::to_compact(LiveSessionPublishAck{3, 9, true, false}),
            R"({"accepted_history_count":3,"latest_history_t":9,"needs_checkpoint":true,"used_checkpoint":false})");
}

// ---------------------------------------------------------------- snapshot reading

const char* const kRequired =
    R"("assignment_id":"a","assignment_title":"t","course":"c","student_name":"s","current_text":"x",)"
    R"("document_history":[],"keystroke_log":"","focus_events":[],"url_history":[],"violation_count":0,)"
    R"("violations":[],"last_activity_at":"l","schedule_open":true,"focused":false,"hid_active":false)";

// Sets every optional so that the omitted-when-none fields are read back as well. Each text must
// come back equal both through read_text and through parse followed by from_value.
TEST(LiveSessionReader, RoundTripsBothForms) {
  LiveStudentSession s = full_session();
  s.document_history_tail = {entry(3, 1, "a", "")};
  s.history_base_count = 4;
  s.current_text_checkpoint = "Hello";
  s.client_platform = "linux";
  s.app_version = std::string(app_version());
  for (const std::string& text : {json::to_compact(s), serialize_live_session_pretty(s)}) {
    auto back = json::read_text<LiveStudentSession>(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, s);
    // The second route goes through a generic parsed value and must give the same snapshot as
    // reading the text directly.
    auto from_value = json::from_value<LiveStudentSession>(*json::parse(text));
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(*from_value, s);
  }
}

// Only the required keys are given, so id and updated_at read as empty and capture_replay as
// false. Every optional, including the null-when-none ones, stays empty.
TEST(LiveSessionReader, OnlyRequiredKeysTakeDefaults) {
  auto s = json::read_text<LiveStudentSession>(std::string("{") + kRequired + "}");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->id, "");
  EXPECT_EQ(s->updated_at, "");
  EXPECT_FALSE(s->capture_replay);
  EXPECT_TRUE(s->document_history_tail.empty());
  EXPECT_FALSE(s->classroom || s->history_base_count || s->history_base_t || s->current_text_checkpoint ||
               s->current_url || s->current_url_title || s->replay_session_id || s->client_platform ||
               s->app_version);
}

// Gives the first n of 29 positional values: one per field in json_fields order (28 fields, with
// "id" first and "u" as updated_at), plus one extra 0 for the too-long case.
std::string array_of(size_t n) {
  const std::string all[] = {R"("id")", R"("a")", R"("t")", R"("c")", "null", R"("s")", R"("x")", "[]", "[]",
                             "null", "null", "null", R"("")", "[]", "null", "null", "[]", "0", "[]", R"("l")",
                             "true", "false", "false", "true", "null", "null", "null", R"("u")", "0"};
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + all[i];
  return out + "]";
}

// Twenty-three elements end at hid_active, the last required field, so the defaulted fields after
// it take their defaults. With 28 elements updated_at reads "u".
TEST(LiveSessionReader, ArrayFormOfTwentyThree) {
  auto s = json::read_text<LiveStudentSession>(array_of(23));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(s->capture_replay);
  EXPECT_EQ(s->updated_at, "");
  EXPECT_EQ(json::read_text<LiveStudentSession>(array_of(28))->updated_at, "u");
}

struct SnapshotErrorCase {
  const char* name;
  std::string input;
  std::string text_error;
  std::string value_error;  // empty: same message without the position; "-": text only
  // Its name, in listings and failure messages, rather than its bytes.
  friend void PrintTo(const SnapshotErrorCase& c, std::ostream* os) { *os << c.name; }
};

class SnapshotErrors : public ::testing::TestWithParam<SnapshotErrorCase> {};

// Each input is read as text and must fail with the positioned message. Unless the case is marked
// text-only, it is then parsed and read again from the value.
TEST_P(SnapshotErrors, TextAndValueReadings) {
  const SnapshotErrorCase& c = GetParam();
  auto from_text = json::read_text<LiveStudentSession>(c.input);
  ASSERT_FALSE(from_text.ok());
  EXPECT_EQ(from_text.error(), c.text_error);
  if (c.value_error == "-") return;  // a generic value holds each key once: no duplicates
  auto parsed = json::parse(c.input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  auto from_value = json::from_value<LiveStudentSession>(*parsed);
  ASSERT_FALSE(from_value.ok());
  std::string expected = c.value_error;
  // Without an explicit value message, the expected one is the text message cut before " at line
  // ", for example "missing field `course`".
  if (expected.empty()) expected = c.text_error.substr(0, c.text_error.find(" at line "));
  EXPECT_EQ(from_value.error(), expected);
}

// Appends keys after the full required set. FocusedTwice fails as a duplicate because kRequired
// already holds focused, and the reported columns count past that whole prefix.
std::string with(const std::string& extra) { return std::string("{") + kRequired + "," + extra + "}"; }
// The required keys with the history replaced.
std::string with_history(const std::string& history) {
  // 21 is the length of "document_history":[], so only that key's empty array is replaced. The
  // added id keeps the object otherwise complete.
  std::string s = with("\"id\":\"i\"");
  return s.replace(s.find("\"document_history\":[]"), 21, "\"document_history\":" + history);
}

// Object cases report the first missing required field in declaration order: assignment_id, then
// course, then t inside a focus event. Null is rejected for defaulted non-optional fields such as
// id and capture_replay, counts must be non-negative numbers, and the history must be an array. In
// the array cases the length reported is the position of the first field that could not default:
// [] stops at assignment_id (1), and four elements stop at student_name (5) because classroom
// defaults.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SnapshotErrors,
    ::testing::Values(
        SnapshotErrorCase{"EmptyObject", "{}", "missing field `assignment_id` at line 1 column 2", ""},
        SnapshotErrorCase{"LacksCourseAndStudent", R"({"assignment_id":"a","assignment_title":"t"})",
                          "missing field `course` at line 1 column 44", ""},
        SnapshotErrorCase{"CaptureReplayNull", with(R"("capture_replay":null)"),
                          "invalid type: null, expected a boolean at line 1 column 307", ""},
        SnapshotErrorCase{"IdNull", with(R"("id":null)"), "invalid type: null, expected a string at line 1 column 295", ""},
        SnapshotErrorCase{"ClassroomTwice", with(R"("classroom":null,"classroom":"x")"),
                          "duplicate field `classroom` at line 1 column 314", "-"},
        SnapshotErrorCase{"FocusedTwice", with(R"("focused":false)"), "duplicate field `focused` at line 1 column 295", "-"},
        SnapshotErrorCase{"NegativeCount", R"({"violation_count":-1})",
                          "invalid value: integer `-1`, expected usize at line 1 column 21", ""},
        SnapshotErrorCase{"CountAsText", R"({"violation_count":"3"})",
                          "invalid type: string \"3\", expected usize at line 1 column 22", ""},
        SnapshotErrorCase{"FocusWithoutTime", R"({"focus_events":[{"state":"s"}]})",
                          "missing field `t` at line 1 column 30", ""},
        SnapshotErrorCase{"EmptyArray", "[]",
                          "invalid length 1, expected struct LiveStudentSession with 28 elements at line 1 column 2", ""},
        SnapshotErrorCase{"FourElements", array_of(4),
                          "invalid length 5, expected struct LiveStudentSession with 28 elements at line 1 column 18", ""},
        SnapshotErrorCase{"FourteenElements", array_of(14),
                          "invalid length 14, expected struct LiveStudentSession with 28 elements at line 1 column 58", ""},
        SnapshotErrorCase{"TwentyTwoElements", array_of(22),
                          "invalid length 22, expected struct LiveStudentSession with 28 elements at line 1 column 91", ""},
        SnapshotErrorCase{"TwentyNineElements", array_of(29), "trailing characters at line 1 column 122",
                          "invalid length 29, expected fewer elements in array"},
        SnapshotErrorCase{"HistoryAsObject", with_history(R"({"t":1})"),
                          "invalid type: map, expected a sequence at line 1 column 114", ""},
        SnapshotErrorCase{"HistoryNull", with_history("null"),
                          "invalid type: null, expected a sequence at line 1 column 118", ""},
        SnapshotErrorCase{"HistoryEntryUnfinished", with_history(R"([{"t":1},{"t":])"),
                          "expected value at line 1 column 129", "-"},
        SnapshotErrorCase{"Number", "7", "invalid type: integer `7`, expected struct LiveStudentSession at line 1 column 1", ""}),
    [](const ::testing::TestParamInfo<SnapshotErrorCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pw::documents
