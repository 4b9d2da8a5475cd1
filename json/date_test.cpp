/*
 * Checks parse_date against a table of texts. Each text is paired with either the date that
 * format_date writes back from the parsed value or the exact error text parse_date returns.
 */
#include "json/date.h"

#include <gtest/gtest.h>

namespace pw::json {
namespace {

TEST(Date, ParseTable) {
  // Successful cases also test normalisation, such as "2024-1-5" becoming "2024-01-05", and the
  // sign and width format_date uses for years outside 0..9999. Syntax faults rank above range:
  // "2024-13" reports premature end, not out of range.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-02-29", "2024-02-29"},
      {"2024-1-5", "2024-01-05"},
      {" 2024 - 05 - 01 ", "2024-05-01"},
      {"\xE2\x80\x83" "2024-05-01", "2024-05-01"},  // an em space before the year
      {"+10000-01-01", "+10000-01-01"},
      {"-0001-12-31", "-0001-12-31"},
      {"2023-02-29", "input is out of range"},
      {"2024-13-01", "input is out of range"},
      {"2024-00-01", "input is out of range"},
      {"2024-04-31", "input is out of range"},
      {"2024-04-32", "input is out of range"},
      {"", "premature end of input"},
      {"2024-05", "premature end of input"},
      {"2024-05-", "premature end of input"},
      {"2024/05/01", "input contains invalid characters"},
      {"20245-01-01", "input contains invalid characters"},
      {"2024-05-01T08:00", "trailing input"},
      {"2024-05-012", "trailing input"},
      {"+262144-01-01", "input is out of range"},
      {"-262145-01-01", "input is out of range"},
      {"+99999999999999999999999-01-01", "input is out of range"},
      // The whole text is parsed before any part is judged out of range.
      {"2024-13", "premature end of input"},
      {"2024-00-", "premature end of input"},
      {"2024-13-x1", "input contains invalid characters"},
      {"2024-13/01", "input contains invalid characters"},
      {"2024-02-00x", "trailing input"},
      {"2024-13-45 1", "trailing input"},
      {"+99999999999999999999999-01-01x", "trailing input"},
      {"2024-02-00", "input is out of range"},
      {"2024-12-31", "2024-12-31"},
  };
  for (const auto& [text, expected] : cases) {
    auto d = parse_date(text);
    // One comparison covers both outcomes. An expected error string therefore fails the test if
    // the text parses, and a failure prints the text of its case.
    EXPECT_EQ(d ? format_date(*d) : d.error(), expected) << text;
  }
}

}  // namespace
}  // namespace pw::json
