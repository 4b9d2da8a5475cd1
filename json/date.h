// Calendar dates as records carry them ("2024-05-01").
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pw::json {

struct Date {
  int32_t year = 1970;
  uint32_t month = 1;
  uint32_t day = 1;
  auto operator<=>(const Date&) const = default;
};

// Year, hyphen, month, hyphen, day; Unicode white space allowed around the parts.
// Errors: "premature end of input", "input contains invalid characters", "trailing input",
// "input is out of range".
Result<Date> parse_date(std::string_view text);
// YYYY-MM-DD; a year outside 0..9999 with its sign and at least four digits.
std::string format_date(const Date& d);
bool is_valid_date(int64_t year, int64_t month, int64_t day);

}  // namespace pw::json
