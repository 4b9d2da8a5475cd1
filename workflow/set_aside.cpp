#include "workflow/set_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/app_dirs.h"
#include "base/crypto.h"
#include "base/file_names.h"
#include "base/fs.h"
#include "base/hex.h"
#include "base/time.h"

namespace pw::workflow {

namespace fs = std::filesystem;

namespace {

using Kind = AsideOutcome::Kind;

// The name of the n-th kept copy (from 1) of an entry named `name`.
std::string copy_name(const fs::path& name, int n) {
  if (n == 1) return name.string();
  return fitted_file_name(name.stem().string() + "-" + std::to_string(n), name.extension().string());
}

// A name no copy has taken yet, for when the numbered names are used up: the day (UTC) tells the
// student when it came, the random digits keep it apart from every other.
std::string fresh_copy_name(const fs::path& name) {
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(now_unix_ms() / 86'400'000, y, m, d);
  std::array<uint8_t, 8> random{};
  random_bytes(random);
  return fitted_file_name(name.stem().string() + "-" + format_civil_date(y, m, d) + "-" + hex_encode(random),
                          name.extension().string());
}

bool is_gone(EntryAt entry) {
  struct stat st {};
  return ::fstatat(entry.folder, entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}
bool is_gone(const fs::path& entry) { return is_gone(EntryAt{AT_FDCWD, entry.c_str()}); }

// What the folder holds under the names of one entry: a copy that is the same as `probe` (only
// looked for with drop_when_kept), and the first free name within the bound.
struct CopyScan {
  std::optional<std::string> same;
  std::optional<std::string> free;
};

Result<CopyScan> scan_copies(const fs::path& name, EntryAt probe, const HeldFolder& folder, const AsidePolicy& policy) {
  CopyScan scan;
  // Copies kept past the bound by earlier versions of the program are compared with too.
  for (int n = 1; n <= kNumberedNamesLooked; ++n) {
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
      auto same = same_entry(probe, folder.entry(candidate), policy.max_compared_bytes);
      if (!same && is_gone(probe)) return std::move(same).take_error();
      if (same && *same) {
        scan.same = candidate;
        break;
      }
    }
  }
  if (!scan.free && policy.max_copies == 0) scan.free = fresh_copy_name(name);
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
  auto scan = scan_copies(entry.filename(), folder.entry(held), folder, policy);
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
  auto still = same_entry(folder.entry(held), folder.entry(same), policy.max_compared_bytes);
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
    auto scan = scan_copies(entry.filename(), EntryAt{AT_FDCWD, entry.c_str()}, *folder, policy);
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
