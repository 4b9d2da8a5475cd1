/*
 * Tests the JSON reading and writing of assignment records and the records nested in them: windows
 * and active days, rubric criteria, reference documents, feedback, annotations, student requests
 * and linked references. Records are written compactly with json::to_compact, or indented with
 * json::to_indented or serialize_assignment. They are read back from text with json::read_text or
 * read_assignment_text, or from raw bytes with json::read_bytes, and most cases run through both a
 * text and a byte reader. Records are accepted as objects with keys in any order, or as arrays in
 * declared field order. Tests compare exact error messages, including the line and column where
 * each error is reported. Error tables use PlacedCase, which splits each input in two at the point
 * where the error should be reported, and outcome, which turns a read result into "OK" or its
 * error text.
 */
#include "records/assignment.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "records/test_support.h"

namespace pw::records {
namespace {

using test_support::outcome;
using test_support::PlacedCase;

// Base object with only the members that have no default; many tests splice text into or out of
// it, so they rely on it being compact, holding `"windows":[]` verbatim, and having id ahead of
// title.
const std::string kRequiredOnly(test_support::kMinimalAssignment);

// Window active on Monday only, from 9:00 to 10:00, with minutes and end date left at their
// defaults; the golden outputs below depend on these exact values.
AssignmentWindow monday_window() {
  AssignmentWindow w;
  w.label = "Mon";
  w.days.monday = true;
  w.start_hour = 9;
  w.end_hour = 10;
  return w;
}

// Record with every field set, including characters that need escaping (quote, tab, slash,
// non-ASCII, newline and a control character) and numbers with no clock or score sense, such as
// start_hour 25, end_minute 255, a rubric score of 65535 and an annotation end of
// 18446744073709551615, so round trips show the values come back unchanged.
Assignment full_assignment() {
  Assignment a;
  a.id = "as-1";
  a.title = "Essay \"one\"\t/ é";
  a.course = "English";
  a.classroom_id = "c-1";
  a.classroom_name = "Class";
  a.prompt = "Write.";
  a.instructions = "Line1\nLine2\u0001";
  a.starter_document = "# Start";
  AssignmentWindow w = monday_window();
  w.end_date = json::Date{2024, 6, 30};
  w.days.sunday = true;
  AssignmentWindow w2 = monday_window();
  w2.start_hour = 25;
  w2.end_minute = 255;
  a.windows = {w, w2};
  a.policy.require_lockdown = true;
  a.policy.export_allowed = true;
  a.editor_policy = {"georgia", 14, "1.5", true};
  a.browser_policy = {false, "https://h.test", "blacklist", {"x.test"}, false};
  a.assigned_students = {"Ann", "Bo"};
  a.linked_assignment_ids = {"as-0"};
  a.reference_documents = {{"r1", "Ref", "application/pdf", "data:application/pdf;base64,AAAA", 3}};
  a.rubric = {{"id-1", "Thesis", "Clear", 10}, {"id-2", "Style", "", 0}};
  StudentFeedback f;
  f.rubric_scores = {{"id-1", 8}, {"Style", 65535}};
  f.teacher_comment = "Good";
  f.returned_for_revision = true;
  f.grade_label = "B";
  f.grade_score = "85";
  FeedbackAnnotation an;
  an.id = "n1";
  an.type = "suggestion";
  an.start = 3;
  an.end = 18446744073709551615ull;
  an.quote = "q";
  an.replacement = "r";
  an.resolved_by_student = true;
  an.resolved_at = "2024-05-01T10:00:00Z";
  f.inline_annotations = {an, FeedbackAnnotation{}};
  f.updated_at = "t";
  f.actor_email = "t@x.test";
  a.student_feedback = f;
  a.student_access_request = StudentAccessRequest{{"Ann", "2024-05-01", "please"}};
  a.student_feedback_request = StudentFeedbackRequest{{"Ann", std::nullopt, ""}};
  a.temporary_access_until = "2024-05-01T12:00:00+02:00";
  a.student_temporary_access_until = {{"ann", "2024-05-02T00:00:00Z"}, {"bo", "x"}};
  a.access_revoked = true;
  a.created_at = "2024-01-01";
  a.updated_at = "2024-01-02";
  return a;
}

// Writes the full record in file form and compact form, then reads each back through both the text
// and byte readers; every read must give back an equal record.
TEST(Assignment, RoundTripAllFormsAndInputs) {
  const Assignment a = full_assignment();
  const std::string file = serialize_assignment(a);
  const std::string ui = json::to_compact(a);
  EXPECT_EQ(*json::read_text<Assignment>(file), a);
  EXPECT_EQ(*read_assignment_text(ui), a);
  EXPECT_EQ(*json::read_bytes<Assignment>(file), a);
  EXPECT_EQ(*json::read_bytes<Assignment>(ui), a);
  // The compact form must contain no newline, so the newline inside instructions has to be written
  // escaped.
  EXPECT_EQ(ui.find('\n'), std::string::npos);
}

// Reading the required-only object fills every other field with its default, and compact output
// then shows those defaults: optionals as null, empty lists and maps, all policy flags false, and
// the stated editor and browser settings.
TEST(Assignment, EmptyOptionalsWrittenAsNullAndReadBack) {
  auto a = json::read_bytes<Assignment>(kRequiredOnly);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(json::to_compact(*a),
            R"({"id":"a1","title":"T","course":"C","classroom_id":null,"classroom_name":null,"prompt":"P",)"
            R"("instructions":"I","starter_document":"","windows":[],)"
            R"("policy":{"allow_dictation":false,"allow_offline_editing":false,"copy_paste_allowed":false,)"
            R"("export_allowed":false,"images_allowed":false,"require_lockdown":false,)"
            R"("require_permission_to_rejoin":false,"require_fullscreen":false,"show_rubric_to_student":false},)"
            R"("editor_policy":{"font_family":"times","font_size":12,"line_height":"double","font_locked":false},)"
            R"("browser_policy":{"browser_enabled":true,"home_url":"","mode":"whitelist","allowed_domains":[],)"
            R"("log_all_navigation":true},"assigned_students":[],"linked_assignment_ids":[],)"
            R"("reference_documents":[],"rubric":[],"student_feedback":null,"student_access_request":null,)"
            R"("student_feedback_request":null,"temporary_access_until":null,"student_temporary_access_until":{},)"
            R"("access_revoked":false,"created_at":"c","updated_at":"u"})");
  // A default-constructed Assignment with only the required fields set must equal what was read,
  // so the struct's own defaults and the reader's defaults have to agree.
  Assignment want;
  want.id = "a1";
  want.title = "T";
  want.course = "C";
  want.prompt = "P";
  want.instructions = "I";
  want.created_at = "c";
  want.updated_at = "u";
  EXPECT_EQ(*a, want);
  // The file form of the same record also reads back unchanged.
  EXPECT_EQ(*read_assignment_text(serialize_assignment(*a)), *a);
}

// serialize_assignment indents two spaces per level, puts each member on its own line, writes an
// absent end_date as null, and writes empty lists and maps as [] and {} on one line.
TEST(Assignment, FileFormIndentationGolden) {
  Assignment a = *json::read_bytes<Assignment>(kRequiredOnly);
  a.windows = {monday_window()};
  const std::string file = serialize_assignment(a);
  const std::string window_part =
      "  \"windows\": [\n"
      "    {\n"
      "      \"label\": \"Mon\",\n"
      "      \"days\": {\n"
      "        \"monday\": true,\n"
      "        \"tuesday\": false,\n"
      "        \"wednesday\": false,\n"
      "        \"thursday\": false,\n"
      "        \"friday\": false,\n"
      "        \"saturday\": false,\n"
      "        \"sunday\": false\n"
      "      },\n"
      "      \"end_date\": null,\n"
      "      \"start_hour\": 9,\n"
      "      \"start_minute\": 0,\n"
      "      \"end_hour\": 10,\n"
      "      \"end_minute\": 0\n"
      "    }\n"
      "  ],\n"
      "  \"policy\": {\n"
      "    \"allow_dictation\": false,\n";
  EXPECT_NE(file.find(window_part), std::string::npos) << file;
  EXPECT_NE(file.find("\n  \"student_temporary_access_until\": {},\n  \"access_revoked\": false,\n"),
            std::string::npos);
  EXPECT_NE(file.find("  \"assigned_students\": [],\n"), std::string::npos);
  // rfind with position 0 is a prefix test: the file must open with the id and title members in
  // that order.
  EXPECT_EQ(file.rfind("{\n  \"id\": \"a1\",\n  \"title\": \"T\",\n", 0), 0u);
  // The file ends with the closing brace and no newline after it.
  EXPECT_TRUE(file.ends_with(",\n  \"updated_at\": \"u\"\n}")) << file;
}

TEST(Assignment, KeysInAnyOrderAndEscapedKeys) {
  auto a = read_assignment_text(
      R"({"updated_at":"u","created_at":"c","windows":[],"instructions":"I","prompt":"P","course":"C",)"
      R"("\u0074itle":"T","Title":"ignored","id":"a1"})");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, *json::read_bytes<Assignment>(kRequiredOnly));
}

// The 24 elements of a valid array form; positions 3, 4 and 16..19 null.
std::vector<std::string> array_elements() {
  // Index 7 is the empty starter document; 8 and 12 to 15 are empty lists; 9 to 11 are the three
  // policy records given as empty objects; 20 is an empty map; 21 is false.
  return {R"("a1")", R"("T")", R"("C")", "null", "null", R"("P")", R"("I")", R"("")", "[]", "{}", "{}", "{}",
          "[]",      "[]",     "[]",     "[]",   "null", "null", "null", "null", "{}",   "false", R"("c")", R"("u")"};
}

// Joins the first n elements of e into a JSON array. For example, n = 2 gives `["a1","T"]` and n =
// 0 gives `[]`. n must not exceed e.size().
std::string join_array(const std::vector<std::string>& e, size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + e[i];
  return s + "]";
}

// The 24-element array form must read the same as the required-only object, since array elements
// map to fields by position.
TEST(Assignment, ArrayFormEqualsObjectForm) {
  auto e = array_elements();
  auto a = json::read_bytes<Assignment>(join_array(e, 24));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, *json::read_bytes<Assignment>(kRequiredOnly));
  // The full record written as values in order reads back the same.
  Assignment full = full_assignment();
  // Parses the compact object into a generic value, so each member can be copied out and emitted
  // again in field order.
  json::Value obj = *json::parse(json::to_compact(full));
  std::string arr = "[";
  bool first = true;
  // Must list every field in declared order, the same order as the compact output; a reordered key
  // would put later elements into the wrong fields.
  const char* keys[] = {"id", "title", "course", "classroom_id", "classroom_name", "prompt", "instructions",
                        "starter_document", "windows", "policy", "editor_policy", "browser_policy",
                        "assigned_students", "linked_assignment_ids", "reference_documents", "rubric",
                        "student_feedback", "student_access_request", "student_feedback_request",
                        "temporary_access_until", "student_temporary_access_until", "access_revoked",
                        "created_at", "updated_at"};
  for (const char* k : keys) {
    arr += (first ? "" : ",") + json::to_compact(*obj.find(k));
    first = false;
  }
  arr += "]";
  EXPECT_EQ(*read_assignment_text(arr), full);
}

