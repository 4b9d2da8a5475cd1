// The process-wide append-only debug log: "logs/student-debug.log" and a copy on standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

// Where the log file goes: the "logs" folder (created on first write). The program sets it once at
// start-up, before any line is written; with no folder (the default) lines go to standard error only.
void configure_debug_log(std::optional<std::filesystem::path> logs_folder);

// One line: local RFC 3339 time, blank, event, blank, details, line feed. Never fails.
void student_debug_log(std::string_view event, std::string_view details = {});

// The line as written, without the standard-error prefix (for tests).
std::string debug_log_line(std::string_view time, std::string_view event, std::string_view details);

// A value marked quoted in a log line: the quoted text literal (base/quoted_literal.h), so a window
// title or a file name can neither break the line nor hide a character in it. Every value from
// outside the program that a caller puts into a detail goes through it: ids, names, titles,
// addresses, paths, error texts that may hold one, and what the page sends.
std::string debug_quoted(std::string_view text);

// Whether a text can stand in a log line as it is: UTF-8 whose every character the quoted literal
// keeps as it is (no line end, no control, nothing hidden); a backslash or a quote may stand in it.
bool debug_printable(std::string_view text);

}  // namespace pw
