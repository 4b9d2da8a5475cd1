// File helpers every writer of the system uses: whole-file reads and atomic replacement.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/utf8.h"

namespace pw {

// The longest name of one folder entry the file systems take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// Writes data to a temporary file in the same folder, flushes it to disk, renames it over the
// target and syncs the folder, so a crash or a full disk never leaves a half-written file and a
// power cut after the return cannot undo the rename. mode: permission bits of the new file.
// Errors are OS error texts ("No space left on device (os error 28)"). A folder sync that fails
// after the rename is logged ("fs.folder_sync_failed") and the write succeeds: its content is in place.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// Creates a new file that must not exist yet, writing data fully, flushing it and syncing the
// folder (a failed sync is logged, as for write_file_atomic). Fails with the OS error text; EEXIST
// is reported as an error and also sets *exists.
Status create_new_file(const std::filesystem::path& path, std::string_view data, unsigned mode, bool* exists = nullptr);

// Moves a file to a name that must not exist yet (a taken name is never replaced: EEXIST's text,
// and *exists set), then syncs both folders (a failed sync is logged). The file is at one of the
// two names, never at both. Errors are OS error texts.
Status move_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                            bool* exists = nullptr);

// Flushes the folder's entries to disk, so the renames and links made in it survive a power cut.
// A file system that cannot sync a folder (EINVAL, ENOTSUP) counts as synced: there is nothing
// more to do there. Any other failure is its OS error text.
Status sync_folder(const std::filesystem::path& folder);

// For tests: called with each folder about to be synced. An errno it answers (not 0) is taken
// as the OS's answer to the sync and nothing is synced; 0 syncs as usual. Null (the default)
// does nothing.
using FolderSyncHook = int (*)(const std::filesystem::path& folder);
void set_folder_sync_hook(FolderSyncHook hook);

// Appends data to a file, creating it with mode when missing. Only for append-only logs: a crash
// may leave a partial last line, never a damaged earlier one.
Status append_to_file(const std::filesystem::path& path, std::string_view data, unsigned mode);

// Whole file as bytes. "Not found" is none; any other failure is its OS error text.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Whole file as bytes; a missing file is an error like any other.
Result<std::string> read_file(const std::filesystem::path& path);

// Whole file that must be UTF-8 text ("stream did not contain valid UTF-8" otherwise).
Result<std::string> read_text_file(const std::filesystem::path& path);
// The same; "not found" is none.
Result<std::optional<std::string>> read_text_file_if_exists(const std::filesystem::path& path);

// Creates a folder and its missing parents; an existing folder is success.
Status create_dirs(const std::filesystem::path& path);

}  // namespace pw
