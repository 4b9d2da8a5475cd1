#include "base/debug_log.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/fs.h"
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

// Controls (C0, DEL, C1) and the line and paragraph separators, which would break or hide a log line.
bool is_unprintable(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

void append_quoted_char(std::string& out, char32_t c, std::string_view encoded) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\0': out += "\\0"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    default: break;
  }
  if (!is_unprintable(c)) {
    out += encoded;
    return;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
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

void student_debug_log(std::string_view event, std::string_view details) {
  const std::string line = debug_log_line(format_rfc3339(now_local()), event, details);
  // The standard-error copy comes first, so it is written even when the file cannot be.
  std::string copy = "[student-debug] " + line;
  std::fwrite(copy.data(), 1, copy.size(), stderr);
  std::fflush(stderr);

  const auto logs = logs_folder();
  if (!logs) return;
  if (!create_dirs(*logs)) return;
  (void)append_to_file(*logs / "student-debug.log", line, 0600);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    auto ch = decode_utf8_at(text, i);
    if (!ch) {
      out += text[i++];  // a byte that is no UTF-8 character is copied as it came
      continue;
    }
    append_quoted_char(out, ch->code_point, text.substr(i, ch->length));
    i += ch->length;
  }
  return out + "\"";
}

}  // namespace pw
