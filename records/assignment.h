// One assignment as the teacher defined it, with its schedule windows and content records: reference
// documents, rubric, the teacher's feedback and the student's pending requests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/crypto.h"
#include "base/result.h"
#include "json/date.h"
#include "json/record.h"
#include "records/policy.h"

namespace pw::records {

// ---------------------------------------------------------------- schedule windows

struct ActiveDays {
  // Each day starts false when the record is built in code, while json_fields marks all seven as
  // required keys, so a stored window lists every weekday explicitly.
  bool monday = false;
  bool tuesday = false;
  bool wednesday = false;
  bool thursday = false;
  bool friday = false;
  bool saturday = false;
  bool sunday = false;

  // 0 = Monday ... 6 = Sunday; any other index is false.
  bool at(int weekday_index) const;

  bool operator==(const ActiveDays&) const = default;

  // json_name names the record in read errors, and json_fields pairs each JSON key with the member
  // it fills; the other records below follow the same pattern.
  static constexpr std::string_view json_name = "ActiveDays";
  static constexpr auto json_fields() {
    using D = ActiveDays;
    return std::tuple{json::required("monday", &D::monday),       json::required("tuesday", &D::tuesday),
                      json::required("wednesday", &D::wednesday), json::required("thursday", &D::thursday),
                      json::required("friday", &D::friday),       json::required("saturday", &D::saturday),
                      json::required("sunday", &D::sunday)};
  }
};

// A span of local wall-clock time on chosen weekdays. Hours and minutes are kept as read (0..255);
// the schedule evaluation treats out-of-range values as midnight.
struct AssignmentWindow {
  // Only end_date is read with json::defaulted; the label, the days object and all four time parts
  // are required keys.
  std::string label;
  ActiveDays days;
  std::optional<json::Date> end_date;  // last date on which the window opens (inclusive)
  uint8_t start_hour = 0;
  uint8_t start_minute = 0;
  uint8_t end_hour = 0;
  uint8_t end_minute = 0;

  bool operator==(const AssignmentWindow&) const = default;

  static constexpr std::string_view json_name = "AssignmentWindow";
  static constexpr auto json_fields() {
    using W = AssignmentWindow;
    return std::tuple{json::required("label", &W::label),
                      json::required("days", &W::days),
                      json::defaulted("end_date", &W::end_date),
                      json::required("start_hour", &W::start_hour),
                      json::required("start_minute", &W::start_minute),
                      json::required("end_hour", &W::end_hour),
                      json::required("end_minute", &W::end_minute)};
  }
};

// ---------------------------------------------------------------- content records

struct ReferenceDocument {
  // Every key is defaulted, so an entry missing some keys still reads, with empty texts and a size
  // of 0 in their place.
  std::string id;
  std::string title;
  std::string mime_type;
  std::string data_url;  // the whole file as a data URL
  uint64_t size_bytes = 0;

  bool operator==(const ReferenceDocument&) const = default;

  static constexpr std::string_view json_name = "ReferenceDocument";
  static constexpr auto json_fields() {
    using R = ReferenceDocument;
    return std::tuple{json::defaulted("id", &R::id), json::defaulted("title", &R::title),
                      json::defaulted("mime_type", &R::mime_type), json::defaulted("data_url", &R::data_url),
                      json::defaulted("size_bytes", &R::size_bytes)};
  }
};

// The member initializers are the defaults: a new criterion is titled "Criterion" and worth 4
// points, with an empty id until default_rubric_criterion or the reader fills it.
struct RubricCriterion {
  std::string id;
  std::string title = "Criterion";
  std::string description;
  // points holds 0..65535 as a uint16_t, as do the scores in StudentFeedback::rubric_scores.
  uint16_t points = 4;

  bool operator==(const RubricCriterion&) const = default;

  static constexpr std::string_view json_name = "RubricCriterion";
  // The title and points factories return the initializers of a fresh R, so editing them above
  // changes the reading defaults too; e.g. {"description":"x"} reads as title "Criterion", 4
  // points and a new UUID id. The leading + turns each captureless lambda into a plain function
  // pointer.
  static constexpr auto json_fields() {
    using R = RubricCriterion;
    // An absent id is drawn anew, so two criteria read without ids never share one.
    return std::tuple{json::defaulted("id", &R::id, +[] { return new_uuid_v4(); }),
                      json::defaulted("title", &R::title, +[] { return R{}.title; }),
                      json::defaulted("description", &R::description),
                      json::defaulted("points", &R::points, +[] { return R{}.points; })};
  }
};

// The default criterion; every call draws a new id.
RubricCriterion default_rubric_criterion();

// Every key is defaulted; classroom_name and modified_at are optional, so an absent value stays
// distinct from an empty text.
struct LinkedAssignmentReference {
  std::string assignment_id;
  std::string title;
  std::string course;
  std::optional<std::string> classroom_name;
  bool available = false;
  std::string markdown;
  std::optional<std::string> modified_at;
  uint64_t word_count = 0;

