// Keeping the program's files to its user: school computers are shared by many accounts, and a
// home folder readable by others (Debian's default) must not show them a student's essay.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pw {

// Sets the process's umask to 077, so whatever the process makes (the web engine's storage too,
// and the engine's helper processes, which inherit it) is private to the user, and remembers the
// umask the program was started with. Call once, first thing, before any other thread starts.
void keep_new_files_private();

// The umask the program was started with (the current one when keep_new_files_private was never
// called), for programs started on the user's behalf.
mode_t users_umask();

// One place the program keeps its data in: the entry alone, or the entry and everything below it.
struct PrivatePlace {
  std::filesystem::path path;
  bool with_contents = true;
};

// An entry the pass left as it is because another name reaches what it would change: a file with
// more than one name, still open to others, or a link that leads to a folder.
struct LeftAsIs {
  std::filesystem::path path;
  unsigned long names = 0;   // a file's count of names
  std::string link_target;   // a link's target (empty for a file)
};

// What a tightening pass did.
struct Tightening {
  size_t tightened = 0;             // entries whose group and other bits were taken away
  size_t failed = 0;                // entries that could not be changed or examined
  std::string first_failure;        // the OS error text of the first of those
  std::vector<LeftAsIs> left;       // what other names reach, left as it is
};

// Takes the group and other bits away from each place (and what lies below it when with_contents).
// Links are never followed nor touched: a place that is a link is left as it is, with what it leads
// to, and so is a link below a place. A file with more than one name (a hard link) is left as it
// is too: its other names may lie outside the places, and its mode is theirs. Such a file still open
// to others, and a link that leads to a folder, are listed in `left`. A place that does not exist
// is nothing to do.
Tightening tighten_private_places(const std::vector<PrivatePlace>& places);

// The same, then one debug-log line ("files.access_tightened") when anything was tightened or
// could not be, and one line per entry in `left` ("files.left_as_is").
void tighten_private_places_and_log(const std::vector<PrivatePlace>& places);

}  // namespace pw
