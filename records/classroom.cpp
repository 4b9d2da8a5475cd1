/*
 * Gives Classroom and ClassroomMembership their stored form. Each serializer returns
 * json::to_indented text, and each reader parses text with json::read_text into a Result.
 */
#include "records/classroom.h"

namespace pw::records {

std::string serialize_classroom_file(const Classroom& c) { return json::to_indented(c); }
std::string serialize_classroom_membership_file(const ClassroomMembership& m) { return json::to_indented(m); }

Result<Classroom> read_classroom_text(std::string_view text) { return json::read_text<Classroom>(text); }
Result<ClassroomMembership> read_classroom_membership_text(std::string_view text) {
  return json::read_text<ClassroomMembership>(text);
}

}  // namespace pw::records