  bool operator==(const LinkedAssignmentReference&) const = default;

  static constexpr std::string_view json_name = "LinkedAssignmentReference";
  static constexpr auto json_fields() {
    using L = LinkedAssignmentReference;
    // word_count is read and written through json::UsizeCodec rather than the plain uint64_t codec
    // used for ReferenceDocument::size_bytes.
    return std::tuple{json::defaulted("assignment_id", &L::assignment_id),
                      json::defaulted("title", &L::title),
                      json::defaulted("course", &L::course),
                      json::defaulted("classroom_name", &L::classroom_name),
                      json::defaulted("available", &L::available),
                      json::defaulted("markdown", &L::markdown),
                      json::defaulted("modified_at", &L::modified_at),
                      json::defaulted<json::UsizeCodec>("word_count", &L::word_count)};
  }
};

// Every key is defaulted; the four offsets are uint64_t values read through json::UsizeCodec, and
// the optional resolution fields stay empty until set.
struct FeedbackAnnotation {
  std::string id;
  std::string type;  // "suggestion" or a comment
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t original_start = 0;
  uint64_t original_end = 0;
  std::string quote;
  std::string note;
  std::string replacement;
  std::string context_before;
  std::string context_after;
  std::string created_at;
  std::string updated_at;
  bool resolved_by_student = false;
  // resolved_at and resolved_by are optional texts, while resolved_by_student is a separate flag
  // that this record does not tie to them.
  std::optional<std::string> resolved_at;
  std::optional<std::string> resolved_by;

  bool operator==(const FeedbackAnnotation&) const = default;

  static constexpr std::string_view json_name = "FeedbackAnnotation";
  static constexpr auto json_fields() {
    using A = FeedbackAnnotation;
    return std::tuple{json::defaulted("id", &A::id),
                      json::defaulted("type", &A::type),
                      json::defaulted<json::UsizeCodec>("start", &A::start),
                      json::defaulted<json::UsizeCodec>("end", &A::end),
                      json::defaulted<json::UsizeCodec>("original_start", &A::original_start),
                      json::defaulted<json::UsizeCodec>("original_end", &A::original_end),
                      json::defaulted("quote", &A::quote),
                      json::defaulted("note", &A::note),
                      json::defaulted("replacement", &A::replacement),
                      json::defaulted("context_before", &A::context_before),
                      json::defaulted("context_after", &A::context_after),
                      json::defaulted("created_at", &A::created_at),
                      json::defaulted("updated_at", &A::updated_at),
                      json::defaulted("resolved_by_student", &A::resolved_by_student),
                      json::defaulted("resolved_at", &A::resolved_at),
                      json::defaulted("resolved_by", &A::resolved_by)};
  }
};

struct StudentFeedback {
  // Score per rubric criterion id. Written in ascending key order; readers must not rely on any order.
  std::map<std::string, uint16_t> rubric_scores;
  std::string teacher_comment;
  bool returned_for_revision = false;
  std::string grade_label;
  std::string grade_score;  // a text, never a number
  // Annotations keep the order they were read in; each is a full FeedbackAnnotation with its own
  // defaults.
  std::vector<FeedbackAnnotation> inline_annotations;
  std::optional<std::string> updated_at;
  std::optional<std::string> actor_name;
  std::optional<std::string> actor_email;

  bool operator==(const StudentFeedback&) const = default;

  static constexpr std::string_view json_name = "StudentFeedback";
  static constexpr auto json_fields() {
    using F = StudentFeedback;
    // Every key is defaulted, so an empty object reads as feedback with no scores, comments or
    // annotations.
    return std::tuple{json::defaulted("rubric_scores", &F::rubric_scores),
                      json::defaulted("teacher_comment", &F::teacher_comment),
                      json::defaulted("returned_for_revision", &F::returned_for_revision),
                      json::defaulted("grade_label", &F::grade_label),
                      json::defaulted("grade_score", &F::grade_score),
                      json::defaulted("inline_annotations", &F::inline_annotations),
                      json::defaulted("updated_at", &F::updated_at),
                      json::defaulted("actor_name", &F::actor_name),
                      json::defaulted("actor_email", &F::actor_email)};
  }
};

// The two request records share their fields; only their names (in read errors) differ.
template <class Self>
struct StudentRequestFields {
  // Self is the derived record: each of the two records below inherits these three members and
  // json_fields and adds only its own json_name.
  std::string student_name;
  std::optional<std::string> requested_at;
  std::string note;