// Feeds arrays of 0 to 25 elements. A short array fails with the position of the first absent
// element that has no default, not the count given. With 3 elements, the optional classroom fields
// at 3 and 4 are skipped and prompt at 5 is reported. With 9 to 22 elements, everything before
// created_at at 22 has a default. The column is the closing bracket, in.size().
TEST(Assignment, ArrayLengthTable) {
  auto e = array_elements();
  // Adds a 25th element so that n = 25 can test an over-long array.
  e.push_back(R"("extra")");
  const std::pair<size_t, int> cases[] = {{0, 0},   {1, 1},   {2, 2},   {3, 5},   {4, 5},   {5, 5},  {6, 6},
                                          {7, 8},   {8, 8},   {9, 22},  {15, 22}, {22, 22}, {23, 23}, {24, -1},
                                          {25, -2}};
  for (const auto& [n, want] : cases) {
    const std::string in = join_array(e, n);
    SCOPED_TRACE(in);
    const std::string got = outcome(json::read_bytes<Assignment>(in));
    // -1 means the full array reads fine. -2 means 25 elements, reported as trailing characters at
    // the opening quote of the extra element; since `"extra"]` is 8 characters, that quote is at
    // column in.size() - 7.
    if (want == -1) EXPECT_EQ(got, "OK");
    else if (want == -2) EXPECT_EQ(got, "trailing characters at line 1 column " + std::to_string(in.size() - 7));
    else
      EXPECT_EQ(got, "invalid length " + std::to_string(want) +
                         ", expected struct Assignment with 24 elements at line 1 column " + std::to_string(in.size()));
  }
  // A comma before the closing bracket of a full array is reported at that bracket, column
  // comma.size().
  std::string comma = join_array(array_elements(), 24);
  comma.insert(comma.size() - 1, ",");
  EXPECT_EQ(outcome(json::read_bytes<Assignment>(comma)), "trailing comma at line 1 column " + std::to_string(comma.size()));
}

