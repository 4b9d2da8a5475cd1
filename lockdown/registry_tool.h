// Reading, writing and deleting one DWORD registry value, each one run of the Windows tool "reg",
// and ending processes by image name with "taskkill". The tools are started at their fixed paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/windows/tools.h"
#include "platform/windows/win32.h"

namespace pw::lockdown {

// What a "reg query" of one DWORD value found.
struct DwordQuery {
  enum class Kind {
    Absent,   // reg ran and reported no such key or value
    Dword,    // a DWORD, in value
    Unknown,  // a value of another type, or a line that could not be read
  };
  Kind kind = Kind::Absent;
  std::uint32_t value = 0;
  bool operator==(const DwordQuery&) const = default;
};

// A DWORD token as "reg" prints it: decimal or "0x"/"0X" hexadecimal, one leading "+" allowed.
std::optional<std::uint32_t> parse_dword_token(std::string_view token);
// Reads "reg query" output (exit status 0) for the value name: the first line naming it as a
// REG_DWORD decides; later lines are never consulted.
DwordQuery parse_dword_query_output(std::string_view output, std::string_view name);
// "exit code: 1", or "exit code: 0xc0000005" when the top bit is set.
std::string exit_status_text(int code);
// What a tool printed, its lines trimmed and joined with " / ", standard output first.
std::string tool_words(const platform::win32::ProcessOutput& run);
// Writes "lockdown_tool.output" with the tool's name, exit status and words.
void log_tool_words(std::string_view tool, const platform::win32::ProcessOutput& run);

class RegistryTool {
 public:
  RegistryTool(platform::win32::ProcessRunner& runner, platform::win32::WindowsTools tools)
      : runner_(runner), tools_(std::move(tools)) {}

  // "reg query <key> /v <name>" with its output; fails only when "reg" could not be run.
  Result<platform::win32::ProcessOutput> query_output(std::string_view key, std::string_view name);
  // Fails only when "reg" could not be run.
  Result<DwordQuery> query_dword(std::string_view key, std::string_view name);
  // None when the tool ran but gave no usable DWORD.
  Result<std::optional<std::uint32_t>> reg_query_dword(std::string_view key, std::string_view name);
  Status reg_add_dword(std::string_view key, std::string_view name, std::uint32_t value);
  Status reg_delete_value(std::string_view key, std::string_view name);
  // "taskkill /IM <image> /F"; its exit status, or why it could not run.
  Result<int> taskkill_image(std::string_view image);

 private:
  // Every tool runs with its output captured; a run that failed leaves its words in the debug log,
  // never on the terminal that started the program.
  Result<platform::win32::ProcessOutput> run_tool(const std::filesystem::path& program, std::vector<std::string> args);

  platform::win32::ProcessRunner& runner_;
  platform::win32::WindowsTools tools_;
};

}  // namespace pw::lockdown
