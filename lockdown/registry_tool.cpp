/*
 * Wraps the reg and taskkill programs. Every call starts the tool through the process runner with
 * CREATE_NO_WINDOW and its output captured. If the tool cannot be started at all, the runner's
 * error is passed up unchanged. A reg query is sorted by exit status (non-zero means Absent), and
 * for status 0 its text is read line by line into a DwordQuery. A failed add or delete writes the
 * tool's words to the debug log and returns an error carrying exit_status_text.
 */
#include "lockdown/registry_tool.h"

#include <charconv>
#include <cstdio>

#include "base/debug_log.h"
#include "base/unicode.h"
#include "lockdown/text.h"

namespace pw::lockdown {

using platform::win32::CREATE_NO_WINDOW;
using platform::win32::ProcessOutput;

std::optional<std::uint32_t> parse_dword_token(std::string_view token) {
  int base = 10;
  // The hexadecimal prefix is removed before the plus is looked for, so "0x+1" reads as 1 while
  // "+0x1" fails on the 'x' in base 10.
  if (token.size() >= 2 && (token.starts_with("0x") || token.starts_with("0X"))) {
    token.remove_prefix(2);
    base = 16;
  }
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  // The explicit digit check makes sure every character is a digit of the chosen base. A minus
  // sign, a stray letter such as "0x1g" or a lone prefix therefore returns nothing instead of a
  // partial number.
  for (char c : token) {
    bool digit = (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, base);
  // A value that needs more than 32 bits makes from_chars report out of range, so "4294967296" and
  // "0x100000000" both return nothing.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

DwordQuery parse_dword_query_output(std::string_view output, std::string_view name) {
  // Lossy decoding keeps a line readable even when other lines hold invalid UTF-8. The name and
  // the type are compared ignoring ASCII case, and tokens after the third, such as "(2)", are
  // ignored. The first matching line decides even when its value can't be read.
  for (const std::string& line : output_lines(decode_utf8_lossy(output))) {
    std::vector<std::string> tokens = white_space_tokens(line);
    if (tokens.size() < 3 || !equals_ignoring_ascii_case(tokens[0], name) ||
        !equals_ignoring_ascii_case(tokens[1], "REG_DWORD")) {
      continue;
    }
    auto value = parse_dword_token(tokens[2]);
    if (!value) return DwordQuery{DwordQuery::Kind::Unknown, 0};
    return DwordQuery{DwordQuery::Kind::Dword, *value};
  }
  // reg found the value (it exited with 0) but not as a DWORD.
  return DwordQuery{DwordQuery::Kind::Unknown, 0};
}

namespace {

constexpr int kTaskkillNotFound = 128;

}  // namespace

// A negative int, such as 0xC0000005 read as -1073741819, has its top bit set and is printed as
// lowercase hexadecimal. Every other code is printed in decimal.
std::string exit_status_text(int code) {
  const auto bits = static_cast<std::uint32_t>(code);
  if (bits & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", bits);
    return std::string("exit code: 0x") + buf;
  }
  return "exit code: " + std::to_string(code);
}

Result<ProcessOutput> RegistryTool::query_output(std::string_view key, std::string_view name) {
  return runner_.run(tools_.reg, {"query", std::string(key), "/v", std::string(name)}, CREATE_NO_WINDOW, true);
}

Result<DwordQuery> RegistryTool::query_dword(std::string_view key, std::string_view name) {
  auto run = query_output(key, name);
  if (!run) return std::move(run).take_error();
  // Any non-zero exit is reported as Absent, whatever the cause, and the output is not read.
  if (run->exit_code != 0) return DwordQuery{DwordQuery::Kind::Absent, 0};
  return parse_dword_query_output(run->stdout_text, name);
}

Result<std::optional<std::uint32_t>> RegistryTool::reg_query_dword(std::string_view key, std::string_view name) {
  auto q = query_dword(key, name);
  if (!q) return std::move(q).take_error();
  // Absent and Unknown both become an empty optional, so callers can't tell them apart here.
  if (q->kind != DwordQuery::Kind::Dword) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(q->value);
}

std::string tool_words(const ProcessOutput& run) {
  std::string words;
  // Standard output is read before standard error. Blank lines are skipped, and every kept line is
  // trimmed and joined to the rest with " / ".
  for (const std::string* stream : {&run.stdout_text, &run.stderr_text}) {
    for (const std::string& line : output_lines(decode_utf8_lossy(*stream))) {
      std::string_view kept = trim_unicode_white_space(line);
      if (kept.empty()) continue;
      if (!words.empty()) words += " / ";
      words += kept;
    }
  }
  return words;
}

void log_tool_words(std::string_view tool, const ProcessOutput& run) {
  student_debug_log("lockdown_tool.output",
                    "tool=" + std::string(tool) + " exit_code=" + std::to_string(run.exit_code) + " output=" + debug_quoted(tool_words(run)));
}

// The tools print to standard output and error as they would in a Windows console; on Linux that
// is the terminal that started the program. Their output is always captured instead.
Result<ProcessOutput> RegistryTool::run_tool(const std::filesystem::path& program, std::vector<std::string> args) {
  return runner_.run(program, args, CREATE_NO_WINDOW, true);
}

Status RegistryTool::reg_add_dword(std::string_view key, std::string_view name, std::uint32_t value) {
  // The value is written in decimal. /f lets reg overwrite an existing value without asking.
  auto run = run_tool(tools_.reg,
                      {"add", std::string(key), "/v", std::string(name), "/t", "REG_DWORD", "/d", std::to_string(value), "/f"});
  if (!run) return std::move(run).take_error();
  if (run->exit_code != 0) {
    log_tool_words("reg", *run);
    return error("reg add exited with " + exit_status_text(run->exit_code));
  }
  return ok();
}

Status RegistryTool::reg_delete_value(std::string_view key, std::string_view name) {
  auto run = run_tool(tools_.reg, {"delete", std::string(key), "/v", std::string(name), "/f"});
  if (!run) return std::move(run).take_error();
  if (run->exit_code != 0) {
    log_tool_words("reg", *run);
    return error("reg delete exited with " + exit_status_text(run->exit_code));
  }
  return ok();
}

Result<int> RegistryTool::taskkill_image(std::string_view image) {
  auto run = run_tool(tools_.taskkill, {"/IM", std::string(image), "/F"});
  if (!run) return std::move(run).take_error();
  // Ended (0) and not running (128) are the everyday answers; anything else is worth a line.
  if (run->exit_code != 0 && run->exit_code != kTaskkillNotFound) log_tool_words("taskkill", *run);
  // The exit status is returned even when it was logged, so the caller decides what 0, 128 or any
  // other code means.
  return run->exit_code;
}

}  // namespace pw::lockdown
