/*
 * Tests the schedule functions under several time zones, switching the process zone per parameter
 * and writing times as local wall-clock readings that at() turns into instants through
 * resolve_local. A table cross-checks is_window_open_at, window_closing_time, is_assignment_open
 * and session_end_at on the same cases. Further tests cover anchoring, temporary and per-student
 * access, session ends across windows, lockdown input, Berlin clock changes, student keys and RFC
 * 3339 parsing. Most readings fall in the week of 2024-05-06 so that no clock change interferes in
 * any zone tested.
 */
#include "records/schedule.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace pw::records {
namespace {

// A local wall-clock reading in the zone under test.
struct Local {
  // Only s has a default, so a reading needs at least year through minute.
  int y, mo, d, h, mi, s = 0;
  uint32_t ns = 0;
};

// A reading that does not exist in the zone fails the test; the empty Timestamp is returned only
// so the case can continue. Nanoseconds are set afterwards because resolve_local takes whole
// seconds.
Timestamp at(const Local& l) {
  auto t = resolve_local(json::Date{l.y, static_cast<uint32_t>(l.mo), static_cast<uint32_t>(l.d)}, l.h, l.mi, l.s);
  EXPECT_TRUE(t.has_value()) << "no such local time";
  Timestamp out = t.value_or(Timestamp{});
  out.nanos = l.ns;
  return out;
}

// Monday 2024-05-06 .. Sunday 2024-05-12: no clock change in any zone under test.
Local mon(int h, int mi, int s = 0, uint32_t ns = 0) { return {2024, 5, 6, h, mi, s, ns}; }
Local tue(int h, int mi, int s = 0, uint32_t ns = 0) { return {2024, 5, 7, h, mi, s, ns}; }
// fri and sat take no seconds, so those readings fall on whole minutes.
Local fri(int h, int mi) { return {2024, 5, 10, h, mi}; }
Local sat(int h, int mi) { return {2024, 5, 11, h, mi}; }

// days is searched for two-letter abbreviations in any order, and the flags are stored Monday
// first to match the weekday index of window_anchor. An empty string flags no day, and end fills
// end_date.
AssignmentWindow window(const char* days, int sh, int sm, int eh, int em, std::optional<json::Date> end = {}) {
  AssignmentWindow w;
  w.label = "w";
  std::string d = days;
  w.days = {d.find("Mo") != std::string::npos, d.find("Tu") != std::string::npos, d.find("We") != std::string::npos,
            d.find("Th") != std::string::npos, d.find("Fr") != std::string::npos, d.find("Sa") != std::string::npos,
            d.find("Su") != std::string::npos};
  w.start_hour = static_cast<uint8_t>(sh);
  w.start_minute = static_cast<uint8_t>(sm);
  w.end_hour = static_cast<uint8_t>(eh);
  w.end_minute = static_cast<uint8_t>(em);
  w.end_date = end;
  return w;
}

Assignment with_windows(std::vector<AssignmentWindow> ws) {
  Assignment a;
  a.id = "a";
  a.windows = std::move(ws);
  return a;
}

std::string rfc(const Local& l) { return format_rfc3339(at(l)); }

// Each test holds a ScopedTimeZone for its parameter from SetUp until TearDown releases it, so the
// zone applies throughout the test body.
class Zoned : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { tz_.emplace(GetParam()); }
  void TearDown() override { tz_.reset(); }
  std::optional<test::ScopedTimeZone> tz_;
};

struct WindowCase {
  const char* what;
  AssignmentWindow w;
  Local now;
  bool open;
  std::optional<Local> closes;
};