// Puts null at each array position in turn. Positions 3, 4 and 16 to 19 accept it. Every other
// position fails naming the expected type, even starter_document, which may be left out of a short
// array but may not be null.
TEST(Assignment, NullByPosition) {
  const char* refused[24] = {"a string", "a string", "a string", nullptr, nullptr, "a string",
                             "a string", "a string", "a sequence", "struct AssignmentPolicy", "struct EditorPolicy",
                             "struct BrowserPolicy", "a sequence", "a sequence", "a sequence", "a sequence",
                             nullptr, nullptr, nullptr, nullptr, "a map", "a boolean", "a string", "a string"};
  for (size_t i = 0; i < 24; ++i) {
    auto e = array_elements();
    e[i] = "null";
    const std::string in = join_array(e, 24);
    SCOPED_TRACE(i);
    if (!refused[i]) {
      EXPECT_EQ(outcome(json::read_bytes<Assignment>(in)), "OK");
      continue;
    }
    size_t end = 1;  // just past the null
    // Sums element widths and the separating commas up to and including position i; for i = 0 this
    // gives 1 + 4 = 5 in `[null,...`.
    for (size_t j = 0; j <= i; ++j) end += e[j].size() + (j ? 1 : 0);
    EXPECT_EQ(outcome(read_assignment_text(in)),
              "invalid type: null, expected " + std::string(refused[i]) + " at line 1 column " + std::to_string(end));
  }
}

// Object with the required keys plus `extra` inserted after the first key.
std::string with_extra(const std::string& extra) {
  std::string s = kRequiredOnly;
  // Places extra directly after the opening brace, so it becomes the first member and the required
  // members follow it.
  return "{" + extra + "," + s.substr(1);
}

