#include "json/date.h"

#include "base/unicode.h"

#include <cstdint>

#include "base/time.h"

namespace pw::json {

namespace {

constexpr const char* kTooShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

// Decodes one UTF-8 scalar at s[i]; answers its length (1 for a stray byte).
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  cp = len == 1 ? c : c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}


void skip_space(std::string_view s, size_t& i) {
  while (i < s.size()) {
    uint32_t cp;
    size_t len = decode(s, i, cp);
    if (!is_unicode_white_space(static_cast<char32_t>(cp))) return;
    i += len;
  }
}

// One to max_digits ASCII digits. A value too large for 64 bits saturates: the whole text is
// parsed before any range is judged, so a syntax fault later in it is what gets reported.
const char* scan_number(std::string_view s, size_t& i, size_t max_digits, int64_t& out) {
  if (i >= s.size()) return kTooShort;
  size_t n = 0;
  int64_t v = 0;
  while (i < s.size() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
    v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  if (n == 0) return kInvalid;
  out = v;
  return nullptr;
}

const char* expect_hyphen(std::string_view s, size_t& i) {
  skip_space(s, i);
  if (i >= s.size()) return kTooShort;
  if (s[i] != '-') return kInvalid;
  ++i;
  return nullptr;
}

}  // namespace

bool is_valid_date(int64_t year, int64_t month, int64_t day) {
  if (year < -262144 || year > 262143 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= max;
}

Result<Date> parse_date(std::string_view s) {
  size_t i = 0;
  int64_t year = 0, month = 0, day = 0;
  const char* err = nullptr;
  skip_space(s, i);
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    bool negative = s[i] == '-';
    ++i;
    if ((err = scan_number(s, i, SIZE_MAX, year))) return error(err);
    if (negative) year = -year;
  } else if ((err = scan_number(s, i, 4, year))) {
    return error(err);
  }
  if ((err = expect_hyphen(s, i))) return error(err);
  skip_space(s, i);
  if ((err = scan_number(s, i, 2, month))) return error(err);
  if ((err = expect_hyphen(s, i))) return error(err);
  skip_space(s, i);
  if ((err = scan_number(s, i, 2, day))) return error(err);
  skip_space(s, i);
  if (i < s.size()) return error(kTooLong);
  // Ranges are judged only once the whole text has the form of a date.
  if (!is_valid_date(year, month, day)) return error(kOutOfRange);
  return Date{static_cast<int32_t>(year), static_cast<uint32_t>(month), static_cast<uint32_t>(day)};
}

std::string format_date(const Date& d) { return format_civil_date(d.year, d.month, d.day); }

}  // namespace pw::json