// The dates pin a Friday, the Thursday before it, the Monday of the test week and the Sunday
// before that, used as end_date values.
TEST_P(Zoned, WindowTable) {
  const json::Date friday{2024, 5, 10}, thursday{2024, 5, 9}, monday{2024, 5, 6}, sunday{2024, 5, 5};
  const AssignmentWindow mon9to10 = window("Mo", 9, 0, 10, 0);
  const AssignmentWindow fri_night = window("Fr", 22, 0, 6, 0);
  // At Monday 10:00:30 the 9-10 window is closed because only the first instant of the end minute
  // counts. Friday 05:00 anchors to Thursday, which is unflagged. An end of 24:00 becomes 0 and
  // runs overnight to Tuesday 00:00, and hour 25 or minute 75 makes the start midnight.
  const WindowCase cases[] = {
      {"just before start", mon9to10, mon(8, 59, 59, 999000000), false, {}},
      {"start is inclusive", mon9to10, mon(9, 0), true, mon(10, 0)},
      {"inside", mon9to10, mon(9, 30), true, mon(10, 0)},
      {"exact end instant", mon9to10, mon(10, 0, 0, 0), true, mon(10, 0)},
      {"one ns after end", mon9to10, mon(10, 0, 0, 1), false, {}},
      {"inside end minute", mon9to10, mon(10, 0, 30), false, {}},
      {"other day", mon9to10, tue(9, 30), false, {}},
      {"overnight evening", fri_night, fri(23, 0), true, sat(6, 0)},
      {"overnight morning anchored on Friday", fri_night, sat(5, 0), true, sat(6, 0)},
      {"overnight Saturday evening unflagged", fri_night, sat(23, 0), false, {}},
      {"overnight Friday morning needs Thursday", fri_night, fri(5, 0), false, {}},
      {"overnight midday", fri_night, sat(12, 0), false, {}},
      {"end_date Friday evening", window("FrSa", 22, 0, 6, 0, friday), fri(23, 0), true, sat(6, 0)},
      {"end_date Friday next morning", window("FrSa", 22, 0, 6, 0, friday), sat(5, 0), true, sat(6, 0)},
      {"end_date Friday, Saturday evening", window("FrSa", 22, 0, 6, 0, friday), sat(23, 0), false, {}},
      {"end_date before", window("Fr", 22, 0, 6, 0, thursday), fri(23, 0), false, {}},
      {"end_date today", window("MoTu", 9, 0, 10, 0, monday), mon(9, 30), true, mon(10, 0)},
      {"end_date today, tomorrow", window("MoTu", 9, 0, 10, 0, monday), tue(9, 30), false, {}},
      {"end_date yesterday", window("MoTuWeThFrSaSu", 9, 0, 10, 0, sunday), mon(9, 30), false, {}},
      {"start hour 25 is midnight", window("Mo", 25, 0, 10, 0), mon(0, 0), true, mon(10, 0)},
      {"start minute 75 is midnight", window("Mo", 9, 75, 10, 0), mon(0, 30), true, mon(10, 0)},
      {"end 24:00 is overnight", window("Mo", 20, 0, 24, 0), mon(20, 0), true, tue(0, 0)},
      {"end 24:00 open at next midnight", window("Mo", 20, 0, 24, 0), tue(0, 0, 0, 0), true, tue(0, 0)},
      {"end 24:00 closed a second later", window("Mo", 20, 0, 24, 0), tue(0, 0, 1), false, {}},
      {"end 24:00 before start", window("Mo", 20, 0, 24, 0), mon(19, 59), false, {}},
      {"start equals end, exact", window("Mo", 12, 0, 12, 0), mon(12, 0), true, mon(12, 0)},
      {"start equals end, a ns later", window("Mo", 12, 0, 12, 0), mon(12, 0, 0, 1), false, {}},
      {"start equals end, before", window("Mo", 12, 0, 12, 0), mon(11, 59), false, {}},
      {"23:59 end exact", window("Mo", 23, 0, 23, 59), mon(23, 59), true, mon(23, 59)},
      {"23:59 end half a minute on", window("Mo", 23, 0, 23, 59), mon(23, 59, 30), false, {}},
      {"no days flagged", window("", 0, 0, 23, 59), mon(12, 0), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(GetParam()) + ": " + c.what);
    const Timestamp now = at(c.now);
    EXPECT_EQ(is_window_open_at(c.w, now), c.open);
    auto closing = window_closing_time(c.w, now);
    // ASSERT rather than EXPECT, so a missing closing time is never dereferenced below.
    ASSERT_EQ(closing.has_value(), c.closes.has_value());
    if (closing) {
      const Timestamp want = at(*c.closes);
      EXPECT_EQ(closing->unix_seconds, want.unix_seconds);
      EXPECT_EQ(closing->nanos, 0u);
      // Comparing formatted text also checks that the closing time carries the zone's local
      // offset.
      EXPECT_EQ(format_rfc3339(*closing), format_rfc3339(want));
    }
    Assignment a = with_windows({c.w});
    EXPECT_EQ(is_assignment_open(a, now, std::nullopt), c.open);
    auto end = session_end_at(a, now, std::nullopt);
    // Only presence is compared, since with one window the session end and the closing time
    // coincide.
    EXPECT_EQ(end.has_value(), c.closes.has_value());
  }
}