// Checks one PlacedCase against a reader, attaching the input to any failure so the failing table
// row can be found.
void expect_placed(const PlacedCase& c, const std::function<std::string(const std::string&)>& read) {
  SCOPED_TRACE(c.input());
  EXPECT_EQ(read(c.input()), c.expected());
}

// Each case runs through both readers, so text and byte reading must report the same first error
// at the same place.
TEST(Assignment, ObjectErrorsInOrderFound) {
  const std::string req = kRequiredOnly;
  const std::string tail = req.substr(1);  // the required members and the closing brace
  // Covers empty and truncated input, bare values of the wrong type, malformed literals reported
  // at their first wrong character, and unknown keys. Values of unknown keys are skipped even when
  // nested, but are still checked for syntax, as the trailing comma inside x shows. Duplicate
  // fields are reported at the repeated key before its value is read, so the broken `tru` is never
  // reached. Duplicate keys inside a map are accepted.
  const PlacedCase cases[] = {
      {"{}", "", "missing field `id`"},
      {"", "", "EOF while parsing a value"},
      {"[", "", "EOF while parsing a list"},
      {"{", "", "EOF while parsing an object"},
      {"nul", "", "EOF while parsing a value"},
      {"ni", "l", "expected ident"},
      {"null", "", "invalid type: null, expected struct Assignment"},
      {"-5", "", "invalid type: integer `-5`, expected struct Assignment"},
      {"1.5", "", "invalid type: floating point `1.5`, expected struct Assignment"},
      {"\"a\\\"b\"", "", "invalid type: string \"a\\\"b\", expected struct Assignment"},
      {"+", "1", "expected value"},
      // a missing field is placed past the closing brace, after everything else was checked
      {"{" + tail.substr(tail.find("\"title\"")), "", "missing field `id`"},
      {R"({"id":"a","Title":"T"})", "", "missing field `title`"},
      {R"({"title":"T" ")", R"(course":"C"})", "expected `,` or `}`"},
      {R"({"title":"T","x":{"y":[1,2,{"z":[]}]},"course":5)", "}", "invalid type: integer `5`, expected a string"},
      {R"({"title":"T","x":[1,])", "}", "trailing comma"},
      {R"({"x":"\q)", R"("})", "invalid escape"},
      {R"({"title":"T","title")", ":tru}", "duplicate field `title`"},
      {R"({"title":"T","title" )", ":tru}", "duplicate field `title`"},
      {R"({"classroom_id":null,"classroom_id")", R"(:"c"})", "duplicate field `classroom_id`"},
      {R"({"starter_document":null)", "," + tail, "invalid type: null, expected a string"},
      {R"({"policy":null)", "," + tail, "invalid type: null, expected struct AssignmentPolicy"},
      {R"({"access_revoked":"true")", "," + tail, "invalid type: string \"true\", expected a boolean"},
      {R"({"title":5)", "," + tail, "invalid type: integer `5`, expected a string"},
      {R"({"windows":)", "{}}", "invalid type: map, expected a sequence"},  // placed at the brace
      {R"({"classroom_id":nul,)", tail, "expected ident"},
      {R"({"student_feedback":ni)", "l," + tail, "expected ident"},
      {R"({"classroom_id":nul)", "", "EOF while parsing a value"},
      {R"({"classroom_id":null)", "", "EOF while parsing an object"},
      {R"({"temporary_access_until":null,)", tail, "OK"},
      {R"({"student_temporary_access_until":{"a":"1","a":"2"},)", tail, "OK"},
      {R"({"student_temporary_access_until":{"a":null)", "}," + tail, "invalid type: null, expected a string"},
      {req + "\n \t\r\n", "", "OK"},
      {req + req.substr(0, 1), req.substr(1), "trailing characters"},
  };
  for (const auto& c : cases) {
    expect_placed(c, [](const std::string& in) { return outcome(json::read_text<Assignment>(in)); });
    expect_placed(c, [](const std::string& in) { return outcome(json::read_bytes<Assignment>(in)); });
  }
  EXPECT_EQ(outcome(json::read_text<Assignment>(req + "\n x")), "trailing characters at line 2 column 2");
}

