// File helpers every writer of the system uses: whole-file reads and atomic replacement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/utf8.h"

namespace pw {

// Writes data to a temporary file in the same folder, flushes it to disk and renames it over the
// target, so a crash or a full disk never leaves a half-written file. mode: permission bits of the
// new file. Errors are OS error texts ("No space left on device (os error 28)").
Status write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// Creates a new file that must not exist yet (O_EXCL), writing data fully and flushing it.
// Fails with the OS error text; EEXIST is reported as an error with errno kept in *exists.
Status create_new_file(const std::filesystem::path& path, std::string_view data, unsigned mode, bool* exists = nullptr);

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
