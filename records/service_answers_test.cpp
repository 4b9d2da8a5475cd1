/*
 * Checks both answers read from bytes. An empty object gives all defaults, and full answers keep
 * their fields and survive a compact write and re-read. Malformed inputs fail with messages placed
 * at a column: each error row is a PlacedCase, so the expected column is the length of its first
 * half. The last test checks that byte input rejects invalid UTF-8.
 */
#include "records/service_answers.h"

#include <gtest/gtest.h>

#include <string>

#include "records/test_support.h"

namespace pw::records {
namespace {

using test_support::outcome;
using test_support::PlacedCase;

// Held as std::string so the inputs below can be built with +; the minimal classroom has id c1 and
// the minimal assignment a1.
const std::string kClassroom(test_support::kMinimalClassroom);
const std::string kAssignment(test_support::kMinimalAssignment);

TEST(StudentConfigResponse, EmptyObjectIsValid) {
  auto r = json::read_bytes<StudentConfigResponse>("{}");
  ASSERT_TRUE(r.ok()) << r.error();
  // Every key is optional or defaulted, so an empty object equals a default-constructed answer.
  EXPECT_EQ(*r, StudentConfigResponse{});
}

TEST(StudentConfigResponse, FullAnswerRoundTrip) {
  // The unknown extra key, with a nested value, is skipped rather than rejected.
  auto r = json::read_bytes<StudentConfigResponse>(R"({"classroom":)" + kClassroom + R"(,"assignments":[)" + kAssignment + "," +
                                        kAssignment + R"(],"canonical_student_name":"Ann","extra":{"a":[1]}})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->classroom);
  EXPECT_EQ(r->classroom->id, "c1");
  ASSERT_EQ(r->assignments.size(), 2u);
  EXPECT_EQ(r->assignments[1].id, "a1");
  EXPECT_EQ(r->canonical_student_name, "Ann");
  // A compact write read back must compare equal member by member through the defaulted
  // operator==.
  EXPECT_EQ(*json::read_bytes<StudentConfigResponse>(json::to_compact(*r)), *r);
}

TEST(StudentConfigResponse, Errors) {
  const PlacedCase cases[] = {
      {R"({"classroom":null})", "", "OK"},
      {"[null]", "", "OK"},
      {"[]", "", "invalid length 0, expected struct StudentConfigResponse with 3 elements"},
      {"[null,[],null,1", "]", "trailing characters"},
      {R"({"classroom":null,"classroom")", ":null}", "duplicate field `classroom`"},
      {R"({"assignments":null)", "}", "invalid type: null, expected a sequence"},
      {R"({"canonical_student_name":5)", "}", "invalid type: integer `5`, expected a string"},
      {R"({"classroom":{"name":"n","join_code":"j","teacher_name":"t","created_at":"a","updated_at":"b"})", "}",
       "missing field `id`"},
      {R"({"assignments":[)" + kAssignment + R"(,{})", "]}", "missing field `id`"},
      {"\"config\"", "", "invalid type: string \"config\", expected struct StudentConfigResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input());
    EXPECT_EQ(outcome(json::read_bytes<StudentConfigResponse>(c.input())), c.expected());
  }
  // The array form needs only the classroom element, which is why [] fails and [null] passes; the
  // defaulted members left off keep their defaults.
  auto one = json::read_bytes<StudentConfigResponse>("[null]");
  EXPECT_FALSE(one->classroom);
  EXPECT_TRUE(one->assignments.empty());
  EXPECT_FALSE(one->canonical_student_name);
}

TEST(StudentAssignmentResponse, EmptyObjectIsValid) {
  auto r = json::read_bytes<StudentAssignmentResponse>("{}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->classroom);
  EXPECT_FALSE(r->assignment);
  EXPECT_TRUE(r->linked_references.empty());
  EXPECT_FALSE(r->schedule_open);
  EXPECT_FALSE(r->session_end_at);
  EXPECT_FALSE(r->canonical_student_name);
}

TEST(StudentAssignmentResponse, FullAnswerRoundTrip) {
  // Keys come in another order than the struct's members, classroom last, and still read.
  auto r = json::read_bytes<StudentAssignmentResponse>(
      R"({"assignment":)" + kAssignment +
      R"(,"linked_references":[{"assignment_id":"a0","available":true,"word_count":12}],"schedule_open":true,)"
      R"("session_end_at":"not a time","canonical_student_name":"Ann","classroom":)" +
      kClassroom + "}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->assignment->id, "a1");
  EXPECT_EQ(r->linked_references.at(0).word_count, 12u);
  EXPECT_TRUE(r->schedule_open);
  // session_end_at is stored as received text, so a value that is no time still reads.
  EXPECT_EQ(r->session_end_at, "not a time");
  EXPECT_EQ(*json::read_bytes<StudentAssignmentResponse>(json::to_compact(*r)), *r);
}

// The first two members are optional, so the array form needs both: [null] fails and [null,null]
// passes, though the message counts all 6.
TEST(StudentAssignmentResponse, Errors) {
  const PlacedCase cases[] = {
      {"[]", "", "invalid length 0, expected struct StudentAssignmentResponse with 6 elements"},
      {"[null]", "", "invalid length 1, expected struct StudentAssignmentResponse with 6 elements"},
      {"[null,null]", "", "OK"},
      {"[null,null,[],false,null,null,n", "ull]", "trailing characters"},
      {R"({"assignment":null})", "", "OK"},
      {R"({"assignment":"a")", "}", "invalid type: string \"a\", expected struct Assignment"},
      {R"({"schedule_open":null)", "}", "invalid type: null, expected a boolean"},
      {R"({"linked_references":null)", "}", "invalid type: null, expected a sequence"},
      {R"({"linked_references":[null)", "]}", "invalid type: null, expected struct LinkedAssignmentReference"},
      {R"({"session_end_at":1)", "}", "invalid type: integer `1`, expected a string"},
      {R"({"session_end_at":"x","session_end_at")", ":\"x\"}", "duplicate field `session_end_at`"},
      {"7", "", "invalid type: integer `7`, expected struct StudentAssignmentResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input());
    EXPECT_EQ(outcome(json::read_bytes<StudentAssignmentResponse>(c.input())), c.expected());
  }
  auto two = json::read_bytes<StudentAssignmentResponse>("[null,null]");
  EXPECT_FALSE(two->schedule_open);
  EXPECT_TRUE(two->linked_references.empty());
}

TEST(StudentAssignmentResponse, BytesInputChecksUtf8) {
  const std::string bad = "{\"canonical_student_name\":\"\xFF\"}";
  // The byte 0xFF is not valid UTF-8; rfind at 0 tests only the message's prefix, so the column is
  // not compared.
  EXPECT_EQ(outcome(json::read_bytes<StudentAssignmentResponse>(bad)).rfind("invalid unicode code point", 0), 0u);
}

}  // namespace
}  // namespace pw::records