// Errors inside nested records carry their position in the whole assignment text. The day flags
// are accepted as a 7-element array. The date 2023-02-29 fails the leap-year check at the closing
// quote of the date string, 11 columns past the start of its 10 characters.
TEST(Assignment, NestedRecordErrors) {
  const std::string bad_window =
      R"({"label":"w","days":[true,true,true,true,true,true,true],"end_date":"2023-02-29","start_hour":1,"start_minute":0,"end_hour":2,"end_minute":0})";
  std::string in = std::string(kRequiredOnly);
  in.replace(in.find("\"windows\":[]"), 12, "\"windows\":[" + bad_window + "]");
  const size_t date_end = in.find("2023-02-29") + 11;
  EXPECT_EQ(outcome(json::read_bytes<Assignment>(in)), "input is out of range at line 1 column " + std::to_string(date_end));

  std::string fb = std::string(kRequiredOnly);
  // Makes student_feedback the first member; the null list item is refused where an annotation
  // record is expected, at column find + 4.
  fb.insert(1, R"("student_feedback":{"inline_annotations":[{},null]},)");
  EXPECT_EQ(outcome(read_assignment_text(fb)), "invalid type: null, expected struct FeedbackAnnotation at line 1 column " +
                                                   std::to_string(fb.find("null]") + 4));
  std::string rub = std::string(kRequiredOnly);
  // A whole-number float such as 4.0 is still refused for the u16 points field, reported at its
  // last digit.
  rub.insert(1, R"("rubric":[{"points":4.0}],)");
  EXPECT_EQ(outcome(read_assignment_text(rub)),
            "invalid type: floating point `4.0`, expected u16 at line 1 column " + std::to_string(rub.find("4.0") + 3));
}

// The byte reader rejects the byte pair put into the title as invalid unicode, while
// read_assignment_text accepts the same text; only the message prefix is compared. The same bytes
// inside the value of an unknown key pass the byte reader.
TEST(Assignment, BytesInputRequiresUtf8) {
  std::string in = kRequiredOnly;
  in.replace(in.find("\"T\""), 3, "\"\xC3\x28\"");
  EXPECT_EQ(outcome(json::read_bytes<Assignment>(in)).rfind("invalid unicode code point at line 1 column ", 0), 0u)
      << outcome(json::read_bytes<Assignment>(in));
  EXPECT_EQ(outcome(read_assignment_text(in)), "OK");
  std::string skipped = with_extra("\"unknown\":\"\xC3\x28\"");
  EXPECT_EQ(outcome(json::read_bytes<Assignment>(skipped)), "OK");
}

// ---------------------------------------------------------------- windows and days

TEST(Window, RoundTripAndNullEndDate) {
  // Compact window output keeps declared field order, writes days as an object of seven named
  // flags, and writes an absent end date as null.
  AssignmentWindow w = monday_window();
  EXPECT_EQ(json::to_compact(w),
            R"({"label":"Mon","days":{"monday":true,"tuesday":false,"wednesday":false,"thursday":false,)"
            R"("friday":false,"saturday":false,"sunday":false},"end_date":null,"start_hour":9,"start_minute":0,)"
            R"("end_hour":10,"end_minute":0})");
  EXPECT_NE(json::to_indented(w).find("\n  \"end_date\": null,\n"), std::string::npos);
  // A set end_date is written as a zero-padded year-month-day string. Windows and day sets read
  // back unchanged from either form, and days may also be given as a 7-element array in field
  // order.
  w.end_date = json::Date{2024, 2, 29};
  EXPECT_NE(json::to_compact(w).find(R"("end_date":"2024-02-29")"), std::string::npos);
  EXPECT_EQ(*json::read_bytes<AssignmentWindow>(json::to_compact(w)), w);
  EXPECT_EQ(*json::read_text<AssignmentWindow>(json::to_indented(w)), w);
  ActiveDays d{true, false, true, false, true, false, true};
  EXPECT_EQ(*json::read_text<ActiveDays>(json::to_indented(d)), d);
  EXPECT_EQ(*json::read_bytes<ActiveDays>(json::to_compact(d)), d);
  EXPECT_EQ(*json::read_bytes<ActiveDays>("[true,false,true,false,true,false,true]"), d);
}

// Window object up to its end_date member, with days as an array; the cases append an end_date
// value and close the object.
const std::string kWindowHead =
    R"({"label":"w","days":[false,false,false,false,false,false,false],"start_hour":1,"start_minute":2,"end_hour":3,"end_minute":4,)";

