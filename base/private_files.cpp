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

// The entry `name` of the open folder, already looked at (st) and no link.
void tighten_entry_at(int folder, const char* name, const struct stat& st, Tightening& t) {
  if ((st.st_mode & kGroupAndOthers) == 0) return;
  const mode_t mode = without_group_and_others(st.st_mode);
  if (::fchmodat(folder, name, mode, AT_SYMLINK_NOFOLLOW) == 0) {
    ++t.tightened;
    return;
  }
  // EOPNOTSUPP: it became a link since the look, and a link is left alone. Otherwise the C library
  // could not do it without following (no /proc): the entry was no link a moment ago.
  if (errno == EOPNOTSUPP) return;
  if (::fchmodat(folder, name, mode, 0) == 0) {
    ++t.tightened;
    return;
  }
  note_failure(t, errno);
}

// Everything below the open folder; the descriptor stays the caller's.
void tighten_below(int folder, Tightening& t, int depth) {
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
    if (S_ISLNK(st.st_mode)) continue;
    tighten_entry_at(own, name, st, t);
    if (!S_ISDIR(st.st_mode) || depth >= kMaxDepth) continue;
    const int below = ::openat(own, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) {
      if (errno != ENOENT) note_failure(t, errno);
      continue;
    }
    tighten_below(below, t, depth + 1);
    ::close(below);
  }
  ::closedir(listing);
}

// A place itself may be a link the user made (a data folder on another disk): it is followed.
void tighten_place(const PrivatePlace& place, Tightening& t) {
  struct stat st {};
  if (::stat(place.path.c_str(), &st) != 0) {
    if (errno != ENOENT) note_failure(t, errno);
    return;
  }
  if ((st.st_mode & kGroupAndOthers) != 0) {
    if (::chmod(place.path.c_str(), without_group_and_others(st.st_mode)) == 0) ++t.tightened;
    else note_failure(t, errno);
  }
  if (!place.with_contents || !S_ISDIR(st.st_mode)) return;
  const int folder = ::open(place.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return note_failure(t, errno);
  tighten_below(folder, t, 1);
  ::close(folder);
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
  if (t.tightened == 0 && t.failed == 0) return;
  std::string where;
  for (const PrivatePlace& place : places) where += (where.empty() ? "" : ",") + debug_quoted(place.path.string());
  std::string details = "tightened=" + std::to_string(t.tightened) + " failed=" + std::to_string(t.failed);
  if (!t.first_failure.empty()) details += " first_failure=" + debug_quoted(t.first_failure);
  student_debug_log("files.access_tightened", details + " places=" + where);
}

}  // namespace pw
