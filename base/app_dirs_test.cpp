#include "base/app_dirs.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace pw {
namespace {

TEST(AppDataDir, EnvironmentVariableVerbatim) {
  test::ScopedEnv app_dir("PENWRIGHT_EDU_APP_DIR", "/some/where");
  EXPECT_EQ(app_data_dir()->string(), "/some/where");
  app_dir.set("");
  EXPECT_EQ(app_data_dir()->string(), "");
}

TEST(AppDataDir, XdgDataHomeElseHome) {
  test::ScopedEnv app_dir("PENWRIGHT_EDU_APP_DIR"), data_home("XDG_DATA_HOME", "/xdg/data"),
      home("HOME", "/home/student");
  app_dir.unset();
  EXPECT_EQ(app_data_dir()->string(), "/xdg/data/penwright-edu");
  data_home.unset();
  EXPECT_EQ(app_data_dir()->string(), "/home/student/.local/share/penwright-edu");
}

TEST(EnsureAppDirs, CreatesTheFourFolders) {
  test::TempDir root;
  test::ScopedEnv app_dir("PENWRIGHT_EDU_APP_DIR", (root.path() / "app").string());
  ASSERT_TRUE(ensure_app_dirs());
  for (const char* sub : {"student/assignments", "student/documents", "live-sessions", "student/classrooms"})
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "app" / sub)) << sub;
  EXPECT_FALSE(std::filesystem::exists(root.path() / "app" / "logs"));
}

TEST(OsErrorText, MessageAndNumber) { EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)"); }

}  // namespace
}  // namespace pw
