#include "base/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "base/test_support.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

void make_file(const fs::path& p, unsigned mode) {
  test::spit(p, "x");
  ::chmod(p.c_str(), mode);
}

void make_folder(const fs::path& p, unsigned mode) {
  fs::create_directories(p);
  ::chmod(p.c_str(), mode);
}

TEST(PrivateFiles, TighteningTakesGroupAndOtherBitsAndNeverFollowsALink) {
  test::TempHome home;
  const fs::path root = home.path() / "data", outside = home.path() / "outside";
  make_folder(root, 0755);
  make_folder(root / "open", 0777);
  make_folder(root / "open" / "deeper", 0750);
  make_file(root / "open" / "deeper" / "essay.json", 0644);
  make_file(root / "open" / "setuid", 04755);  // special bits stay: only group and others go
  make_file(root / "private", 0600);
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0666), 0);
  const fs::path alone = home.path() / "alone";  // a place without its contents
  make_folder(alone, 0755);
  make_file(alone / "left", 0644);
  // Links lead elsewhere: what they point at is not the program's to change.
  make_folder(outside, 0755);
  make_file(outside / "theirs", 0644);
  fs::create_symlink(outside / "theirs", root / "open" / "link-to-file");
  fs::create_directory_symlink(outside, root / "open" / "link-to-folder");

  const std::vector<PrivatePlace> places{{root, true}, {alone, false}, {home.path() / "missing", true}};
  const Tightening t = tighten_private_places(places);
  EXPECT_EQ(t.tightened, 7u);  // root, open, deeper, essay.json, setuid, fifo, alone
  EXPECT_EQ(t.failed, 0u) << t.first_failure;

  const std::pair<fs::path, unsigned> expected[] = {
      {root, 0700},
      {root / "open", 0700},
      {root / "open" / "deeper", 0700},
      {root / "open" / "deeper" / "essay.json", 0600},
      {root / "open" / "setuid", 04700},
      {root / "private", 0600},
      {root / "fifo", 0600},
      {alone, 0700},
      {alone / "left", 0644},
      {outside, 0755},
      {outside / "theirs", 0644},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;

  // Once tight, a second pass changes nothing and says nothing.
  EXPECT_EQ(tighten_private_places(places).tightened, 0u);
}

TEST(PrivateFiles, OneLogLineWhenSomethingWasTightened) {
  test::TempHome home;
  const fs::path root = home.path() / "data";
  make_folder(root, 0755);
  make_file(root / "a", 0644);
  make_file(root / "b", 0664);
  tighten_private_places_and_log({{root, true}});
  tighten_private_places_and_log({{root, true}});
  const auto events = test::debug_log_events(home);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "files.access_tightened tightened=3 failed=0 places=\"" + root.string() + "\"");
}

TEST(PrivateFiles, TheProcessMakesPrivateFilesAndRemembersTheUsersUmask) {
  const mode_t before = ::umask(022);
  keep_new_files_private();
  test::TempDir dir;
  fs::create_directories(dir.path() / "made-by-a-library");
  test::spit(dir.path() / "made-by-a-library" / "file", "x");
  EXPECT_EQ(mode_of(dir.path() / "made-by-a-library"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "made-by-a-library" / "file"), 0600u);
  EXPECT_EQ(users_umask(), 022u);
  ::umask(before);
}

}  // namespace
}  // namespace pw
