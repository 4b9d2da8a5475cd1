// Setting folder entries aside into a folder of kept copies: record files that hold no record
// (into "damaged" beside them) and documents of dropped assignments (into "removed"). Nothing is
// ever deleted unless the same thing is kept already, and nothing is ever moved through a link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace pw::workflow {

// Numbered names looked at per entry name ("<stem>-2<ext>" and on); past them, a folder that keeps
// every copy gives a fresh name (see AsidePolicy::max_copies).
inline constexpr int kNumberedNamesLooked = 1000;

// How an entry is set aside.
struct AsidePolicy {
  // Names tried per entry name: its own, then "<stem>-2<ext>" up to "<stem>-<max_copies><ext>".
  // 0 keeps every copy: the numbered names up to kNumberedNamesLooked, then a fresh name
  // ("<stem>-<date>-<16 random hex digits><ext>"), so such a folder is never full.
  int max_copies = 0;
  // An entry the same as one kept under one of its names (same bytes, same link target) is removed
  // instead of being kept once more. Regular files larger than max_compared_bytes are never read to
  // compare them: they count as different.
  bool drop_when_kept = false;
  size_t max_compared_bytes = 0;
};

// What became of an entry that was to be set aside.
struct AsideOutcome {
  enum class Kind {
    Moved,        // it lies in the folder at `where`
    AlreadyKept,  // the same was kept at `where` already; the entry is gone
    Gone,         // it vanished before it could be moved
    LeftInPlace,  // it stays where it was, for `why` (the folder is a link or full, an OS error)
  };
  Kind kind = Kind::Gone;
  std::filesystem::path where;
  std::string why;
};

// Sets `entry` (any kind of entry; a link is moved as a link) aside into `folder`, made private
// when missing; a folder that is a link or no folder is refused and the entry left in place.
AsideOutcome set_entry_aside(const std::filesystem::path& entry, const std::filesystem::path& folder,
                             const AsidePolicy& policy);

// The text said when the folder holds max_copies entries of the name already.
inline constexpr std::string_view kAsideFolderFull = "the folder holds as many copies of the name as it keeps";

}  // namespace pw::workflow
