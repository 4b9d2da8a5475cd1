/*
 * Pins down how Classroom and ClassroomMembership are read and written: round trips through
 * indented and compact text, alias ordering, defaulted fields, the positional array form, and
 * exact error messages with line and column. The reader cases give json::read_bytes and the text
 * reader the same input and expect the same string from outcome, which gives "OK" on success.
 */
#include "records/classroom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/test_support.h"

namespace pw::records {
namespace {

using test_support::kMinimalClassroom;
using test_support::outcome;

// The sample holds an escaped quote, a non-ASCII name, alias keys that differ only in case, and an
// updated_at that is no time at all, so the round trip shows each of them survives unchanged.
Classroom sample_classroom() {
  Classroom c;
  c.id = "c-1";
  c.name = "Biology \"A\"";
  c.join_code = "JOIN42";
  c.teacher_name = "Ms. Å";
  c.students = {"Ann", "Bo"};
  c.removed_students = {"Cy"};
  // The map orders these by byte value (Amy, amy, zed), because uppercase letters sort before
  // lowercase.
  c.student_aliases = {{"zed", "Z"}, {"Amy", "A"}, {"amy", "a"}};
  c.created_at = "2024-01-01T00:00:00Z";
  c.updated_at = "not a time";
  return c;
}

TEST(Classroom, RoundTripBothFormsAndBothInputs) {
  Classroom c = sample_classroom();
  EXPECT_EQ(*read_classroom_text(serialize_classroom_file(c)), c);
  EXPECT_EQ(*json::read_bytes<Classroom>(json::to_compact(c)), c);
  // The byte reader also accepts the indented file form, newlines and all.
  EXPECT_EQ(*json::read_bytes<Classroom>(serialize_classroom_file(c)), c);
}

TEST(Classroom, AliasesWrittenInByteOrderLaterKeyWins) {
  // "zed" appears twice inside the map, and the later "4" replaces "1". A repeated struct field,
  // by contrast, fails in ReaderErrors.
  auto c = json::read_bytes<Classroom>(
      R"({"id":"c","name":"n","join_code":"j","teacher_name":"t","student_aliases":{"zed":"1","Amy":"2","amy":"3","zed":"4"},"created_at":"a","updated_at":"b"})");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(json::to_compact(c->student_aliases), R"({"Amy":"2","amy":"3","zed":"4"})");
}

// Defaulted fields that were absent are still written, as [] and {}, in json_fields order, with a
// two-space indent and no trailing newline.
TEST(Classroom, DefaultsWrittenBackAsEmpty) {
  auto c = read_classroom_text(kMinimalClassroom);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(serialize_classroom_file(*c),
            "{\n"
            "  \"id\": \"c1\",\n"
            "  \"name\": \"Bio\",\n"
            "  \"join_code\": \"J\",\n"
            "  \"teacher_name\": \"T\",\n"
            "  \"students\": [],\n"
            "  \"removed_students\": [],\n"
            "  \"student_aliases\": {},\n"
            "  \"created_at\": \"x\",\n"
            "  \"updated_at\": \"y\"\n"
            "}");
}

TEST(Classroom, ArrayForm) {
  // Values are taken by position in json_fields order. The map still comes out sorted, so "a"
  // leads although "b" was given first.
  auto c = json::read_bytes<Classroom>(R"(["i","n","j","t",["s"],[],{"b":"1","a":"2"},"c","u"])");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->students, std::vector<std::string>{"s"});
  EXPECT_EQ(c->student_aliases.begin()->first, "a");
  EXPECT_EQ(c->updated_at, "u");
}

// Array of the first n of nine classroom elements.
std::string classroom_array(size_t n) {
  // There are ten entries, one more than Classroom takes, so n = 10 yields an extra trailing
  // element.
  const char* elems[] = {R"("i")", R"("n")", R"("j")", R"("t")", "[]", "[]", "{}", R"("c")", R"("u")", R"("x")"};
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string(elems[i]);
  return s + "]";
}

TEST(Classroom, ArrayLengthTable) {
  // By these expectations, an array that stops at 4 to 7 elements is reported as length 7: the
  // three defaulted slots are counted and the failure comes at created_at. Shorter arrays report
  // their own length, and 8 reports 8.
  const std::pair<size_t, const char*> cases[] = {
      {0, "invalid length 0"}, {1, "invalid length 1"}, {3, "invalid length 3"}, {4, "invalid length 7"},
      {6, "invalid length 7"}, {7, "invalid length 7"}, {8, "invalid length 8"}, {9, "OK"},
      {10, "trailing characters"},
  };
  for (const auto& [n, want] : cases) {
    std::string in = classroom_array(n);
    SCOPED_TRACE(in);
    std::string got = outcome(json::read_bytes<Classroom>(in));
    if (std::string(want) == "OK") {
      EXPECT_EQ(got, "OK");
    } else if (std::string(want) == "trailing characters") {
      // The input ends with "x"], so in.size() - 3 is the column of the opening quote of the extra
      // element. The membership case with six elements is 25 bytes long and expects column 22.
      EXPECT_EQ(got, "trailing characters at line 1 column " + std::to_string(in.size() - 3));
    } else {
      // Length errors point at the closing bracket, the last byte, so "[]" gives column 2.
      EXPECT_EQ(got, std::string(want) + ", expected struct Classroom with 9 elements at line 1 column " +
                         std::to_string(in.size()));
    }
  }
}

TEST(Classroom, ReaderErrors) {
  // Only the first missing field in json_fields order is named (teacher_name before updated_at),
  // and it is reported at the closing brace. Keys are case-sensitive, so "ID" is not id. Unknown
  // keys are skipped even when repeated, but a repeated known field fails at the end of its second
  // key, column 14.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"c","name":"n","join_code":"j","created_at":"a"})", "missing field `teacher_name` at line 1 column 54"},
      {R"({"ID":"c","Name":"n"})", "missing field `id` at line 1 column 21"},
      {R"({"students":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"student_aliases":[]})", "invalid type: sequence, expected a map at line 1 column 19"},
      {R"({"student_aliases":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"({"student_aliases":{"a":"b",}})", "trailing comma at line 1 column 29"},
      {R"({"student_aliases":{1:"b"}})", "key must be a string at line 1 column 21"},
      {R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
      {R"({"x":1,"x":2,"id":5})", "invalid type: integer `5`, expected a string at line 1 column 19"},
      {"5", "invalid type: integer `5`, expected struct Classroom at line 1 column 1"},
      {"\"c\"", "invalid type: string \"c\", expected struct Classroom at line 1 column 3"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(outcome(json::read_bytes<Classroom>(in)), want);
    EXPECT_EQ(outcome(read_classroom_text(in)), want);
  }
}

TEST(Membership, FileGoldenAndRoundTrip) {
  ClassroomMembership m{"c1", "Bio", "J1", "Ann Lee", "2024-05-01T08:00:00+02:00"};
  const std::string file = serialize_classroom_membership_file(m);
  EXPECT_EQ(file,
            "{\n"
            "  \"classroom_id\": \"c1\",\n"
            "  \"classroom_name\": \"Bio\",\n"
            "  \"join_code\": \"J1\",\n"
            "  \"student_name\": \"Ann Lee\",\n"
            "  \"joined_at\": \"2024-05-01T08:00:00+02:00\"\n"
            "}");
  EXPECT_EQ(json::to_compact(m),
            R"({"classroom_id":"c1","classroom_name":"Bio","join_code":"J1","student_name":"Ann Lee",)"
            R"("joined_at":"2024-05-01T08:00:00+02:00"})");
  EXPECT_EQ(*read_classroom_membership_text(file), m);
  EXPECT_EQ(*read_classroom_membership_text(json::to_compact(m)), m);
}

TEST(Membership, ReaderErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `classroom_id` at line 1 column 2"},
      {R"({"classroom_id":"c","classroom_name":"n","join_code":"j","student_name":"s"})",
       "missing field `joined_at` at line 1 column 76"},
      {R"({"classroom_id":"c","classroom_name":"n","join_code":"j","student_name":"s","joined_at":"soon"})", "OK"},
      {R"(["a","b","c"])", "invalid length 3, expected struct ClassroomMembership with 5 elements at line 1 column 13"},
      {R"(["a","b","c","d","e","f"])", "trailing characters at line 1 column 22"},
      {"[\"a\",\"b\",\"c\",\"d\",\"e\"]\n\n x", "trailing characters at line 3 column 2"},
      {"null", "invalid type: null, expected struct ClassroomMembership at line 1 column 4"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(outcome(read_classroom_membership_text(in)), want);
  }
}

}  // namespace
}  // namespace pw::records
