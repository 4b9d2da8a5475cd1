#include "base/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/fd.h"

namespace pw {

namespace {

constexpr mode_t kGroupAndOthers = 077;
// Deeper trees than this are none of ours; the walk stops there rather than run out of stack.
constexpr int kMaxDepth = 64;

std::atomic<int> started_umask{-1};

void note_failure(Tightening& t, int err) {
  ++t.failed;
  if (t.first_failure.empty()) t.first_failure = os_error_text(err);
}

mode_t without_group_and_others(mode_t mode) { return mode & 07777 & ~kGroupAndOthers; }

// A file with other names: its mode is theirs too, and they may lie outside the program's places.
bool shared_with_other_names(const struct stat& st, const std::filesystem::path& path, Tightening& t) {
  if (S_ISDIR(st.st_mode) || st.st_nlink <= 1) return false;
  t.left.push_back({path, static_cast<unsigned long>(st.st_nlink), {}});
  return true;
}

// A link, left as it is: noted when it leads to a folder, which the pass does not enter.
void note_link(int folder, const char* name, const std::filesystem::path& path, Tightening& t) {
  struct stat target {};
  if (::fstatat(folder, name, &target, 0) != 0 || !S_ISDIR(target.st_mode)) return;
  std::string text(4096, '\0');
  const ssize_t n = ::readlinkat(folder, name, text.data(), text.size());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  t.left.push_back({path, 0, std::move(text)});
}

// Changes the mode of an entry through a descriptor of its own, opened without following a link
// (a link at the name now is left alone) or waiting on a FIFO.
void tighten_through_descriptor(int folder, const char* name, const std::filesystem::path& path, Tightening& t) {
  const Fd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno != ELOOP && errno != ENOENT) note_failure(t, errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return note_failure(t, errno);
  if ((st.st_mode & kGroupAndOthers) == 0) return;
  if (shared_with_other_names(st, path, t)) return;
  if (::fchmod(fd.get(), without_group_and_others(st.st_mode)) == 0) ++t.tightened;
  else note_failure(t, errno);
}

// The entry `name` of the open folder (AT_FDCWD: a path), at `path`, already looked at (st) and no
// link. A link is never followed: changed meanwhile into one, the entry is left alone.
void tighten_entry_at(int folder, const char* name, const std::filesystem::path& path, const struct stat& st,
                      Tightening& t) {
  if ((st.st_mode & kGroupAndOthers) == 0) return;
  if (shared_with_other_names(st, path, t)) return;
  if (::fchmodat(folder, name, without_group_and_others(st.st_mode), AT_SYMLINK_NOFOLLOW) == 0) {
    ++t.tightened;
    return;
  }
  if (errno == ENOENT) return;
  if (errno != EOPNOTSUPP) return note_failure(t, errno);
  // EOPNOTSUPP: a link now, or a C library that cannot change a mode without following here (it
  // goes through /proc, which a container may lack). A file, folder or FIFO is then changed through
  // a descriptor; a device or a socket cannot be opened for it.
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    return tighten_through_descriptor(folder, name, path, t);
  }
  struct stat now {};
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(now.st_mode)) note_failure(t, EOPNOTSUPP);
}

// Everything below the open folder at `path`; the descriptor stays the caller's.
void tighten_below(int folder, const std::filesystem::path& path, Tightening& t, int depth) {
  const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return note_failure(t, errno);
  DIR* listing = ::fdopendir(own);
  if (!listing) {
    note_failure(t, errno);
    ::close(own);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(own, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note_failure(t, errno);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      note_link(own, name, path / name, t);
      continue;
    }
    tighten_entry_at(own, name, path / name, st, t);
    if (!S_ISDIR(st.st_mode) || depth >= kMaxDepth) continue;
    const Fd below(::openat(own, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!below) {
      if (errno != ENOENT) note_failure(t, errno);
      continue;
    }
    tighten_below(below.get(), path / name, t, depth + 1);
  }
  ::closedir(listing);
}

// A place that is itself a link is left as it is, like the links below: what it leads to may be a
// folder of the user's own, which is not the program's to change.
void tighten_place(const PrivatePlace& place, Tightening& t) {
  struct stat st {};
  if (::lstat(place.path.c_str(), &st) != 0) {
    if (errno != ENOENT) note_failure(t, errno);
    return;
  }
  if (S_ISLNK(st.st_mode)) return note_link(AT_FDCWD, place.path.c_str(), place.path, t);
  tighten_entry_at(AT_FDCWD, place.path.c_str(), place.path, st, t);
  if (!place.with_contents || !S_ISDIR(st.st_mode)) return;
  const Fd folder(::open(place.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) note_failure(t, errno);
    return;
  }
  tighten_below(folder.get(), place.path, t, 1);
}

}  // namespace

void keep_new_files_private() {
  const mode_t before = ::umask(kGroupAndOthers);
  int unset = -1;
  started_umask.compare_exchange_strong(unset, static_cast<int>(before));
}

mode_t users_umask() {
  const int started = started_umask.load();
  if (started >= 0) return static_cast<mode_t>(started);
  // Reading the umask means setting it; put straight back.
  const mode_t now = ::umask(kGroupAndOthers);
  ::umask(now);
  return now;
}

Tightening tighten_private_places(const std::vector<PrivatePlace>& places) {
  Tightening t;
  for (const PrivatePlace& place : places) tighten_place(place, t);
  return t;
}

void tighten_private_places_and_log(const std::vector<PrivatePlace>& places) {
  const Tightening t = tighten_private_places(places);
  for (const LeftAsIs& entry : t.left) {
    const std::string why = entry.link_target.empty() ? "names=" + std::to_string(entry.names)
                                                      : "link_target=" + debug_quoted(entry.link_target);
    student_debug_log("files.left_as_is", "path=" + debug_quoted(entry.path.string()) + " " + why);
  }
  if (t.tightened == 0 && t.failed == 0) return;
  std::string where;
  for (const PrivatePlace& place : places) where += (where.empty() ? "" : ",") + debug_quoted(place.path.string());
  std::string details = "tightened=" + std::to_string(t.tightened) + " failed=" + std::to_string(t.failed);
  if (!t.first_failure.empty()) details += " first_failure=" + debug_quoted(t.first_failure);
  student_debug_log("files.access_tightened", details + " places=" + where);
}

}  // namespace pw