TEST_P(Zoned, Anchor) {
  const AssignmentWindow night = window("Su", 22, 0, 6, 0);
  // Seen on Monday 05:00, the Sunday night window anchors to Sunday, weekday 6. At 23:00 it
  // anchors to Monday, weekday 0, although Monday is unflagged, because the anchor ignores day
  // flags.
  EXPECT_EQ(window_anchor(night, at(mon(5, 0))), (WindowAnchor{json::Date{2024, 5, 5}, 6}));
  EXPECT_EQ(window_anchor(night, at(mon(23, 0))), (WindowAnchor{json::Date{2024, 5, 6}, 0}));
  const AssignmentWindow expired = window("Mo", 9, 0, 10, 0, json::Date{2024, 5, 5});
  // Past end_date the weekday becomes 7, while the date still names the anchor day.
  EXPECT_EQ(window_anchor(expired, at(mon(9, 0))), (WindowAnchor{json::Date{2024, 5, 6}, 7}));
}

TEST_P(Zoned, TemporaryAccessAndRevocation) {
  const Timestamp noon = at(mon(12, 0));
  Assignment a = with_windows({});
  // With no windows and no access the assignment is closed and has no session end.
  EXPECT_FALSE(is_assignment_open(a, noon, std::nullopt));
  EXPECT_FALSE(session_end_at(a, noon, std::nullopt));

  a.temporary_access_until = rfc(mon(12, 0));
  // Access ending exactly at noon is still open at noon and closes one nanosecond later.
  EXPECT_TRUE(is_assignment_open(a, noon, std::nullopt));
  EXPECT_EQ(session_end_at(a, noon, std::nullopt)->unix_seconds, noon.unix_seconds);
  Timestamp just_after = noon;
  just_after.nanos = 1;
  EXPECT_FALSE(is_assignment_open(a, just_after, std::nullopt));
  EXPECT_FALSE(session_end_at(a, just_after, std::nullopt));

  a.temporary_access_until = rfc(mon(18, 0));
  EXPECT_TRUE(is_assignment_open(a, noon, std::nullopt));
  EXPECT_EQ(format_rfc3339(*session_end_at(a, noon, std::nullopt)), rfc(mon(18, 0)));

  // The same instant written with another offset.
  const Timestamp six_pm = at(mon(18, 0));
  // Rewriting the 18:00 instant with a +09:00 offset must keep the unix seconds, and the returned
  // offset is the local zone's, not the one in the text.
  Timestamp tokyo = six_pm;
  tokyo.offset_seconds = 9 * 3600;
  a.temporary_access_until = format_rfc3339(tokyo);
  auto t = temporary_access_until(a, std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->unix_seconds, six_pm.unix_seconds);
  EXPECT_EQ(t->offset_seconds, six_pm.offset_seconds);  // given back in local time

  a.windows = {window("Mo", 9, 0, 17, 0)};
  // Revocation wins over an open window and over focused input.
  a.access_revoked = true;
  EXPECT_FALSE(is_assignment_open(a, noon, std::nullopt));
  EXPECT_FALSE(session_end_at(a, noon, std::nullopt));
  EXPECT_FALSE(is_input_allowed(a, noon, std::nullopt, true));
}

