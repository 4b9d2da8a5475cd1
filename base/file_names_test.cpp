#include "base/file_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/fs.h"
#include "base/utf8.h"

namespace pw {
namespace {

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FittedFileName, EveryNameFitsShortOnesStayAndLongOnesKeepApart) {
  const std::string at_limit(kMaxFileNameBytes - 4, 'x');  // "<id>.pwe" exactly 255 bytes
  const std::string long_ascii(300, 'a');
  struct Case {
    std::string id;
    bool unchanged;
  };
  const Case cases[] = {
      {"a1", true},
      {"Unit 1 Essay", true},
      {at_limit, true},
      {at_limit + "y", false},
      {long_ascii, false},
      {long_ascii.substr(0, 299) + "b", false},  // differs from the one above only at its end
      {repeat("\xC3\xA9", 150), false},          // 300 bytes of two-byte characters
      {repeat("\xF0\x9F\x98\x80", 75), false},   // 300 bytes of four-byte characters
      {"x" + repeat("\xE2\x82\xAC", 100), false},  // three-byte characters, cut falling inside one
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    const std::string name = fitted_file_name(c.id, ".pwe");
    EXPECT_LE(name.size(), kMaxFileNameBytes) << c.id;
    EXPECT_TRUE(is_valid_utf8(name)) << name;
    EXPECT_TRUE(name.ends_with(".pwe")) << name;
    if (c.unchanged) {
      EXPECT_EQ(name, c.id + ".pwe");
    } else {
      // Cut at a character boundary: at most three bytes of one character are left out.
      EXPECT_GE(name.size(), kMaxFileNameBytes - 3) << c.id;
      // The start of the id, then "-" and 32 hex digits.
      const std::string kept = name.substr(0, name.size() - 4 - 33);
      EXPECT_TRUE(c.id.starts_with(kept)) << name;
      EXPECT_EQ(name[kept.size()], '-') << name;
    }
    names.insert(name);
  }
  EXPECT_EQ(names.size(), std::size(cases));
  // The same id always gives the same name.
  EXPECT_EQ(fitted_file_name(long_ascii, ".pwe"), fitted_file_name(long_ascii, ".pwe"));
}

}  // namespace
}  // namespace pw
