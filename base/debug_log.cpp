#include "base/debug_log.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/fs.h"
#include "base/quoted_literal.h"
#include "base/time.h"
#include "base/utf8.h"

namespace pw {

namespace {

struct LogTarget {
  std::mutex lock;
  std::optional<std::filesystem::path> logs;
};

LogTarget& log_target() {
  static LogTarget target;
  return target;
}

std::optional<std::filesystem::path> logs_folder() {
  LogTarget& t = log_target();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.logs;
}

}  // namespace

void configure_debug_log(std::optional<std::filesystem::path> folder) {
  LogTarget& t = log_target();
  std::lock_guard<std::mutex> guard(t.lock);
  t.logs = std::move(folder);
}

std::string debug_log_line(std::string_view time, std::string_view event, std::string_view details) {
  std::string line;
  line.reserve(time.size() + event.size() + details.size() + 3);
  line.append(time).append(" ").append(event).append(" ").append(details).append("\n");
  return line;
}

namespace {

// One line on standard error and in the file. What stood at the file's name in place of the log's
// own file was replaced; that is noted in a line of its own after this one (the note is not noted
// again, should its own append meet another such entry).
void write_line(std::string_view event, std::string_view details, bool note_replacement) {
  const std::string line = debug_log_line(format_rfc3339(now_local()), event, details);
  // The standard-error copy comes first, so it is written even when the file cannot be.
  std::string copy = "[student-debug] " + line;
  std::fwrite(copy.data(), 1, copy.size(), stderr);
  std::fflush(stderr);

  const auto logs = logs_folder();
  if (!logs) return;
  const std::filesystem::path file = *logs / "student-debug.log";
  auto appended = append_to_file(file, line, 0600);
  if (note_replacement && appended && *appended) {
    write_line("debug_log.entry_replaced",
               "path=" + debug_quoted((*appended)->path.string()) + " " + replaced_entry_detail(**appended),
               false);
  }
}

}  // namespace

void student_debug_log(std::string_view event, std::string_view details) { write_line(event, details, true); }

std::string debug_quoted(std::string_view text) { return quoted_text_literal(text); }

bool debug_printable(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto ch = decode_utf8_at(text, i);
    if (!ch || !is_printable(ch->code_point)) return false;
    i += ch->length;
  }
  return true;
}

}  // namespace pw
