#include "records/assignment.h"

namespace pw::records {

bool ActiveDays::at(int weekday_index) const {
  switch (weekday_index) {
    case 0: return monday;
    case 1: return tuesday;
    case 2: return wednesday;
    case 3: return thursday;
    case 4: return friday;
    case 5: return saturday;
    case 6: return sunday;
    default: return false;
  }
}

RubricCriterion default_rubric_criterion() {
  RubricCriterion c;
  c.id = new_uuid_v4();
  return c;
}

std::string serialize_assignment(const Assignment& a) { return json::to_indented(a); }
std::string serialize_assignment_ui(const Assignment& a) { return json::to_compact(a); }
std::string serialize_assignment_window(const AssignmentWindow& w) { return json::to_indented(w); }
std::string serialize_assignment_window_ui(const AssignmentWindow& w) { return json::to_compact(w); }
std::string serialize_active_days(const ActiveDays& d) { return json::to_indented(d); }
std::string serialize_active_days_ui(const ActiveDays& d) { return json::to_compact(d); }
std::string serialize_reference_document(const ReferenceDocument& r) { return json::to_indented(r); }
std::string serialize_reference_document_ui(const ReferenceDocument& r) { return json::to_compact(r); }
std::string serialize_rubric_criterion(const RubricCriterion& c) { return json::to_indented(c); }
std::string serialize_rubric_criterion_ui(const RubricCriterion& c) { return json::to_compact(c); }
std::string serialize_student_feedback(const StudentFeedback& f) { return json::to_indented(f); }
std::string serialize_student_feedback_ui(const StudentFeedback& f) { return json::to_compact(f); }
std::string serialize_feedback_annotation(const FeedbackAnnotation& a) { return json::to_indented(a); }
std::string serialize_feedback_annotation_ui(const FeedbackAnnotation& a) { return json::to_compact(a); }
std::string serialize_student_request(const StudentAccessRequest& r) { return json::to_indented(r); }
std::string serialize_student_request(const StudentFeedbackRequest& r) { return json::to_indented(r); }
std::string serialize_student_request_ui(const StudentAccessRequest& r) { return json::to_compact(r); }
std::string serialize_student_request_ui(const StudentFeedbackRequest& r) { return json::to_compact(r); }
std::string serialize_linked_assignment_reference_ui(const LinkedAssignmentReference& r) {
  return json::to_compact(r);
}

Result<Assignment> read_assignment(std::string_view bytes) { return json::read_bytes<Assignment>(bytes); }
Result<Assignment> read_assignment_text(std::string_view text) { return json::read_text<Assignment>(text); }
Result<Assignment> assignment_from_text(std::string_view text) { return json::read_text<Assignment>(text); }

Result<AssignmentWindow> read_assignment_window(std::string_view bytes) {
  return json::read_bytes<AssignmentWindow>(bytes);
}
Result<AssignmentWindow> read_assignment_window_text(std::string_view text) {
  return json::read_text<AssignmentWindow>(text);
}
Result<ActiveDays> read_active_days(std::string_view bytes) { return json::read_bytes<ActiveDays>(bytes); }
Result<ActiveDays> read_active_days_text(std::string_view text) { return json::read_text<ActiveDays>(text); }
Result<ReferenceDocument> read_reference_document(std::string_view bytes) {
  return json::read_bytes<ReferenceDocument>(bytes);
}
Result<ReferenceDocument> read_reference_document_text(std::string_view text) {
  return json::read_text<ReferenceDocument>(text);
}
Result<RubricCriterion> read_rubric_criterion(std::string_view bytes) {
  return json::read_bytes<RubricCriterion>(bytes);
}
Result<RubricCriterion> read_rubric_criterion_text(std::string_view text) {
  return json::read_text<RubricCriterion>(text);
}
Result<LinkedAssignmentReference> read_linked_reference(std::string_view bytes) {
  return json::read_bytes<LinkedAssignmentReference>(bytes);
}
Result<StudentFeedback> read_student_feedback(std::string_view bytes) {
  return json::read_bytes<StudentFeedback>(bytes);
}
Result<StudentFeedback> read_student_feedback_text(std::string_view text) {
  return json::read_text<StudentFeedback>(text);
}
Result<FeedbackAnnotation> read_feedback_annotation(std::string_view bytes) {
  return json::read_bytes<FeedbackAnnotation>(bytes);
}
Result<FeedbackAnnotation> read_feedback_annotation_text(std::string_view text) {
  return json::read_text<FeedbackAnnotation>(text);
}
Result<StudentAccessRequest> read_student_access_request(std::string_view bytes) {
  return json::read_bytes<StudentAccessRequest>(bytes);
}
Result<StudentAccessRequest> read_student_access_request_text(std::string_view text) {
  return json::read_text<StudentAccessRequest>(text);
}
Result<StudentFeedbackRequest> read_student_feedback_request(std::string_view bytes) {
  return json::read_bytes<StudentFeedbackRequest>(bytes);
}
Result<StudentFeedbackRequest> read_student_feedback_request_text(std::string_view text) {
  return json::read_text<StudentFeedbackRequest>(text);
}

}  // namespace pw::records