  // The derived records add no members, so comparing two of them, as Assignment's own operator==
  // does through its optionals, uses this base comparison of the three fields.
  bool operator==(const StudentRequestFields&) const = default;

  // The member pointers are written through Self, but the members live in this base, so both
  // records read the same three defaulted keys.
  static constexpr auto json_fields() {
    return std::tuple{json::defaulted("student_name", &Self::student_name),
                      json::defaulted("requested_at", &Self::requested_at),
                      json::defaulted("note", &Self::note)};
  }
};

struct StudentAccessRequest : StudentRequestFields<StudentAccessRequest> {
  static constexpr std::string_view json_name = "StudentAccessRequest";
};

struct StudentFeedbackRequest : StudentRequestFields<StudentFeedbackRequest> {
  static constexpr std::string_view json_name = "StudentFeedbackRequest";
};

// ---------------------------------------------------------------- the assignment

struct Assignment {
  std::string id;
  std::string title;
  std::string course;
  std::optional<std::string> classroom_id;
  std::optional<std::string> classroom_name;
  std::string prompt;
  std::string instructions;
  std::string starter_document;
  std::vector<AssignmentWindow> windows;
  // The three policies come from records/policy.h and are defaulted, so an assignment file may
  // omit any of them.
  AssignmentPolicy policy;
  EditorPolicy editor_policy;
  BrowserPolicy browser_policy;
  std::vector<std::string> assigned_students;
  std::vector<std::string> linked_assignment_ids;
  std::vector<ReferenceDocument> reference_documents;
  // Criteria read here keep their stored ids; only one read without an id gets a fresh UUID.
  std::vector<RubricCriterion> rubric;
  std::optional<StudentFeedback> student_feedback;
  std::optional<StudentAccessRequest> student_access_request;
  std::optional<StudentFeedbackRequest> student_feedback_request;
  std::optional<std::string> temporary_access_until;  // RFC 3339, held as text
  // Student key -> RFC 3339 end of that student's temporary access, held as text.
  std::map<std::string, std::string> student_temporary_access_until;
  bool access_revoked = false;
  // created_at and updated_at are required plain texts; their format is not checked here.
  std::string created_at;
  std::string updated_at;

  // Compares every member, nested records, vectors, maps and optionals included, each through its
  // own operator==.
  bool operator==(const Assignment&) const = default;

  static constexpr std::string_view json_name = "Assignment";
  // Eight keys are required: id, title, course, prompt, instructions, windows, created_at and
  // updated_at; every other key is defaulted, so a file that omits the rest still reads.
  static constexpr auto json_fields() {
    using A = Assignment;
    return std::tuple{json::required("id", &A::id),
                      json::required("title", &A::title),
                      json::required("course", &A::course),
                      json::defaulted("classroom_id", &A::classroom_id),
                      json::defaulted("classroom_name", &A::classroom_name),
                      json::required("prompt", &A::prompt),
                      json::required("instructions", &A::instructions),
                      json::defaulted("starter_document", &A::starter_document),
                      json::required("windows", &A::windows),
                      json::defaulted("policy", &A::policy),
                      json::defaulted("editor_policy", &A::editor_policy),
                      json::defaulted("browser_policy", &A::browser_policy),
                      json::defaulted("assigned_students", &A::assigned_students),
                      json::defaulted("linked_assignment_ids", &A::linked_assignment_ids),
                      json::defaulted("reference_documents", &A::reference_documents),
                      json::defaulted("rubric", &A::rubric),
                      json::defaulted("student_feedback", &A::student_feedback),
                      json::defaulted("student_access_request", &A::student_access_request),
                      json::defaulted("student_feedback_request", &A::student_feedback_request),
                      json::defaulted("temporary_access_until", &A::temporary_access_until),
                      json::defaulted("student_temporary_access_until", &A::student_temporary_access_until),
                      json::defaulted("access_revoked", &A::access_revoked),
                      json::required("created_at", &A::created_at),
                      json::required("updated_at", &A::updated_at)};
  }
};

// ---------------------------------------------------------------- reading and writing
// Any record here goes through the record engine: json::to_indented for the file form,
// json::to_compact for the web-application form; json::read_bytes for bytes input (service answers,
// decrypted buffers: every text is checked for UTF-8) and json::read_text for stored files. Errors
// are the reader's text with " at line L column C".

// The stored ".pwa" file's content.
std::string serialize_assignment(const Assignment& a);
// Takes the stored file's text as a view; the caller's buffer must stay alive for the call, and a
// failure comes back in the Result.
Result<Assignment> read_assignment_text(std::string_view text);

}  // namespace pw::records
