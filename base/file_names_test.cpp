#include "base/file_names.h"

#include <gtest/gtest.h>

#include <cctype>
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

// The name a long text is hashed to, as a plain text would have to be to take it.
std::string hashed_text_of(std::string_view long_text, std::string_view ext) {
  const std::string name = fitted_file_name(long_text, ext);
  return name.substr(0, name.size() - ext.size());
}

TEST(FittedFileName, NoTextTakesTheHashedNameOfAnother) {
  const std::string long_id(300, 'a');
  const std::string crafted = hashed_text_of(long_id, ".pwe");  // 251 bytes: cut, "-", 32 digits
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  std::string crafted_upper = crafted;
  for (size_t i = crafted.size() - 32; i < crafted.size(); ++i) crafted_upper[i] = static_cast<char>(std::toupper(crafted[i]));
  struct Case {
    std::string id;
    bool plain;  // named by the text itself
  };
  const Case cases[] = {
      {long_id, false},
      {crafted, false},                                    // the long id's hashed name, as an id of its own
      {crafted.substr(1), false},                          // as long as a cut within a character
      {std::string(215, 'a') + "-" + hex32, false},        // the shortest text a cut can give
      {std::string(214, 'a') + "-" + hex32, true},         // shorter than any hashed text: stays
      {"essay-" + hex32, true},                            // a short id of that shape keeps its name
      {crafted_upper, true},                               // upper-case digits are no hash
      {crafted.substr(0, crafted.size() - 33) + "_" + crafted.substr(crafted.size() - 32), true},
      {std::string(250, 'x'), true},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    const std::string name = fitted_file_name(c.id, ".pwe");
    EXPECT_LE(name.size(), kMaxFileNameBytes) << c.id;
    EXPECT_EQ(name == c.id + ".pwe", c.plain) << c.id;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), std::size(cases));
  // Another extension, another room: the same rule holds at its length.
  const std::string crafted_json = hashed_text_of(long_id, ".json");
  EXPECT_NE(fitted_file_name(crafted_json, ".json"), fitted_file_name(long_id, ".json"));
}

}  // namespace
}  // namespace pw
