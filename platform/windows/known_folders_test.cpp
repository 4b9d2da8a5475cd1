/*
 * Checks folder resolution against a controlled HOME and XDG environment, including the fallback
 * for a relative XDG value. It also checks that private_temp_dir creates a 0700 folder and refuses
 * one that is open to others or replaced by a symbolic link.
 */
#include "platform/windows/known_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/test_support.h"

namespace pw::platform {
namespace {

TEST(KnownFolders, XdgFoldersWithHomeDefaults) {
  // XDG_DATA_HOME is unset below, and the relative XDG_CONFIG_HOME must be ignored, so both fall
  // back below HOME.
  test::ScopedEnv home("HOME", "/home/student"), data_home("XDG_DATA_HOME"),
      config_home("XDG_CONFIG_HOME", "relative/ignored");
  data_home.unset();
  EXPECT_EQ(known_folder(KnownFolder::LocalAppData)->string(), "/home/student/.local/share");
  EXPECT_EQ(known_folder(KnownFolder::RoamingAppData)->string(), "/home/student/.config");
  config_home.set("/cfg");
  EXPECT_EQ(known_folder(KnownFolder::RoamingAppData)->string(), "/cfg");
  // This expects no usable user-dirs.dirs under /cfg, so Downloads falls back to HOME/Downloads.
  EXPECT_EQ(known_folder(KnownFolder::Downloads)->string(), "/home/student/Downloads");
}

TEST(PrivateTempDir, CreatedPrivateAndRefusedWhenOpenToOthers) {
  // The pid in the name keeps concurrent runs from sharing a folder.
  const std::string base = "pw-private-test-" + std::to_string(getpid());
  auto dir = private_temp_dir(base);
  ASSERT_TRUE(dir) << dir.error();
  struct stat st {};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder that others may enter (as one planted by another user would be) is refused.
  ASSERT_EQ(chmod(dir->c_str(), 0777), 0);
  // The folder still belongs to this user, but mode 0777 fails the 077 check.
  EXPECT_FALSE(private_temp_dir(base));
  rmdir(dir->c_str());
  // A symbolic link in its place is refused too.
  std::string target = "/tmp/" + base + "-target";
  mkdir(target.c_str(), 0700);
  // The link points to a private folder of ours, yet lstat sees a link rather than a directory, so
  // the call is refused.
  ASSERT_EQ(symlink(target.c_str(), dir->c_str()), 0);
  EXPECT_FALSE(private_temp_dir(base));
  unlink(dir->c_str());
  rmdir(target.c_str());
}

}  // namespace
}  // namespace pw::platform
