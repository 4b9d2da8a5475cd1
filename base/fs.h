// File helpers every writer of the system uses: whole-file reads and atomic replacement.
#pragma once

#include <cstddef>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/result.h"
#include "base/utf8.h"

namespace pw {

// The longest name of one folder entry the file systems take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// Everything the program writes is its user's alone: files 0600, folders 0700.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// Writes data to a temporary file in the same folder, flushes it to disk, renames it over the
// target and syncs the folder, so a crash or a full disk never leaves a half-written file and a
// power cut after the return cannot undo the rename. mode: permission bits of the new file.
// Errors are OS error texts ("No space left on device (os error 28)"). A folder sync that fails
// after the rename is logged ("fs.folder_sync_failed") and the write succeeds: its content is in place.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data,
                         unsigned mode = kPrivateFileMode);

// Creates a new file that must not exist yet, writing data fully, flushing it and syncing the
// folder (a failed sync is logged, as for write_file_atomic). Fails with the OS error text; EEXIST
// is reported as an error and also sets *exists.
Status create_new_file(const std::filesystem::path& path, std::string_view data, unsigned mode, bool* exists = nullptr);

// For tests: called with each folder about to be synced. An errno it answers (not 0) is taken
// as the OS's answer to the sync and nothing is synced; 0 syncs as usual. Null (the default)
// does nothing.
using FolderSyncHook = int (*)(const std::filesystem::path& folder);
void set_folder_sync_hook(FolderSyncHook hook);

// What stood at a log's name in place of the log's own file: a symbolic link, a file with other
// names too (a hard link: what is appended would land under those names as well), a FIFO or a
// socket; or a symbolic link at its folder's name.
struct ReplacedEntry {
  enum class Kind { SymbolicLink, HardLink, Fifo, Socket, Other };
  std::filesystem::path path;  // where it stood
  Kind kind = Kind::Other;
  std::string link_target;    // a symbolic link's target
  unsigned long names = 1;    // a file's count of names
};

// The words of a log line that name it: "found=symbolic_link target=\"...\"",
// "found=hard_link names=2", "found=fifo", "found=socket" or "found=other".
std::string replaced_entry_detail(const ReplacedEntry& entry);

// A folder of the program's own, opened: made with its parents when missing. A symbolic link at its
// name (to a shared folder, say) would put what is written there wherever it leads: only the link is
// removed, an empty folder (mode 0700) takes its place, and the answer names the link.
struct OwnFolder {
  Fd fd;
  std::optional<ReplacedEntry> replaced;
};
Result<OwnFolder> open_own_folder(const std::filesystem::path& folder);

// Appends data to a file, creating it with exactly mode when missing. Only for append-only logs: a
// crash may leave a partial last line, never a damaged earlier one. Nothing is ever written through
// a link or into a file that has other names, nor waited for on a FIFO: such an entry at the name is
// removed (what it leads to, or shares its bytes with, stays as it is), the log is made anew, and the
// answer names what was found. The log's folder is opened as open_own_folder does (made when
// missing, a link at its name replaced and named). A folder at the log's name is an error (EISDIR's text).
Result<std::optional<ReplacedEntry>> append_to_file(const std::filesystem::path& path, std::string_view data,
                                                    unsigned mode);

inline constexpr std::string_view kNotRegularFile = "not a regular file";

// A folder entry opened for reading only when it is a regular file. It is looked at before it is
// opened (opening a device can act on it), opened without waiting (a FIFO put at its name meanwhile
// would wait for a writer for ever) and looked at again through the descriptor, which is what counts.
struct RegularFile {
  enum class Found { Absent, Opened, Folder, Other };
  Found found = Found::Absent;
  Fd fd;             // open when found is Opened
  struct stat st {};  // the open file's, when found is Opened
};
enum class Links { Follow, NoFollow };

