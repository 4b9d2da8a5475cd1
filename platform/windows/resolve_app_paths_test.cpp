/*
 * Checks where resolve_app_paths places each folder from the environment. Each test sets variables
 * only for its own scope. It also checks the fixed layout AppPaths::under builds for tests.
 */
#include "platform/windows/resolve_app_paths.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace pw::platform {
namespace {

TEST(AppPaths, AppDataFromTheEnvironmentVariableVerbatim) {
  test::ScopedEnv app_dir("PENWRIGHT_EDU_APP_DIR", "/some/where");
  EXPECT_EQ(resolve_app_paths().app_data->string(), "/some/where");
  app_dir.set("");
  // A set but empty variable is taken verbatim, not treated as unset.
  EXPECT_EQ(resolve_app_paths().app_data->string(), "");
}

// Without the override, Local AppData follows XDG_DATA_HOME, else HOME/.local/share.
TEST(AppPaths, AppDataInXdgDataHomeElseHome) {
  test::ScopedEnv app_dir("PENWRIGHT_EDU_APP_DIR"), data_home("XDG_DATA_HOME", "/xdg/data"),
      home("HOME", "/home/student");
  app_dir.unset();
  EXPECT_EQ(resolve_app_paths().app_data->string(), "/xdg/data/penwright-edu");
  data_home.unset();
  EXPECT_EQ(resolve_app_paths().app_data->string(), "/home/student/.local/share/penwright-edu");
}

// The key folder is "penwright" under XDG_CONFIG_HOME.
TEST(AppPaths, KeyFolderIsPenwrightInXdgConfigHome) {
  test::TempDir tmp;
  test::ScopedEnv env("XDG_CONFIG_HOME", tmp.path().string());
  auto folder = resolve_app_paths().key_folder;
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, tmp.path() / "penwright");
}

TEST(AppPaths, DownloadsBelowHome) {
  // XDG_CONFIG_HOME names a folder that does not exist, and Downloads is expected directly below
  // HOME.
  test::ScopedEnv home("HOME", "/home/student"), config_home("XDG_CONFIG_HOME", "/nonexistent-config");
  EXPECT_EQ(resolve_app_paths().downloads->string(), "/home/student/Downloads");
}

TEST(AppPaths, UnderARootForTests) {
  // under needs no environment: app data, key folder and Downloads sit at fixed places below the
  // root.
  const AppPaths paths = AppPaths::under("/r");
  EXPECT_EQ(paths.app_data->string(), "/r/app");
  EXPECT_EQ(paths.key_folder->string(), "/r/.config/penwright");
  EXPECT_EQ(paths.downloads->string(), "/r/Downloads");
}

}  // namespace
}  // namespace pw::platform
