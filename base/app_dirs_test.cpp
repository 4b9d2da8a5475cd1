/*
 * Checks that ensure_app_dirs makes all four folders below a fresh temporary root but not the logs
 * folder, and that an unresolved root's error comes back word for word. Also checks that errno
 * text keeps its number.
 */
#include "base/app_dirs.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace pw {
namespace {

TEST(EnsureAppDirs, CreatesTheFourFolders) {
  test::TempDir root;
  ASSERT_TRUE(ensure_app_dirs(root.path() / "app"));
  for (const char* sub : {"student/assignments", "student/documents", "live-sessions", "student/classrooms"})
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "app" / sub)) << sub;
  EXPECT_FALSE(std::filesystem::exists(root.path() / "app" / "logs"));
}

TEST(EnsureAppDirs, UnknownFolderIsItsError) {
  EXPECT_EQ(ensure_app_dirs(error("no folder")).error(), "no folder");
}

TEST(OsErrorText, MessageAndNumber) { EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)"); }

}  // namespace
}  // namespace pw
