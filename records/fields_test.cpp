// Every field of every record here, one at a time: read under its own key into its own member and
// written back under that key (see expect_each_field_under_its_own_key).
#include <gtest/gtest.h>

#include "records/assignment.h"
#include "records/classroom.h"
#include "records/policy.h"
#include "records/service_answers.h"
#include "records/test_support.h"

namespace pw::records {
namespace {

using test_support::expect_each_field_under_its_own_key;
using test_support::FieldRows;
using test_support::Members;

// Every AssignmentPolicy field is a flag defaulting to false, so no base keys are needed and the
// base value is P{}.
TEST(RecordFields, AssignmentPolicy) {
  using P = AssignmentPolicy;
  using F = FieldRows<P>;
  expect_each_field_under_its_own_key<P>(
      {}, P{},
      {F::flag("allow_dictation", &P::allow_dictation), F::flag("allow_offline_editing", &P::allow_offline_editing),
       F::flag("copy_paste_allowed", &P::copy_paste_allowed), F::flag("export_allowed", &P::export_allowed),
       F::flag("images_allowed", &P::images_allowed), F::flag("require_lockdown", &P::require_lockdown),
       F::flag("require_permission_to_rejoin", &P::require_permission_to_rejoin),
       F::flag("require_fullscreen", &P::require_fullscreen),
       F::flag("show_rubric_to_student", &P::show_rubric_to_student)});
}

TEST(RecordFields, EditorPolicy) {
  using P = EditorPolicy;
  using F = FieldRows<P>;
  // The test value 14 differs from the member initialiser 12, so a value that was read cannot be
  // mistaken for the default filling in.
  expect_each_field_under_its_own_key<P>({}, P{},
                                         {F::text("font_family", &P::font_family), F::number("font_size", &P::font_size, 14),
                                          F::text("line_height", &P::line_height), F::flag("font_locked", &P::font_locked)});
}

TEST(RecordFields, BrowserPolicy) {
  using P = BrowserPolicy;
  using F = FieldRows<P>;
  // browser_enabled and log_all_navigation start true, so their rows test false. allowed_domains
  // is a list, so it uses F::row with its JSON text and a lambda that makes the same change to the
  // value.
  expect_each_field_under_its_own_key<P>(
      {}, P{},
      {F::flag("browser_enabled", &P::browser_enabled, false), F::text("home_url", &P::home_url),
       F::text("mode", &P::mode),
       F::row("allowed_domains", R"(["a.org","b.org"])", [](P& p) { p.allowed_domains = {"a.org", "b.org"}; }),
       F::flag("log_all_navigation", &P::log_all_navigation, false)});
}

// All seven days are spelled out as false. ActiveDays uses these as its base input, which D{} must
// match.
const Members kAllDaysOff = {{"monday", "false"}, {"tuesday", "false"},  {"wednesday", "false"}, {"thursday", "false"},
                             {"friday", "false"}, {"saturday", "false"}, {"sunday", "false"}};

TEST(RecordFields, ActiveDays) {
  using D = ActiveDays;
  using F = FieldRows<D>;
  expect_each_field_under_its_own_key<D>(
      kAllDaysOff, D{},
      {F::flag("monday", &D::monday), F::flag("tuesday", &D::tuesday), F::flag("wednesday", &D::wednesday),
       F::flag("thursday", &D::thursday), F::flag("friday", &D::friday), F::flag("saturday", &D::saturday),
       F::flag("sunday", &D::sunday)});
}

TEST(RecordFields, AssignmentWindow) {
  using W = AssignmentWindow;
  using F = FieldRows<W>;
  // The base hours and minutes (1, 2, 3, 4) differ from the row values 9, 15, 17 and 45, so each
  // row's change is visible against the base.
  W base;
  base.label = "w";
  base.start_hour = 1;
  base.start_minute = 2;
  base.end_hour = 3;
  base.end_minute = 4;
  // The days row must list all seven days, with only tuesday true. end_date is missing from both
  // the base input and base, so an absent key must read as the default, while its row reads
  // "2024-05-01" as json::Date{2024, 5, 1}.
  expect_each_field_under_its_own_key<W>(
      {{"label", R"("w")"},
       {"days", test_support::object_text(kAllDaysOff)},
       {"start_hour", "1"},
       {"start_minute", "2"},
       {"end_hour", "3"},
       {"end_minute", "4"}},
      base,
      {F::text("label", &W::label),
       F::row("days", R"({"monday":false,"tuesday":true,"wednesday":false,"thursday":false,"friday":false,)"
                      R"("saturday":false,"sunday":false})",
              [](W& w) { w.days.tuesday = true; }),
       F::row("end_date", R"("2024-05-01")", [](W& w) { w.end_date = json::Date{2024, 5, 1}; }),
       F::number("start_hour", &W::start_hour, 9), F::number("start_minute", &W::start_minute, 15),
       F::number("end_hour", &W::end_hour, 17), F::number("end_minute", &W::end_minute, 45)});
}

TEST(RecordFields, ReferenceDocument) {
  using R = ReferenceDocument;
  using F = FieldRows<R>;
  expect_each_field_under_its_own_key<R>({}, R{},
                                         {F::text("id", &R::id), F::text("title", &R::title),
                                          F::text("mime_type", &R::mime_type), F::text("data_url", &R::data_url),
                                          F::number("size_bytes", &R::size_bytes, 2048)});
}

TEST(RecordFields, RubricCriterion) {
  using R = RubricCriterion;
  using F = FieldRows<R>;
  R base;
  base.id = "r0";  // an absent id is drawn at random
  // Fixing id to "r0" in both the base input and base keeps the comparison deterministic for every
  // row other than the id row.
  expect_each_field_under_its_own_key<R>({{"id", R"("r0")"}}, base,
                                         {F::text("id", &R::id), F::text("title", &R::title),
                                          F::text("description", &R::description), F::number("points", &R::points, 10)});
}

TEST(RecordFields, LinkedAssignmentReference) {
  using L = LinkedAssignmentReference;
  using F = FieldRows<L>;
  expect_each_field_under_its_own_key<L>(
      {}, L{},
      {F::text("assignment_id", &L::assignment_id), F::text("title", &L::title), F::text("course", &L::course),
       F::text("classroom_name", &L::classroom_name), F::flag("available", &L::available),
       F::text("markdown", &L::markdown), F::text("modified_at", &L::modified_at),
       F::number("word_count", &L::word_count, 250)});
}

TEST(RecordFields, FeedbackAnnotation) {
  using A = FeedbackAnnotation;
  using F = FieldRows<A>;
  // The four positions get distinct values (3, 9, 2 and 8), so reading one key into a neighbouring
  // member would not go unnoticed.
  expect_each_field_under_its_own_key<A>(
      {}, A{},
      {F::text("id", &A::id), F::text("type", &A::type), F::number("start", &A::start, 3),
       F::number("end", &A::end, 9), F::number("original_start", &A::original_start, 2),
       F::number("original_end", &A::original_end, 8), F::text("quote", &A::quote), F::text("note", &A::note),
       F::text("replacement", &A::replacement), F::text("context_before", &A::context_before),
       F::text("context_after", &A::context_after), F::text("created_at", &A::created_at),
       F::text("updated_at", &A::updated_at), F::flag("resolved_by_student", &A::resolved_by_student),
       F::text("resolved_at", &A::resolved_at), F::text("resolved_by", &A::resolved_by)});
}

TEST(RecordFields, StudentFeedback) {
  using S = StudentFeedback;
  using F = FieldRows<S>;
  // rubric_scores maps criterion ids to numbers, as in {"c1":3}. The annotation row gives only an
  // id, so every other FeedbackAnnotation member must come from its default.
  expect_each_field_under_its_own_key<S>(
      {}, S{},
      {F::row("rubric_scores", R"({"c1":3})", [](S& s) { s.rubric_scores = {{"c1", 3}}; }),
       F::text("teacher_comment", &S::teacher_comment), F::flag("returned_for_revision", &S::returned_for_revision),
       F::text("grade_label", &S::grade_label), F::text("grade_score", &S::grade_score),
       F::row("inline_annotations", R"([{"id":"n1"}])",
              [](S& s) {
                FeedbackAnnotation a;
                a.id = "n1";
                s.inline_annotations = {a};
              }),
       F::text("updated_at", &S::updated_at), F::text("actor_name", &S::actor_name),
       F::text("actor_email", &S::actor_email)});
}

// StudentAccessRequest and StudentFeedbackRequest are checked with the same three keys, so one
// template covers both. Each type must have student_name, requested_at and note members.
template <class R>
void expect_request_fields() {
  using F = FieldRows<R>;
  expect_each_field_under_its_own_key<R>({}, R{},
                                         {F::text("student_name", &R::student_name),
                                          F::text("requested_at", &R::requested_at), F::text("note", &R::note)});
}

TEST(RecordFields, StudentRequests) {
  expect_request_fields<StudentAccessRequest>();
  expect_request_fields<StudentFeedbackRequest>();
}

// This is the smallest Assignment input used here. Its "windows":"[]" must read to the empty
// windows that minimal_assignment() leaves in place.
const Members kMinimalAssignmentMembers = {{"id", R"("a1")"},           {"title", R"("T")"},
                                           {"course", R"("C")"},        {"prompt", R"("P")"},
                                           {"instructions", R"("I")"},  {"windows", "[]"},
                                           {"created_at", R"("c")"},    {"updated_at", R"("u")"}};

// Must match kMinimalAssignmentMembers member for member. It is also the expected nested
// assignment in the response tests further down.
Assignment minimal_assignment() {
  Assignment a;
  a.id = "a1";
  a.title = "T";
  a.course = "C";
  a.prompt = "P";
  a.instructions = "I";
  a.created_at = "c";
  a.updated_at = "u";
  return a;
}

TEST(RecordFields, Assignment) {
  using A = Assignment;
  using F = FieldRows<A>;
  // The nested policy, feedback and request rows each give a single key, so each nested reader
  // must fill the rest from its defaults. The three optionals are empty in the base and present in
  // their rows.
  expect_each_field_under_its_own_key<A>(
      kMinimalAssignmentMembers, minimal_assignment(),
      {F::text("id", &A::id),
       F::text("title", &A::title),
       F::text("course", &A::course),
       F::text("classroom_id", &A::classroom_id),
       F::text("classroom_name", &A::classroom_name),
       F::text("prompt", &A::prompt),
       F::text("instructions", &A::instructions),
       F::text("starter_document", &A::starter_document),
       F::row("windows",
              R"([{"label":"w","days":{"monday":true,"tuesday":false,"wednesday":false,"thursday":false,)"
              R"("friday":false,"saturday":false,"sunday":false},"start_hour":8,"start_minute":0,"end_hour":9,)"
              R"("end_minute":30}])",
              [](A& a) {
                // The window text gives start_minute 0, but the lambda leaves it unset, so
                // AssignmentWindow's default start_minute must be 0. end_date is absent from both.
                AssignmentWindow w;
                w.label = "w";
                w.days.monday = true;
                w.start_hour = 8;
                w.end_hour = 9;
                w.end_minute = 30;
                a.windows = {w};
              }),
       F::row("policy", R"({"require_lockdown":true})", [](A& a) { a.policy.require_lockdown = true; }),
       F::row("editor_policy", R"({"font_size":14})", [](A& a) { a.editor_policy.font_size = 14; }),
       F::row("browser_policy", R"({"mode":"blacklist"})", [](A& a) { a.browser_policy.mode = "blacklist"; }),
       F::row("assigned_students", R"(["s1"])", [](A& a) { a.assigned_students = {"s1"}; }),
       F::row("linked_assignment_ids", R"(["a2"])", [](A& a) { a.linked_assignment_ids = {"a2"}; }),
       F::row("reference_documents", R"([{"id":"d1"}])",
              [](A& a) {
                ReferenceDocument d;
                d.id = "d1";
                a.reference_documents = {d};
              }),
       F::row("rubric", R"([{"id":"r1"}])",
              [](A& a) {
                RubricCriterion r;
                r.id = "r1";
                a.rubric = {r};
              }),
       F::row("student_feedback", R"({"teacher_comment":"Good"})",
              [](A& a) {
                // emplace builds a default StudentFeedback before the comment is set, matching an
                // object that names only teacher_comment.
                a.student_feedback.emplace();
                a.student_feedback->teacher_comment = "Good";
              }),
       F::row("student_access_request", R"({"note":"please"})",
              [](A& a) {
                a.student_access_request.emplace();
                a.student_access_request->note = "please";
              }),
       F::row("student_feedback_request", R"({"note":"check"})",
              [](A& a) {
                a.student_feedback_request.emplace();
                a.student_feedback_request->note = "check";
              }),
       F::text("temporary_access_until", &A::temporary_access_until),
       F::row("student_temporary_access_until", R"({"s1":"2024-05-01T00:00:00Z"})",
              [](A& a) { a.student_temporary_access_until = {{"s1", "2024-05-01T00:00:00Z"}}; }),
       F::flag("access_revoked", &A::access_revoked),
       F::text("created_at", &A::created_at),
       F::text("updated_at", &A::updated_at)});
}

// Matches minimal_classroom() key for key. students, removed_students and student_aliases are left
// out because they are defaulted.
const Members kMinimalClassroomMembers = {{"id", R"("c1")"},           {"name", R"("Bio")"},
                                          {"join_code", R"("J")"},     {"teacher_name", R"("T")"},
                                          {"created_at", R"("x")"},    {"updated_at", R"("y")"}};

Classroom minimal_classroom() {
  Classroom c;
  c.id = "c1";
  c.name = "Bio";
  c.join_code = "J";
  c.teacher_name = "T";
  c.created_at = "x";
  c.updated_at = "y";
  return c;
}

TEST(RecordFields, Classroom) {
  using C = Classroom;
  using F = FieldRows<C>;
  expect_each_field_under_its_own_key<C>(
      kMinimalClassroomMembers, minimal_classroom(),
      {F::text("id", &C::id), F::text("name", &C::name), F::text("join_code", &C::join_code),
       F::text("teacher_name", &C::teacher_name),
       F::row("students", R"(["s1"])", [](C& c) { c.students = {"s1"}; }),
       F::row("removed_students", R"(["s2"])", [](C& c) { c.removed_students = {"s2"}; }),
       F::row("student_aliases", R"({"s1":"Sam"})", [](C& c) { c.student_aliases = {{"s1", "Sam"}}; }),
       F::text("created_at", &C::created_at), F::text("updated_at", &C::updated_at)});
}

TEST(RecordFields, ClassroomMembership) {
  using M = ClassroomMembership;
  using F = FieldRows<M>;
  // Every ClassroomMembership field is required, so both the base input and base must give all
  // five.
  M base;
  base.classroom_id = "c1";
  base.classroom_name = "Bio";
  base.join_code = "J";
  base.student_name = "S";
  base.joined_at = "t";
  expect_each_field_under_its_own_key<M>(
      {{"classroom_id", R"("c1")"},
       {"classroom_name", R"("Bio")"},
       {"join_code", R"("J")"},
       {"student_name", R"("S")"},
       {"joined_at", R"("t")"}},
      base,
      {F::text("classroom_id", &M::classroom_id), F::text("classroom_name", &M::classroom_name),
       F::text("join_code", &M::join_code), F::text("student_name", &M::student_name),
       F::text("joined_at", &M::joined_at)});
}

TEST(RecordFields, StudentConfigResponse) {
  using R = StudentConfigResponse;
  using F = FieldRows<R>;
  // object_text builds the nested JSON objects from the same Members lists, so the classroom and
  // assignments rows expect exactly minimal_classroom() and minimal_assignment().
  expect_each_field_under_its_own_key<R>(
      {}, R{},
      {F::row("classroom", test_support::object_text(kMinimalClassroomMembers),
              [](R& r) { r.classroom = minimal_classroom(); }),
       F::row("assignments", "[" + test_support::object_text(kMinimalAssignmentMembers) + "]",
              [](R& r) { r.assignments = {minimal_assignment()}; }),
       F::text("canonical_student_name", &R::canonical_student_name)});
}

TEST(RecordFields, StudentAssignmentResponse) {
  using R = StudentAssignmentResponse;
  using F = FieldRows<R>;
  // The response carries a full assignment, so its row reuses the minimal assignment. The linked
  // reference row sets only assignment_id and leaves the rest to defaults.
  expect_each_field_under_its_own_key<R>(
      {}, R{},
      {F::row("classroom", test_support::object_text(kMinimalClassroomMembers),
              [](R& r) { r.classroom = minimal_classroom(); }),
       F::row("assignment", test_support::object_text(kMinimalAssignmentMembers),
              [](R& r) { r.assignment = minimal_assignment(); }),
       F::row("linked_references", R"([{"assignment_id":"a2"}])",
              [](R& r) {
                LinkedAssignmentReference l;
                l.assignment_id = "a2";
                r.linked_references = {l};
              }),
       F::flag("schedule_open", &R::schedule_open), F::text("session_end_at", &R::session_end_at),
       F::text("canonical_student_name", &R::canonical_student_name)});
}

}  // namespace
}  // namespace pw::records