// Opens `name` in the folder open at `folder` (AT_FDCWD: `name` is a path). With Links::NoFollow a
// link at the name is Other. Errors other than a missing entry are OS error texts.
Result<RegularFile> open_regular_file(int folder, const char* name, Links links);

// Whole file as bytes. "Not found" is none; any other failure is its OS error text. Only a
// regular file (a symbolic link to one too) is read, and opening never waits: a folder is EISDIR's
// text, a FIFO, device or socket is kNotRegularFile.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Whole file as bytes; a missing file is an error like any other.
Result<std::string> read_file(const std::filesystem::path& path);

// Whole file that must be UTF-8 text ("stream did not contain valid UTF-8" otherwise).
Result<std::string> read_text_file(const std::filesystem::path& path);
// The same; "not found" is none.
Result<std::optional<std::string>> read_text_file_if_exists(const std::filesystem::path& path);

// Creates a folder and its missing parents, each new one with exactly kPrivateFolderMode whatever
// the umask; an existing folder is success and keeps its mode.
Status create_dirs(const std::filesystem::path& path);

// What a bounded read of one folder entry found. The entry is never followed when it is a symbolic
// link and never opened when it is no regular file, so a FIFO cannot hold the reader and a link to
// /dev/zero cannot fill the memory.
struct BoundedRead {
  enum class Found { Absent, Bytes, NotRegular, TooLarge };
  Found found = Found::Absent;
  std::string bytes;  // the whole file, when found is Bytes
};

// Reads the entry at path when it is a regular file of at most max_bytes. Errors are OS error texts
// of the system (permissions, I/O), never the entry's kind or size.
Result<BoundedRead> read_regular_file_bounded(const std::filesystem::path& path, size_t max_bytes);

// One folder entry: `name` in the folder open at `folder`, or with AT_FDCWD the path `name`.
struct EntryAt {
  int folder;
  const char* name;
};

// Whether two folder entries are the same thing, without following links: two regular files with
// the same bytes, two links with the same target, two FIFOs or sockets, two device nodes of one
// device. Folders are never the same. Regular files of different sizes differ without being read,
// and files larger than max_bytes are never read: they count as different, so one huge file cannot
// hold the caller for as long as it takes to read it. An entry that cannot be examined is an OS
// error text (a missing one ENOENT's).
Result<bool> same_entry(EntryAt a, EntryAt b, size_t max_bytes);

inline constexpr std::string_view kFolderIsALink = "the folder is a symbolic link";

// A folder held open, reached without following a link at its own name: what is moved into it
// lands in that very folder even if its path is changed meanwhile. Names are single entries in it.
class HeldFolder {
 public:
  // Opens the folder, making it (kPrivateFolderMode) when missing; its parent must exist. A link at
  // its name is refused with kFolderIsALink, any other entry that is no folder with ENOTDIR's text.
  static Result<HeldFolder> open_or_make(const std::filesystem::path& path);
  HeldFolder(HeldFolder&&) noexcept = default;
  HeldFolder& operator=(HeldFolder&&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The entry of that name, reached through the held folder (for same_entry); `name` must outlive it.
  EntryAt entry(const std::string& name) const { return {fd_.get(), name.c_str()}; }
  // The entry of that name, not followed; none when there is none.
  Result<std::optional<struct stat>> look(const std::string& name) const;
  // Moves, never replacing a taken name (EEXIST's text, and *exists set; the entry is then at one of
  // the two names, never at both), and syncs the folders changed (a failed sync is logged, as for
  // write_file_atomic). A link is moved as a link.
  Status move_in(const std::filesystem::path& from, const std::string& name, bool* exists = nullptr) const;
  Status move_out(const std::string& name, const std::filesystem::path& to, bool* exists = nullptr) const;
  Status rename_within(const std::string& from, const std::string& to, bool* exists = nullptr) const;
  // Removes the entry; one already gone is success.
  Status remove(const std::string& name) const;

 private:
  HeldFolder(std::filesystem::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  Fd fd_;
};

}  // namespace pw