TEST_P(Zoned, PerStudentAccess) {
  const Timestamp one_pm = at(mon(13, 0));
  Assignment a = with_windows({});
  a.temporary_access_until = rfc(mon(12, 0));
  // Only the first key is stored in student_key form. "Bo" keeps a capital and " cy" a leading
  // space, so lookups for those names fail and fall back to the assignment-wide access, which
  // ended at noon.
  a.student_temporary_access_until = {{"ann lee", rfc(mon(14, 0))}, {"Bo", rfc(mon(14, 0))}, {" cy", rfc(mon(14, 0))}};
  // The name is trimmed and lower-cased before lookup, so it matches "ann lee".
  EXPECT_TRUE(is_assignment_open(a, one_pm, std::string("  Ann LEE\t")));
  EXPECT_EQ(format_rfc3339(*session_end_at(a, one_pm, std::string("ann lee"))), rfc(mon(14, 0)));
  EXPECT_FALSE(is_assignment_open(a, one_pm, std::string("Bo")));  // stored key is not a student key
  EXPECT_FALSE(is_assignment_open(a, one_pm, std::string("cy")));
  EXPECT_FALSE(is_assignment_open(a, one_pm, std::string("Dee")));
  EXPECT_FALSE(is_assignment_open(a, one_pm, std::nullopt));
  // Without a student name only the assignment-wide access applies, and it is still running at
  // 11:00.
  EXPECT_TRUE(is_assignment_open(a, at(mon(11, 0)), std::nullopt));

  // A value that does not parse never hides the other one.
  a.student_temporary_access_until = {{"ann", "tomorrow"}};
  // The per-student value "tomorrow" fails to parse, so the assignment-wide noon is used. The next
  // cases make the other value unparseable, then check that the later of two valid values wins.
  EXPECT_EQ(format_rfc3339(*temporary_access_until(a, std::string("Ann"))), rfc(mon(12, 0)));
  a.student_temporary_access_until = {{"ann", rfc(mon(14, 0))}};
  a.temporary_access_until = "2024-05-06 noon";
  EXPECT_EQ(format_rfc3339(*temporary_access_until(a, std::string("Ann"))), rfc(mon(14, 0)));
  a.temporary_access_until = rfc(mon(16, 0));
  EXPECT_EQ(format_rfc3339(*temporary_access_until(a, std::string("Ann"))), rfc(mon(16, 0)));

  // Input follows the same rule as opening.
  a.temporary_access_until.reset();
  a.policy.require_lockdown = true;
  // Per-student access opens the assignment, and lockdown then requires focus for input.
  EXPECT_TRUE(is_input_allowed(a, one_pm, std::string("Ann"), true));
  EXPECT_FALSE(is_input_allowed(a, one_pm, std::string("Ann"), false));
}

TEST_P(Zoned, SessionEndAcrossWindows) {
  const Timestamp half_nine = at(mon(9, 30));
  // At 9:30 the Tuesday window is closed. The Monday windows close at 10:00 and 11:00, and the
  // later wins. Access then wins only when later than 11:00, and access already ended is ignored.
  Assignment a = with_windows({window("Tu", 9, 0, 12, 0), window("Mo", 9, 0, 10, 0), window("Mo", 8, 0, 11, 0)});
  EXPECT_EQ(format_rfc3339(*session_end_at(a, half_nine, std::nullopt)), rfc(mon(11, 0)));
  a.temporary_access_until = rfc(mon(12, 0));
  EXPECT_EQ(format_rfc3339(*session_end_at(a, half_nine, std::nullopt)), rfc(mon(12, 0)));
  a.temporary_access_until = rfc(mon(10, 30));
  EXPECT_EQ(format_rfc3339(*session_end_at(a, half_nine, std::nullopt)), rfc(mon(11, 0)));
  a.temporary_access_until = rfc(mon(9, 0));  // already over
  EXPECT_EQ(format_rfc3339(*session_end_at(a, half_nine, std::nullopt)), rfc(mon(11, 0)));

  Assignment adjoining = with_windows({window("Mo", 9, 0, 10, 0), window("Mo", 10, 0, 11, 0)});
  // Adjoining windows are not chained: at 9:30 only the first is open. At exactly 10:00 both are,
  // the first by its inclusive end, so the session runs to 11:00.
  EXPECT_EQ(format_rfc3339(*session_end_at(adjoining, half_nine, std::nullopt)), rfc(mon(10, 0)));
  EXPECT_EQ(format_rfc3339(*session_end_at(adjoining, at(mon(10, 0)), std::nullopt)), rfc(mon(11, 0)));

  const AssignmentWindow later_windows[] = {window("Mo", 9, 0, 10, 0), window("Tu", 9, 0, 23, 0)};
  // first is 09:45, but the open Monday window closes later at 10:00, and the Tuesday window is
  // not open at 9:30. The extra Tuesday 01:00 instant then outlasts both.
  EXPECT_EQ(format_rfc3339(latest_closing_time(at(mon(9, 45)), later_windows, half_nine, std::nullopt)),
            rfc(mon(10, 0)));
  EXPECT_EQ(format_rfc3339(latest_closing_time(at(mon(9, 45)), later_windows, half_nine, at(tue(1, 0)))),
            rfc(tue(1, 0)));
}