// Dates accept unpadded and space-padded parts but check month lengths and leap years; other
// shapes fail with the date parser's messages. Hours and minutes are plain u8 values, so 24, 60
// and 255 pass while 300 fails. A missing label is reported whichever other keys are present.
// Array windows report the first absent element without a default: two elements report 3, because
// end_date at 2 may be absent but start_hour at 3 may not.
TEST(Window, Errors) {
  const std::string days7 = "[true,true,true,true,true,true,true]";
  const std::string h = kWindowHead;
  const PlacedCase cases[] = {
      {h + R"("end_date":null})", "", "OK"},
      {h + R"("end_date":"2024-1-5"})", "", "OK"},
      {h + R"("end_date":" 2024 - 05 - 01 "})", "", "OK"},
      {h + R"("end_date":"2024-02-29"})", "", "OK"},
      {h + R"("end_date":"2023-02-29")", "}", "input is out of range"},
      {h + R"("end_date":"2024-02-30")", "}", "input is out of range"},
      {h + R"("end_date":"2024-13-01")", "}", "input is out of range"},
      {h + R"("end_date":"2024/05/01")", "}", "input contains invalid characters"},
      {h + R"("end_date":"12345-05-01")", "}", "input contains invalid characters"},
      {h + R"("end_date":"")", "}", "premature end of input"},
      {h + R"("end_date":"2024-05")", "}", "premature end of input"},
      {h + R"("end_date":"2024-05-01T08:00")", "}", "trailing input"},
      {h + R"("end_date":20240501)", "}", "invalid type: integer `20240501`, expected a formatted date string"},
      {h + R"("end_date":null,"end_date")", ":null}", "duplicate field `end_date`"},
      {h + R"("start_hour")", ":1}", "duplicate field `start_hour`"},
      {R"({"label":"w","days":)" + days7 + R"(,"start_hour":300)", "}", "invalid value: integer `300`, expected u8"},
      {R"({"label":"w","days":)" + days7 +
           R"(,"start_hour":24,"start_minute":60,"end_hour":255,"end_minute":0})",
       "", "OK"},
      {R"({"days":null)", "}", "invalid type: null, expected struct ActiveDays"},
      {R"({"start_hour":1})", "", "missing field `label`"},
      {R"({"end_minute":1})", "", "missing field `label`"},
      {R"({"label":"w","days":{"monday":true,"wednesday":true,"tuesday":true})", "}", "missing field `thursday`"},
      {R"({"label":"w","days":[true,true,true,true,true,true])", "}",
       "invalid length 6, expected struct ActiveDays with 7 elements"},
      {"[]", "", "invalid length 0, expected struct AssignmentWindow with 7 elements"},
      {R"(["w"])", "", "invalid length 1, expected struct AssignmentWindow with 7 elements"},
      {"[\"w\"," + days7 + "]", "", "invalid length 3, expected struct AssignmentWindow with 7 elements"},
      {"[\"w\"," + days7 + ",null]", "", "invalid length 3, expected struct AssignmentWindow with 7 elements"},
      {"[\"w\"," + days7 + ",null,1,2,3,4]", "", "OK"},
      {"[\"w\"," + days7 + ",null,1,2,3,4,5", "]", "trailing characters"},
  };
  for (const auto& c : cases) {
    expect_placed(c, [](const std::string& in) { return outcome(json::read_bytes<AssignmentWindow>(in)); });
    expect_placed(c, [](const std::string& in) { return outcome(json::read_text<AssignmentWindow>(in)); });
  }
}

// ---------------------------------------------------------------- content records

TEST(Rubric, DefaultCriterionHasFreshUuid) {
  // Version 4 UUID pattern: lowercase hex, 4 as the version digit, and 8 to b as the variant
  // digit.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  RubricCriterion d = default_rubric_criterion();
  EXPECT_TRUE(std::regex_match(d.id, uuid)) << d.id;
  EXPECT_EQ(d.title, "Criterion");
  EXPECT_EQ(d.description, "");
  EXPECT_EQ(d.points, 4);
  std::set<std::string> ids;
  // Each read without an id gets a new UUID, so four reads, two of them of the same empty object,
  // yield four distinct ids; an empty array behaves like an empty object.
  for (const char* in : {"{}", "{}", "[]", R"({"title":"x"})"}) {
    auto c = json::read_bytes<RubricCriterion>(in);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_TRUE(std::regex_match(c->id, uuid)) << c->id;
    ids.insert(c->id);
  }
  EXPECT_EQ(ids.size(), 4u);
  // An explicit empty id is kept, not replaced.
  auto kept = json::read_text<RubricCriterion>(R"({"id":""})");
  EXPECT_EQ(kept->id, "");
  // Elements after the ones given take the same defaults as default_rubric_criterion, except the
  // id.
  auto one = json::read_bytes<RubricCriterion>(R"(["only-id"])");
  EXPECT_EQ(*one, (RubricCriterion{"only-id", "Criterion", "", 4}));
  // Two criteria without ids in one assignment never share one.
  std::string in = kRequiredOnly;
  // One criterion as an empty object and one as an empty array, both without ids.
  in.insert(1, R"("rubric":[{},[]],)");
  auto a = json::read_bytes<Assignment>(in);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_NE(a->rubric[0].id, a->rubric[1].id);
}

// points is a u16: 65535 is the largest accepted value, and a float, even a whole one, fails as a
// type error rather than a value error.
TEST(Rubric, Errors) {
  const PlacedCase cases[] = {
      {R"({"points":65535})", "", "OK"},
      {R"({"points":65536)", "}", "invalid value: integer `65536`, expected u16"},
      {R"({"points":-1)", "}", "invalid value: integer `-1`, expected u16"},
      {R"({"points":4.0)", "}", "invalid type: floating point `4.0`, expected u16"},
      {R"(["a","b","c",1,2)", "]", "trailing characters"},
      {R"("c")", "", "invalid type: string \"c\", expected struct RubricCriterion"},
  };
  for (const auto& c : cases) {
    expect_placed(c, [](const std::string& in) { return outcome(json::read_bytes<RubricCriterion>(in)); });
    expect_placed(c, [](const std::string& in) { return outcome(json::read_text<RubricCriterion>(in)); });
  }
}

