// A record's name that turns into a link between the look at it and its open: the open itself must
// refuse the link (O_NOFOLLOW), since the look before it cannot see what comes after. This test
// program puts its own openat in front of the C library's, and that one renames a link over the
// record's name just before the real open of it. A build with _FORTIFY_SOURCE turns an open without
// a mode into the C library's __openat_2, so that one is put in front too.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "base/fs.h"
#include "workflow/store.h"
#include "workflow/test_support.h"

namespace {

// The name whose next open finds a link to `target` put there a moment before; empty: none.
struct Swap {
  std::string at;
  std::string target;
  std::atomic<bool> done{false};
};
Swap swap;

using OpenAt = int (*)(int, const char*, int, ...);
using FortifiedOpenAt = int (*)(int, const char*, int);

void swap_before_open(const char* path) {
  if (!swap.at.empty() && !swap.done && path == swap.at) {
    const std::string link = swap.at + ".swap";
    if (::symlink(swap.target.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), swap.at.c_str()) == 0)
      swap.done = true;
  }
}

int swap_then_open(const char* real_name, int folder, const char* path, int flags, va_list args) {
  // The mode is only there for a file the open may create.
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  static const auto real_openat = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, "openat"));
  static const auto real_openat64 = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, "openat64"));
  const OpenAt real = std::string_view(real_name) == "openat" ? real_openat : real_openat64;
  swap_before_open(path);
  return real(folder, path, flags, mode);
}

int swap_then_open_fortified(const char* real_name, int folder, const char* path, int flags) {
  static const auto real_openat = reinterpret_cast<FortifiedOpenAt>(::dlsym(RTLD_NEXT, "__openat_2"));
  static const auto real_openat64 = reinterpret_cast<FortifiedOpenAt>(::dlsym(RTLD_NEXT, "__openat64_2"));
  const FortifiedOpenAt real = std::string_view(real_name) == "__openat_2" ? real_openat : real_openat64;
  swap_before_open(path);
  return real(folder, path, flags);
}

}  // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = swap_then_open("openat", folder, path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = swap_then_open("openat64", folder, path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int __openat_2(int folder, const char* path, int flags) {
  return swap_then_open_fortified("__openat_2", folder, path, flags);
}

extern "C" int __openat64_2(int folder, const char* path, int flags) {
  return swap_then_open_fortified("__openat64_2", folder, path, flags);
}

namespace pw::workflow {
namespace {

namespace fs = std::filesystem;

class StoreLinkSwap : public support::TempAppDir {
 protected:
  void TearDown() override { swap.at.clear(); }

  // Arms the swap for the record's next open.
  void link_on_open(const fs::path& record, const fs::path& target) {
    swap.at = record.string();
    swap.target = target.string();
    swap.done = false;
  }
};

TEST_F(StoreLinkSwap, ALinkPutAtARecordsNameAfterItsCheckIsNeverFollowed) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  // A record elsewhere that the student's folders must never take in through a link.
  const fs::path outside = home.path() / "outside.pwa";
  const std::string outside_text = records::serialize_assignment(support::assignment("x", "Outside", "c"));
  ASSERT_TRUE(write_file_atomic(outside, outside_text).ok());

  const fs::path assignments = root / "student" / "assignments";
  struct Case {
    const char* what;
    std::function<void(const fs::path& record)> read;
  };
  const Case cases[] = {
      {"the record read by its name",
       [](const fs::path& record) {
         auto read = read_assignment_file(record);
         ASSERT_FALSE(read.ok()) << "read " << (read.ok() && *read ? (*read)->title : "nothing");
         EXPECT_EQ(read.error(), kNotRegularFile);
       }},
      {"the records listed",
       [this, &assignments](const fs::path& record) {
         auto listed = workspace.store.list_assignments();
         ASSERT_TRUE(listed.ok()) << listed.error();
         for (const auto& a : *listed) EXPECT_NE(a.title, "Outside");
         // Set aside as what it is: a link.
         EXPECT_TRUE(fs::is_symlink(assignments / "damaged" / record.filename()));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string number = std::to_string(++n);
    const auto a = support::assignment("a" + number, "Essay " + number, "English");
    ASSERT_TRUE(workspace.store.save_assignment(a).ok());
    const fs::path record = assignments / assignment_file_name(a);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(record)));
    link_on_open(record, outside);
    c.read(record);
    EXPECT_TRUE(swap.done) << "no open of " << record;
    EXPECT_EQ(read_file(outside).value(), outside_text);
    fs::remove(record);  // the link, where the read left it
  }
}

}  // namespace
}  // namespace pw::workflow
