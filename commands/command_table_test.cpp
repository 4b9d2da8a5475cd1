/*
 * Checks the program's command table: names are unique, the total and asynchronous row counts are
 * as expected, lookups are exact, and the web application's checked-in JSON copy equals
 * command_table_json().
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/fs.h"

namespace pw::commands {
namespace {

TEST(CommandTable, NamesAreUniqueAndKindsAsDeclared) {
  std::set<std::string_view> names;
  int async = 0;
  for (const CommandRow& row : kCommandTable) {
    // insert reports false for a name already seen, so each duplicate fails and names itself.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    if (row.kind == Kind::Async) ++async;
  }
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(async, 9);
  // Lookup is exact: a different letter case or a trailing space finds no row.
  EXPECT_EQ(find_command_row("Load_bootstrap"), nullptr);
  EXPECT_EQ(find_command_row("load_bootstrap "), nullptr);
  ASSERT_NE(find_command_row("export_document"), nullptr);
  EXPECT_TRUE(takes_argument(*find_command_row("export_document"), "app"));
  EXPECT_FALSE(takes_argument(*find_command_row("export_document"), "runtime"));
}

// The web application reads the checked-in copy; it must say what the program does.
TEST(CommandTable, WebCopyMatches) {
  // The source root comes from the environment; without it the test stops instead of guessing a
  // path.
  const char* root = std::getenv("PW_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  auto text = read_file(std::filesystem::path(root) / "ui" / "web" / "src" / "command_table.json");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, command_table_json())
      << "regenerate ui/web/src/command_table.json: cmake --build build --target web_command_table";
}

}  // namespace
}  // namespace pw::commands