TEST(ContentRecords, ReferenceDocument) {
  // All fields default when absent.
  EXPECT_EQ(*json::read_bytes<ReferenceDocument>("{}"), ReferenceDocument{});
  // size_bytes takes 18446744073709551615 in both object and array form.
  ReferenceDocument r{"1", "t", "application/pdf", "data:,x", 18446744073709551615ull};
  EXPECT_EQ(*json::read_text<ReferenceDocument>(json::to_indented(r)), r);
  EXPECT_EQ(*json::read_bytes<ReferenceDocument>(json::to_compact(r)), r);
  EXPECT_EQ(*json::read_bytes<ReferenceDocument>(R"(["1","t","application/pdf","data:,x",18446744073709551615])"), r);
  // A number past that value is read as floating point and refused by type; -0 is also read as a
  // float, -0.0.
  const PlacedCase cases[] = {
      {R"(["1","t","application/pdf","data:,x",1,2)", "]", "trailing characters"},
      {R"({"size_bytes":null)", "}", "invalid type: null, expected u64"},
      {R"({"size_bytes":18446744073709551616)", "}", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"size_bytes":-0)", "}", "invalid type: floating point `-0.0`, expected u64"},
  };
  for (const auto& c : cases) {
    expect_placed(c, [](const std::string& in) { return outcome(json::read_bytes<ReferenceDocument>(in)); });
    expect_placed(c, [](const std::string& in) { return outcome(json::read_text<ReferenceDocument>(in)); });
  }
}

TEST(ContentRecords, FeedbackDefaultsAndErrors) {
  StudentFeedback empty;
  // An empty array and an empty object both give a default StudentFeedback, written with an empty
  // map and list and null for the three optional fields.
  EXPECT_EQ(*json::read_bytes<StudentFeedback>("[]"), empty);
  EXPECT_EQ(*json::read_text<StudentFeedback>("{}"), empty);
  EXPECT_EQ(json::to_compact(empty),
            R"({"rubric_scores":{},"teacher_comment":"","returned_for_revision":false,"grade_label":"",)"
            R"("grade_score":"","inline_annotations":[],"updated_at":null,"actor_name":null,"actor_email":null})");
  // A repeated map key keeps the later value.
  auto later = json::read_bytes<StudentFeedback>(R"({"rubric_scores":{"a":1,"a":2}})");
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->rubric_scores.at("a"), 2);
  auto scored = json::read_bytes<StudentFeedback>(R"({"grade_score":"90","rubric_scores":{"x":65535}})");
  ASSERT_TRUE(scored.ok()) << scored.error();
  EXPECT_EQ(scored->grade_score, "90");
  // grade_score must be a JSON string, rubric scores are u16, and containers and strings refuse
  // null. Keys differing in case, such as teacherComment, are unknown, so even duplicated they are
  // skipped. The array form has nine fields, so a tenth element is trailing.
  const PlacedCase cases[] = {
      {R"({"grade_score":90)", "}", "invalid type: integer `90`, expected a string"},
      {R"({"rubric_scores":{"x":65536)", "}}", "invalid value: integer `65536`, expected u16"},
      {R"({"rubric_scores":null)", "}", "invalid type: null, expected a map"},
      {R"({"inline_annotations":null)", "}", "invalid type: null, expected a sequence"},
      {R"({"teacher_comment":null)", "}", "invalid type: null, expected a string"},
      {R"({"updated_at":null,"updated_at")", ":null}", "duplicate field `updated_at`"},
      {R"({"teacherComment":5,"teacherComment":6})", "", "OK"},
      {R"([{},"c",false,"l","s",[],null,null,null,1)", "]", "trailing characters"},
      {"true", "", "invalid type: boolean `true`, expected struct StudentFeedback"},
  };
  for (const auto& c : cases) {
    expect_placed(c, [](const std::string& in) { return outcome(json::read_bytes<StudentFeedback>(in)); });
    expect_placed(c, [](const std::string& in) { return outcome(json::read_text<StudentFeedback>(in)); });
  }
}

TEST(ContentRecords, Annotation) {
  // start keeps 18446744073709551615 unchanged. start_offset is an unknown key, so it is skipped
  // and original_start stays 0.
  auto a = json::read_bytes<FeedbackAnnotation>(R"({"start":18446744073709551615,"start_offset":1})");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->start, 18446744073709551615ull);
  EXPECT_EQ(a->original_start, 0u);
  // A four-element array fills id, type, start and end, leaving the rest at their defaults.
  auto arr = json::read_text<FeedbackAnnotation>(R"(["i","suggestion",1,2])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  FeedbackAnnotation want;
  want.id = "i";
  want.type = "suggestion";
  want.start = 1;
  want.end = 2;
  EXPECT_EQ(*arr, want);
  // Offsets are usize: a negative integer is a value error and a fraction is a type error.
  expect_placed({R"({"start":-1)", "}", "invalid value: integer `-1`, expected usize"},
                [](const std::string& in) { return outcome(json::read_bytes<FeedbackAnnotation>(in)); });
  expect_placed({R"({"end":1.5)", "}", "invalid type: floating point `1.5`, expected usize"},
                [](const std::string& in) { return outcome(json::read_text<FeedbackAnnotation>(in)); });
  want.resolved_at = "r";
  EXPECT_EQ(*json::read_bytes<FeedbackAnnotation>(json::to_indented(want)), want);
  EXPECT_EQ(*json::read_text<FeedbackAnnotation>(json::to_compact(want)), want);
}

