/*
 * Decides, from a wall-clock schedule, whether an assignment is open, whether input is accepted
 * and when the current session ends. local_clock turns a Timestamp into a local day number and
 * seconds since midnight using the offset the Timestamp carries. window_anchor picks the day on
 * which the covering occurrence of a window began, and is_open_in tests that occurrence. Closing
 * times go back to instants through resolve_local, which asks local_offset_at. Temporary access
 * strings are parsed with parse_rfc3339 and re-expressed in the local zone, and nothing is kept
 * between calls.
 */
#include "records/schedule.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>

namespace pw::records {

namespace {

constexpr int64_t kDay = 86400;

// Rounds toward negative infinity where C++ division truncates toward zero: floor_div(-1, 86400)
// is -1 rather than 0. A local time one second before 1970 therefore lands on day -1, and its time
// of day stays non-negative.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t days_of(const json::Date& d) { return days_from_civil(d.year, d.month, d.day); }

json::Date date_of_days(int64_t days) {
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return json::Date{static_cast<int32_t>(y), m, d};
}

// 1970-01-01 was a Thursday (index 3 with Monday = 0).
int weekday_of_days(int64_t days) { return static_cast<int>(((days + 3) % 7 + 7) % 7); }

// A window time in seconds since local midnight; an out-of-range hour or minute means midnight.
int64_t window_seconds(uint8_t hour, uint8_t minute) {
  // For example 9:30 gives 34200. An end of 24:00 fails the hour test and becomes 0, which is
  // below any later start, so the window becomes overnight and closes at the next midnight.
  if (hour < 24 && minute < 60) return int64_t{hour} * 3600 + int64_t{minute} * 60;
  return 0;
}

// A window's start and end within a local day; an end before the start runs past midnight.
struct DaySpan {
  int64_t start = 0;
  int64_t end = 0;
  // Equal start and end is not overnight; such a window is open only at that one instant.
  bool overnight() const { return end < start; }
};

DaySpan day_span(const AssignmentWindow& w) {
  return {window_seconds(w.start_hour, w.start_minute), window_seconds(w.end_hour, w.end_minute)};
}

struct LocalClock {
  int64_t days = 0;        // local date as days since 1970-01-01
  int64_t time_of_day = 0; // 0 .. 86399
  uint32_t fraction = 0;   // nanoseconds
};

// The wall reading uses the offset stored in now, not one looked up in the zone, so now must carry
// the local offset for window checks to follow the local clock. For instants before 1970,
// floor_div keeps time_of_day in range: local -3600 gives day -1 and time of day 82800.
LocalClock local_clock(const Timestamp& now) {
  const int64_t local = now.unix_seconds + now.offset_seconds;
  LocalClock c;
  c.days = floor_div(local, kDay);
  c.time_of_day = local - c.days * kDay;
  c.fraction = now.nanos;
  return c;
}

// Reads exactly n ASCII digits starting at at. It returns false if the text is too short or a
// character is not a digit, and out is meaningful only on true. The bounds check inside lets
// parse_rfc3339 call it before checking the length.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// An absent or unparseable value yields nullopt rather than an error, so a bad string simply gives
// no access. A parsed value keeps its instant but takes the local zone's offset at that instant.
std::optional<Timestamp> parse_local(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = parse_rfc3339(*text);
  if (!t) return std::nullopt;
  return local_instant(t->unix_seconds, t->nanos);
}

// On equal instants the first argument wins, since instant_before is then false.
const Timestamp& later(const Timestamp& a, const Timestamp& b) { return instant_before(a, b) ? b : a; }

}  // namespace

// Nanoseconds decide only when seconds tie. offset_seconds plays no part, so one instant written
// in two zones compares equal.
bool instant_before(const Timestamp& a, const Timestamp& b) {
  if (a.unix_seconds != b.unix_seconds) return a.unix_seconds < b.unix_seconds;
  return a.nanos < b.nanos;
}

Timestamp local_instant(int64_t unix_seconds, uint32_t nanos) {
  return Timestamp{unix_seconds, nanos, local_offset_at(unix_seconds)};
}

// The reading is first computed as if in UTC. Each candidate offset o gives the instant wall - o,
// kept only if the zone really uses o then. In a fold two candidates survive and the earlier is
// kept; in a gap none survives and the result is empty. For 2024-10-27 02:30 in Berlin, +7200
// gives 00:30 UTC and +3600 gives 01:30 UTC, both consistent, so 00:30 UTC at +02:00 is returned.
std::optional<Timestamp> resolve_local(const json::Date& date, int hour, int minute, int second) {
  const int64_t wall = days_of(date) * kDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  // Every offset that could apply lies among those in force a day either side of the wall reading.
  const std::array<int32_t, 3> offsets{local_offset_at(wall - kDay), local_offset_at(wall),
                                       local_offset_at(wall + kDay)};
  std::optional<Timestamp> best;
  for (int32_t off : offsets) {
    const int64_t t = wall - off;
    if (local_offset_at(t) != off) continue;
    if (!best || t < best->unix_seconds) best = Timestamp{t, 0, off};
  }
  return best;
}

// Positions are fixed: year 0-3, month 5-6, day 8-9, T, t or space at 10, hour 11-12, minute
// 14-15, second 17-18. Each length test comes before the s[] read it guards. Second 60 passes the
// range check for leap seconds, while hour 24 and days such as February 30 are rejected.
Result<Timestamp> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) || s.size() < 8 ||
      s[7] != '-' || !digits(s, 8, 2, day))
    return error("invalid RFC 3339 date");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return error("invalid RFC 3339 date and time");
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) || s.size() < 17 ||
      s[16] != ':' || !digits(s, 17, 2, second))
    return error("invalid RFC 3339 time");
  if (!json::is_valid_date(year, month, day) || hour > 23 || minute > 59 || second > 60)
    return error("RFC 3339 value out of range");
  size_t i = 19;
  uint32_t nanos = 0;
  // scale starts at 10^8, so the first digit counts tenths: ".5" gives 500000000. After nine
  // digits scale reaches 0, so ".123456789123" gives 123456789.
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    uint32_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits beyond nanoseconds are dropped.
      nanos += static_cast<uint32_t>(s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    // A dot with no digit after it is rejected.
    if (i == start) return error("invalid RFC 3339 fraction");
  }
  if (i >= s.size()) return error("missing RFC 3339 offset");
  int32_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    // The offset must be exactly ±HH:MM; "+0200" fails because s[i + 3] is not a colon.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om))
      return error("invalid RFC 3339 offset");
    if (oh > 23 || om > 59) return error("RFC 3339 offset out of range");
    // A minus sign gives a negative offset: "-04:30" yields -16200.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return error("invalid RFC 3339 offset");
  }
  // Anything after the offset, even one space, is an error.
  if (i != s.size()) return error("trailing characters after RFC 3339 value");
  // A leap second (:60) lies after every instant of second 59 and before the next minute, which
  // nanoseconds cannot hold; its last nanosecond compares the same way with every instant we can
  // represent, so an access ending in a leap second is over once the next minute begins.
  if (second == 60) {
    second = 59;
    nanos = 999999999;
  }
  // The reading is built as if in UTC and the offset is subtracted, so 10:00:00+02:00 gives 08:00
  // UTC. The Timestamp keeps the offset written in the text, not the local zone's.
  const int64_t wall = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDay +
                       int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return Timestamp{wall - offset, nanos, offset};
}