TEST_P(Zoned, InputNeedsFocusOnlyUnderLockdown) {
  Assignment a = with_windows({window("Mo", 9, 0, 10, 0)});
  const Timestamp open = at(mon(9, 30)), closed = at(mon(11, 0));
  a.policy.require_lockdown = true;
  // Under lockdown an unfocused editor gets no input even while open, and focus never opens a
  // closed assignment.
  EXPECT_FALSE(is_input_allowed(a, open, std::nullopt, false));
  EXPECT_TRUE(is_input_allowed(a, open, std::nullopt, true));
  EXPECT_FALSE(is_input_allowed(a, closed, std::nullopt, true));
  a.policy.require_lockdown = false;
  EXPECT_TRUE(is_input_allowed(a, open, std::nullopt, false));
  EXPECT_FALSE(is_input_allowed(a, closed, std::nullopt, false));
}

// Readable, stable test names: "Zones/Zoned.X/Europe_Berlin".
std::string zone_test_name(const ::testing::TestParamInfo<const char*>& info) {
  // gtest parameter names may contain only letters, digits and underscores, so slashes in zone
  // names are replaced.
  std::string n = info.param;
  for (char& c : n)
    if (c == '/') c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Zones, Zoned, ::testing::Values("UTC", "Europe/Berlin", "Asia/Tokyo"), zone_test_name);

// A separate suite so the clock-change cases run only in Berlin.
class Berlin : public Zoned {};

TEST_P(Berlin, ClockChanges) {
  // 2024-03-31 (a Sunday): 02:00 jumps to 03:00.
  EXPECT_FALSE(resolve_local(json::Date{2024, 3, 31}, 2, 30));
  const Timestamp spring = at({2024, 3, 31, 1, 30});
  const AssignmentWindow into_gap = window("Su", 1, 0, 2, 30);
  // The 01:00-02:30 window is open at 01:30, but its end lies in the gap, so it has no closing
  // time and the session end is empty too.
  EXPECT_TRUE(is_window_open_at(into_gap, spring));
  EXPECT_FALSE(window_closing_time(into_gap, spring));
  Assignment a = with_windows({into_gap});
  EXPECT_TRUE(is_assignment_open(a, spring, std::nullopt));
  EXPECT_FALSE(session_end_at(a, spring, std::nullopt));
  // A second window ending at 04:00 gives the session an end even though the first window is
  // skipped.
  a.windows.push_back(window("Su", 0, 0, 4, 0));
  EXPECT_EQ(format_rfc3339(*session_end_at(a, spring, std::nullopt)), "2024-03-31T04:00:00+02:00");

  // 2024-10-27 (a Sunday): 03:00 goes back to 02:00; 02:30 happens twice, the first one closes.
  auto twice = resolve_local(json::Date{2024, 10, 27}, 2, 30);
  ASSERT_TRUE(twice);
  EXPECT_EQ(format_rfc3339(*twice), "2024-10-27T02:30:00+02:00");
  const AssignmentWindow into_fold = window("Su", 1, 0, 2, 30);
  const Timestamp autumn = at({2024, 10, 27, 1, 30});
  EXPECT_EQ(format_rfc3339(*window_closing_time(into_fold, autumn)), "2024-10-27T02:30:00+02:00");
  // The second 02:15 (winter time) still reads 02:15 on the wall clock.
  const Timestamp second_pass{twice->unix_seconds + 3600 - 15 * 60, 0, 3600};
  EXPECT_EQ(format_rfc3339(second_pass), "2024-10-27T02:15:00+01:00");
  // Window checks go by the wall clock, so the second 02:15 falls inside the window again.
  EXPECT_TRUE(is_window_open_at(into_fold, second_pass));

  // An overnight window across the spring change closes at its wall-clock end.
  const AssignmentWindow night = window("Sa", 22, 0, 6, 0);
  // The Saturday 22:00 start is at +01:00, but the Sunday 06:00 end resolves at +02:00.
  EXPECT_EQ(format_rfc3339(*window_closing_time(night, at({2024, 3, 30, 23, 0}))), "2024-03-31T06:00:00+02:00");
}

