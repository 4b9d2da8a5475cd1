// Whether an assignment is open for a student at a moment, whether editing input is accepted, and
// when the running writing session ends. Window times are local wall-clock times; only temporary
// access is an absolute instant. Nothing here keeps state or fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "json/date.h"
#include "records/assignment.h"

namespace pw::records {

// Instants are pw::Timestamp: unix seconds and nanoseconds, with the UTC offset of the local zone
// in effect at that instant. Comparisons look at the instant only, never at the offset.
bool instant_before(const Timestamp& a, const Timestamp& b);
// The instant with the local zone's offset at that instant (TZ rules via localtime_r).
Timestamp local_instant(int64_t unix_seconds, uint32_t nanos = 0);
// Every instant whose local wall-clock reading is this date and time, resolved in the local zone:
// the earlier of two when clocks go back, none when clocks skip over it.
std::optional<Timestamp> resolve_local(const json::Date& date, int hour, int minute, int second = 0);

// RFC 3339 date and time with offset ("2024-05-01T08:00:00.5+02:00", "...Z"). Errors name the
// problem; the schedule ignores values that fail.
Result<Timestamp> parse_rfc3339(std::string_view text);

// A student name trimmed of Unicode white space and lower-cased by the full Unicode mapping.
std::string student_key(std::string_view name);

struct WindowAnchor {
  json::Date date;  // local day on which the occurrence covering `now` began
  int weekday = 0;  // 0 = Monday .. 6 = Sunday; 7 when past end_date
  bool operator==(const WindowAnchor&) const = default;
};

// The temporary access that applies to the student: the later of the per-student and the
// assignment-wide instants that parse; in local time.
std::optional<Timestamp> temporary_access_until(const Assignment& a, const std::optional<std::string>& student_name);
WindowAnchor window_anchor(const AssignmentWindow& w, const Timestamp& now);
bool is_window_open_at(const AssignmentWindow& w, const Timestamp& now);
std::optional<Timestamp> window_closing_time(const AssignmentWindow& w, const Timestamp& now);
Timestamp latest_closing_time(const Timestamp& first, std::span<const AssignmentWindow> windows, const Timestamp& now,
                              const std::optional<Timestamp>& extra);
bool is_assignment_open(const Assignment& a, const Timestamp& now, const std::optional<std::string>& student_name);
bool is_input_allowed(const Assignment& a, const Timestamp& now, const std::optional<std::string>& student_name,
                      bool focused);
std::optional<Timestamp> session_end_at(const Assignment& a, const Timestamp& now,
                                        const std::optional<std::string>& student_name);

}  // namespace pw::records