std::string student_key(std::string_view name) {
  // Works in UTF-16 so white space is tested per code point. char32At and U16_LENGTH step over
  // surrogate pairs at the front, and moveIndex32 steps back one whole code point from the end.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  int32_t start = 0;
  int32_t end = u.length();
  while (start < end) {
    UChar32 c = u.char32At(start);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!u_hasBinaryProperty(u.char32At(prev), UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  icu::UnicodeString trimmed(u, start, end - start);
  // The root locale gives language-neutral full case mapping, so one character may become several.
  // An empty or all-space name gives an empty key.
  trimmed.toLower(icu::Locale::getRoot());
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

// The given name is normalised with student_key, but stored map keys are compared as they are, so
// only keys already in that form match. A value that fails to parse drops out and leaves the other
// source to decide. With both present, the later instant wins.
std::optional<Timestamp> temporary_access_until(const Assignment& a, const std::optional<std::string>& student_name) {
  std::optional<Timestamp> per_student;
  if (student_name) {
    auto it = a.student_temporary_access_until.find(student_key(*student_name));
    if (it != a.student_temporary_access_until.end()) per_student = parse_local(it->second);
  }
  std::optional<Timestamp> whole_class = parse_local(a.temporary_access_until);
  if (per_student && whole_class) return later(*per_student, *whole_class);
  return per_student ? per_student : whole_class;
}

// Only the anchor date is compared with end_date, so an overnight occurrence that starts on
// end_date still runs into the next morning. Weekday 7 marks an expired occurrence, and the day
// flags in w.days are not consulted here.
WindowAnchor window_anchor(const AssignmentWindow& w, const Timestamp& now) {
  const LocalClock c = local_clock(now);
  const DaySpan span = day_span(w);
  // The early-morning part of an overnight window belongs to the occurrence that began yesterday.
  const int64_t anchor_days = (span.overnight() && c.time_of_day < span.start) ? c.days - 1 : c.days;
  WindowAnchor anchor{date_of_days(anchor_days), weekday_of_days(anchor_days)};
  if (w.end_date && anchor.date > *w.end_date) anchor.weekday = 7;
  return anchor;
}

namespace {

// Whether the occurrence anchored at `anchor` covers now.
bool is_open_in(const AssignmentWindow& w, const WindowAnchor& anchor, const Timestamp& now) {
  // weekday 7 is tested first, so days.at sees only the 0 to 6 that weekday_of_days produces.
  if (anchor.weekday == 7 || !w.days.at(anchor.weekday)) return false;
  const LocalClock c = local_clock(now);
  const DaySpan span = day_span(w);
  const int64_t s = c.time_of_day;
  // The end is inclusive only at the exact first instant of the end minute.
  const bool before_end = s < span.end || (s == span.end && c.fraction == 0);
  // For an overnight window the anchor is today only when s >= start, so that test covers the
  // evening part, and before_end covers the morning part of yesterday's occurrence. Midday falls
  // in neither.
  if (span.overnight()) return s >= span.start || before_end;
  return s >= span.start && before_end;
}

}  // namespace

bool is_window_open_at(const AssignmentWindow& w, const Timestamp& now) {
  return is_open_in(w, window_anchor(w, now), now);
}

std::optional<Timestamp> window_closing_time(const AssignmentWindow& w, const Timestamp& now) {
  const WindowAnchor anchor = window_anchor(w, now);
  if (!is_open_in(w, anchor, now)) return std::nullopt;
  const DaySpan span = day_span(w);
  // An overnight occurrence closes on the day after its anchor. span.end is split back into hour
  // and minute, and a 24:00 end arrives as 0, so it resolves to the next midnight. If the end lies
  // in a clock-change gap, resolve_local returns nothing and an open window has no closing time.
  const int64_t closing_days = days_of(anchor.date) + (span.overnight() ? 1 : 0);
  return resolve_local(date_of_days(closing_days), static_cast<int>(span.end / 3600),
                       static_cast<int>(span.end / 60 % 60), 0);
}

Timestamp latest_closing_time(const Timestamp& first, std::span<const AssignmentWindow> windows, const Timestamp& now,
                              const std::optional<Timestamp>& extra) {
  // Only windows open at now add a closing time. A window starting exactly when another ends is
  // not chained, since it is also judged at now. On a tie the value already kept stays.
  Timestamp kept = first;
  for (const AssignmentWindow& w : windows) {
    if (auto closing = window_closing_time(w, now)) kept = later(kept, *closing);
  }
  if (extra) kept = later(kept, *extra);
  return kept;
}

bool is_assignment_open(const Assignment& a, const Timestamp& now, const std::optional<std::string>& student_name) {
  // Revocation overrides temporary access and every window.
  if (a.access_revoked) return false;
  auto access = temporary_access_until(a, student_name);
  // Access is inclusive: the assignment is open while now is at or before the access instant.
  if (access && !instant_before(*access, now)) return true;
  for (const AssignmentWindow& w : a.windows) {
    if (is_window_open_at(w, now)) return true;
  }
  return false;
}

bool is_input_allowed(const Assignment& a, const Timestamp& now, const std::optional<std::string>& student_name,
                      bool focused) {
  // Focus matters only when the policy requires lockdown.
  return is_assignment_open(a, now, student_name) && (focused || !a.policy.require_lockdown);
}

std::optional<Timestamp> session_end_at(const Assignment& a, const Timestamp& now,
                                        const std::optional<std::string>& student_name) {
  if (a.access_revoked) return std::nullopt;
  auto access = temporary_access_until(a, student_name);
  // Access already over is dropped so it cannot extend the session.
  if (access && instant_before(*access, now)) access.reset();
  // The first window with a closing time seeds the search, and only the windows after it are
  // scanned, since earlier ones had none at now. An open window whose end lies in a clock gap is
  // skipped, so the result can be empty while is_assignment_open is true.
  for (size_t i = 0; i < a.windows.size(); ++i) {
    if (auto closing = window_closing_time(a.windows[i], now)) {
      std::span<const AssignmentWindow> rest(a.windows.data() + i + 1, a.windows.size() - i - 1);
      return latest_closing_time(*closing, rest, now, access);
    }
  }
  // With no window closing, the result is the remaining access or nothing.
  return access;
}

}  // namespace pw::records
