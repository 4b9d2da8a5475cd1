/*
 * Reads the two teacher-service answers from raw body bytes and writes them back as compact JSON,
 * each function passing straight to the generic json record reader or writer.
 */
#include "records/service_answers.h"

namespace pw::records {

Result<StudentConfigResponse> read_student_config_response(std::string_view bytes) {
  return json::read_bytes<StudentConfigResponse>(bytes);
}
Result<StudentAssignmentResponse> read_student_assignment_response(std::string_view bytes) {
  return json::read_bytes<StudentAssignmentResponse>(bytes);
}

std::string serialize_student_config_response(const StudentConfigResponse& r) { return json::to_compact(r); }
std::string serialize_student_assignment_response(const StudentAssignmentResponse& r) {
  return json::to_compact(r);
}

}  // namespace pw::records
