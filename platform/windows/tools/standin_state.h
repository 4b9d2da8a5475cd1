// The state the stand-in Windows tools share: a registry file, a list of running process images
// and a log of every tool run, in the "windows-standin" folder of the application data directory.
// Several tool runs may overlap, so every run works under one file lock and replaces files atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pw::platform::standin {

struct RegistryValue {
  std::string key;   // as first written, hive abbreviated ("HKCU\Software\...")
  std::string name;
  std::string type;  // "REG_DWORD", "REG_SZ"
  std::string data;  // DWORDs as "0x1f"
};

// The folder of the stand-in state: this one in the application data directory.
inline constexpr std::string_view kStandinFolderName = "windows-standin";
Result<std::filesystem::path> standin_folder();

// Holds the state's lock for as long as it lives.
class StateLock {
 public:
  static Result<StateLock> take(const std::filesystem::path& folder);
  StateLock(StateLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  StateLock& operator=(StateLock&&) = delete;
  ~StateLock();

 private:
  explicit StateLock(int fd) : fd_(fd) {}
  int fd_;
};

// "HKEY_CURRENT_USER\x" and "hkcu\X" name the same key.
std::string canonical_key(std::string_view key);
bool same_key(std::string_view a, std::string_view b);
bool same_name(std::string_view a, std::string_view b);
// "HKCU\x" as reg writes it back: "HKEY_CURRENT_USER\x".
std::string full_key_name(std::string_view key);

Result<std::vector<RegistryValue>> read_registry(const std::filesystem::path& folder);
Status write_registry(const std::filesystem::path& folder, const std::vector<RegistryValue>& values);
Result<std::vector<std::string>> read_processes(const std::filesystem::path& folder);
Status write_processes(const std::filesystem::path& folder, const std::vector<std::string>& images);
// One line per run: the tool's name and its arguments, separated by blanks.
Status append_tool_log(const std::filesystem::path& folder, std::string_view tool, const std::vector<std::string>& args);

}  // namespace pw::platform::standin