TEST(ContentRecords, Requests) {
  // The two request types wrap the same inner record and write identical JSON; only the type name,
  // seen in error messages, differs.
  StudentAccessRequest access{{"Ann", std::nullopt, "n"}};
  StudentFeedbackRequest feedback{{"Ann", std::nullopt, "n"}};
  EXPECT_EQ(json::to_compact(access), json::to_compact(feedback));
  EXPECT_EQ(json::to_indented(access), json::to_indented(feedback));
  EXPECT_EQ(json::to_compact(access), R"({"student_name":"Ann","requested_at":null,"note":"n"})");
  EXPECT_EQ(*json::read_bytes<StudentAccessRequest>(json::to_indented(access)), access);
  EXPECT_EQ(*json::read_text<StudentFeedbackRequest>(json::to_compact(feedback)), feedback);

  // A record with only student_name reads with requested_at absent and note empty, in object or
  // array form.
  auto only_name = json::read_bytes<StudentAccessRequest>(R"({"student_name":"Bo"})");
  EXPECT_EQ(*only_name, (StudentAccessRequest{{"Bo", std::nullopt, ""}}));
  EXPECT_EQ(*json::read_bytes<StudentFeedbackRequest>(R"(["Bo"])"), (StudentFeedbackRequest{{"Bo", std::nullopt, ""}}));
  EXPECT_EQ(*json::read_text<StudentAccessRequest>(R"(["Bo","t","n"])"), (StudentAccessRequest{{"Bo", "t", "n"}}));
  // Each case runs through the access reader with bytes and the feedback reader with text, so both
  // wrappers must agree. requested_at may be null but note may not, and studentName is an unknown
  // key, so student_name may also be absent.
  const PlacedCase cases[] = {
      {R"({"requested_at":null})", "", "OK"},
      {R"({"note":null)", "}", "invalid type: null, expected a string"},
      {R"(["Bo","t","n",")", R"(x"])", "trailing characters"},
      {R"({"studentName":"x"})", "", "OK"},
  };
  for (const auto& c : cases) {
    expect_placed(c, [](const std::string& in) { return outcome(json::read_bytes<StudentAccessRequest>(in)); });
    expect_placed(c, [](const std::string& in) { return outcome(json::read_text<StudentFeedbackRequest>(in)); });
  }
  // Errors on the whole value name the wrapper type and report column 1.
  EXPECT_EQ(outcome(json::read_bytes<StudentAccessRequest>("1")),
            "invalid type: integer `1`, expected struct StudentAccessRequest at line 1 column 1");
  EXPECT_EQ(outcome(json::read_bytes<StudentFeedbackRequest>("1")),
            "invalid type: integer `1`, expected struct StudentFeedbackRequest at line 1 column 1");
}

TEST(ContentRecords, LinkedReference) {
  // Default output shows classroom_name and modified_at as null and word_count as 0.
  LinkedAssignmentReference r;
  r.assignment_id = "a";
  EXPECT_EQ(json::to_compact(r),
            R"({"assignment_id":"a","title":"","course":"","classroom_name":null,"available":false,"markdown":"",)"
            R"("modified_at":null,"word_count":0})");
  EXPECT_EQ(*json::read_bytes<LinkedAssignmentReference>(json::to_compact(r)), r);
  // A two-element array fills assignment_id and title only; the rest keep their defaults.
  auto two = json::read_bytes<LinkedAssignmentReference>(R"(["a","t"])");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->title, "t");
  EXPECT_EQ(two->word_count, 0u);
  // Keys are case-sensitive, so Title is unknown and skipped. word_count is a usize, so -3 is a
  // value error.
  const PlacedCase cases[] = {
      {R"({"classroom_name":null})", "", "OK"},
      {R"({"Title":"x"})", "", "OK"},
      {R"({"markdown":null)", "}", "invalid type: null, expected a string"},
      {R"({"available":"true")", "}", "invalid type: string \"true\", expected a boolean"},
      {R"({"word_count":1,"word_count")", ":1}", "duplicate field `word_count`"},
      {R"({"word_count":-3)", "}", "invalid value: integer `-3`, expected usize"},
      {"\"x\"", "", "invalid type: string \"x\", expected struct LinkedAssignmentReference"},
  };
  for (const auto& c : cases) {
    expect_placed(c, [](const std::string& in) { return outcome(json::read_bytes<LinkedAssignmentReference>(in)); });
  }
}

}  // namespace
}  // namespace pw::records
