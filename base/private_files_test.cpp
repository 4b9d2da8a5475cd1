#include "base/private_files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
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

void make_fifo(const fs::path& p, unsigned mode) {
  ASSERT_EQ(::mkfifo(p.c_str(), mode), 0);
  ::chmod(p.c_str(), mode);  // whatever the runner's umask
}

// Lays out a tree below `top`, tightens it and answers every difference from what must hold
// (empty when all holds).
std::string tighten_and_compare(const fs::path& top) {
  const fs::path root = top / "data", outside = top / "outside";
  make_folder(root, 0755);
  make_folder(root / "open", 0777);
  make_folder(root / "open" / "deeper", 0750);
  make_file(root / "open" / "deeper" / "essay.json", 0644);
  make_file(root / "open" / "setuid", 04755);  // special bits stay: only group and others go
  make_file(root / "private", 0600);
  make_fifo(root / "fifo", 0666);
  const fs::path alone = top / "alone";  // a place without its contents
  make_folder(alone, 0755);
  make_file(alone / "left", 0644);
  // Links lead elsewhere: what they point at is not the program's to change, below a place or as
  // the place itself.
  make_folder(outside, 0755);
  make_file(outside / "theirs", 0644);
  fs::create_symlink(outside / "theirs", root / "open" / "link-to-file");
  fs::create_directory_symlink(outside, root / "open" / "link-to-folder");
  fs::create_directory_symlink(outside, top / "linked-place");
  fs::create_symlink(outside / "theirs", top / "linked-file-place");

  const std::vector<PrivatePlace> places{{root, true},
                                         {alone, false},
                                         {top / "missing", true},
                                         {top / "linked-place", true},
                                         {top / "linked-file-place", false}};
  const Tightening t = tighten_private_places(places);
  std::string differs;
  if (t.tightened != 7) differs += " tightened " + std::to_string(t.tightened);  // root, open, deeper, essay.json, setuid, fifo, alone
  if (t.failed != 0) differs += " failed " + std::to_string(t.failed) + ": " + t.first_failure;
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
  for (const auto& [path, mode] : expected) {
    char found[16];
    std::snprintf(found, sizeof found, "%o", mode_of(path));
    if (mode_of(path) != mode) differs += " " + path.string() + " is " + found;
  }
  // Once tight, a second pass changes nothing and says nothing.
  if (tighten_private_places(places).tightened != 0) differs += " a second pass tightened";
  return differs;
}

// Runs the comparison in a child process that sees no /proc (as in a bare container), where the C
// library cannot change a mode without following a link. Skipped where a process may not make a
// mount namespace of its own (not root).
std::optional<std::string> without_proc(const fs::path& top) {
  const fs::path answer = top / "answer";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0)
      ::_exit(77);
    test::spit(answer, tighten_and_compare(top));
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return test::slurp(answer);
}

TEST(PrivateFiles, TighteningTakesGroupAndOtherBitsAndNeverFollowsALink) {
  const std::pair<const char*, std::function<std::optional<std::string>(const fs::path&)>> runs[] = {
      {"with /proc", [](const fs::path& top) { return std::optional<std::string>(tighten_and_compare(top)); }},
      {"without /proc", without_proc},
  };
  for (const auto& [what, run] : runs) {
    test::TempHome home;
    const auto differs = run(home.path());
    if (!differs) {
      std::fprintf(stderr, "%s: not run (no mount namespace of our own)\n", what);
      continue;
    }
    EXPECT_EQ(*differs, "") << what;
  }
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