INSTANTIATE_TEST_SUITE_P(Zone, Berlin, ::testing::Values("Europe/Berlin"), zone_test_name);

TEST(StudentKey, TrimsUnicodeSpaceAndLowerCases) {
  EXPECT_EQ(student_key("  Ann Lee \t\n"), "ann lee");
  // Non-ASCII space characters are trimmed like ASCII ones, and non-ASCII letters are lower-cased.
  EXPECT_EQ(student_key("\u00a0\u3000ÄRGER\u2003"), "ärger");
  EXPECT_EQ(student_key("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(student_key("\u0130"), "i\u0307");  // full mapping, not the one-to-one one
  // Empty and all-space names both give an empty key.
  EXPECT_EQ(student_key(""), "");
  EXPECT_EQ(student_key(" \t "), "");
}

TEST(Rfc3339, Parse) {
  struct Case {
    const char* text;
    bool ok;
    int64_t secs = 0;
    uint32_t nanos = 0;
    int32_t offset = 0;
  };
  // The first five texts are one instant written with different separators, letter case and
  // offsets; 03:30 at -04:30 is 08:00 UTC. The next two add fractions, the second dropping digits
  // past nanoseconds. After the leap-second cases, each input must fail: second 61, no offset, a
  // date alone, 30 February, hour 24, an empty fraction, an offset without colon, a trailing
  // space, free text and the empty string.
  const Case cases[] = {
      {"2024-05-01T08:00:00Z", true, 1714550400, 0, 0},
      {"2024-05-01t08:00:00z", true, 1714550400, 0, 0},
      {"2024-05-01 08:00:00+00:00", true, 1714550400, 0, 0},
      {"2024-05-01T10:00:00+02:00", true, 1714550400, 0, 7200},
      {"2024-05-01T03:30:00-04:30", true, 1714550400, 0, -16200},
      {"2024-05-01T08:00:00.5Z", true, 1714550400, 500000000, 0},
      {"2024-05-01T08:00:00.123456789123Z", true, 1714550400, 123456789, 0},
      // a leap second stays before the next minute, whatever its fraction
      {"2024-06-30T23:59:60Z", true, 1719791999, 999999999, 0},
      {"2024-06-30T23:59:60.5Z", true, 1719791999, 999999999, 0},
      {"2024-05-01T08:00:61Z", false},
      {"2024-05-01T08:00:00", false},
      {"2024-05-01", false},
      {"2024-02-30T08:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},
      {"2024-05-01T08:00:00.Z", false},
      {"2024-05-01T08:00:00+0200", false},
      {"2024-05-01T08:00:00Z ", false},
      {"tomorrow", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_rfc3339(c.text);
    ASSERT_EQ(t.ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(t->unix_seconds, c.secs);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(t->offset_seconds, c.offset);
  }
  // Access that ends in a leap second is over when the next minute begins.
  Assignment leap;
  leap.temporary_access_until = "2024-06-30T23:59:60.5Z";
  EXPECT_TRUE(is_assignment_open(leap, Timestamp{1719791999, 999999999, 0}, std::nullopt));
  EXPECT_FALSE(is_assignment_open(leap, Timestamp{1719792000, 0, 0}, std::nullopt));
  // A +05:30 offset with a fractional second; formatting, parsing and formatting again must give
  // the same text.
  Timestamp ts{1714550400, 120000000, 19800};
  EXPECT_EQ(format_rfc3339(*parse_rfc3339(format_rfc3339(ts))), format_rfc3339(ts));
}

}  // namespace
}  // namespace pw::records
