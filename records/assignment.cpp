/*
 * Small helpers for assignment records: a weekday lookup by Monday-based index, a rubric criterion
 * with a fresh UUID, and reading or writing an assignment through the JSON record engine.
 */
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
Result<Assignment> read_assignment_text(std::string_view text) { return json::read_text<Assignment>(text); }

}  // namespace pw::records
