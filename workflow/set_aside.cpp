#include "workflow/set_aside.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "base/app_dirs.h"
#include "base/file_names.h"
#include "base/fs.h"

namespace pw::workflow {

namespace fs = std::filesystem;

namespace {

using Kind = AsideOutcome::Kind;

// Copies kept past the bound by earlier versions of the program are still compared with, up to
// this many names.
constexpr int kMaxNamesLooked = 1000;

// The name of the n-th kept copy (from 1) of an entry named `name`.
std::string copy_name(const fs::path& name, int n) {
  if (n == 1) return name.string();
  return fitted_file_name(name.stem().string() + "-" + std::to_string(n), name.extension().string());
}

bool is_gone(const fs::path& entry) {
  struct stat st {};
  return ::lstat(entry.c_str(), &st) != 0 && errno == ENOENT;
}

// What the folder holds under the names of one entry: a copy that is the same as `probe` (only
// looked for with drop_when_kept), and the first free name within the bound.
struct CopyScan {
  std::optional<std::string> same;
  std::optional<std::string> free;
};

Result<CopyScan> scan_copies(const fs::path& name, const fs::path& probe, const HeldFolder& folder,
                             const AsidePolicy& policy) {
  CopyScan scan;
  for (int n = 1; n <= kMaxNamesLooked; ++n) {
    const bool within = policy.max_copies == 0 || n <= policy.max_copies;
    const std::string candidate = copy_name(name, n);
    auto there = folder.look(candidate);
    if (!there) return std::move(there).take_error();
    if (!*there) {
      if (within && !scan.free) scan.free = candidate;
      // Without comparing, the first free name is all there is to know; past the bound, the first
      // gap ends the earlier copies.
      if (!policy.drop_when_kept || !within) break;
      continue;
    }
    if (policy.drop_when_kept) {
      auto same = same_entry(probe, folder.path() / candidate);
      if (!same && is_gone(probe)) return std::move(same).take_error();
      if (same && *same) {
        scan.same = candidate;
        break;
      }
    }
  }
  return scan;
}

AsideOutcome left_in_place(std::string why) { return {Kind::LeftInPlace, {}, std::move(why)}; }

// A name in the folder no copy will take: an entry caught there is on its way.
std::string incoming_name() {
  static std::atomic<unsigned> next{0};
  return ".incoming-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

// The entry, caught in the folder as `held`, turned out to differ from the copy it matched a
// moment ago (it was changed meanwhile): it is kept as new, or goes back where it was when the
// folder is full, or stays caught when even that name was taken again. Nothing is removed.
AsideOutcome keep_caught(const fs::path& entry, const HeldFolder& folder, const std::string& held,
                         const AsidePolicy& policy) {
  auto scan = scan_copies(entry.filename(), folder.path() / held, folder, policy);
  if (scan && scan->same && folder.remove(held)) return {Kind::AlreadyKept, folder.path() / *scan->same, {}};
  if (scan && scan->free && folder.rename_within(held, *scan->free)) return {Kind::Moved, folder.path() / *scan->free, {}};
  if (folder.move_out(held, entry)) return left_in_place(std::string(kAsideFolderFull));
  return {Kind::Moved, folder.path() / held, {}};
}

// The entry matches the copy `same`. It is caught first, so what is compared and removed is
// exactly what lay at its name, even if something writes there meanwhile.
AsideOutcome drop_as_kept(const fs::path& entry, const HeldFolder& folder, const std::string& same,
                          const AsidePolicy& policy) {
  const std::string held = incoming_name();
  if (Status st = folder.move_in(entry, held); !st) {
    if (is_gone(entry)) return {Kind::Gone, {}, {}};
    return left_in_place(st.error());
  }
  auto still = same_entry(folder.path() / held, folder.path() / same);
  if (still && *still && folder.remove(held)) return {Kind::AlreadyKept, folder.path() / same, {}};
  return keep_caught(entry, folder, held, policy);
}

}  // namespace

AsideOutcome set_entry_aside(const fs::path& entry, const fs::path& folder_path, const AsidePolicy& policy) {
  if (is_gone(entry)) return {Kind::Gone, {}, {}};
  auto folder = HeldFolder::open_or_make(folder_path);
  if (!folder) return left_in_place(folder.error());
  // A few rounds: a name found free can be taken before the move.
  for (int round = 0; round < 3; ++round) {
    auto scan = scan_copies(entry.filename(), entry, *folder, policy);
    if (!scan) return is_gone(entry) ? AsideOutcome{Kind::Gone, {}, {}} : left_in_place(scan.error());
    if (scan->same) return drop_as_kept(entry, *folder, *scan->same, policy);
    if (!scan->free) return left_in_place(std::string(kAsideFolderFull));
    bool taken = false;
    Status moved = folder->move_in(entry, *scan->free, &taken);
    if (moved) return {Kind::Moved, folder_path / *scan->free, {}};
    if (is_gone(entry)) return {Kind::Gone, {}, {}};
    if (!taken) return left_in_place(moved.error());
  }
  return left_in_place(os_error_text(EEXIST));
}

}  // namespace pw::workflow
