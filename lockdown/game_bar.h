// The Xbox Game Bar switch: its four per-user registry values are saved and set to 0 when
// lockdown begins and put back afterwards, and its processes are ended.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "lockdown/registry_tool.h"

namespace pw::lockdown {

// One registry value as it was before the lockdown changed it.
struct RegistrySnapshot {
  enum class Prior {
    Value,    // a DWORD, in previous
    Absent,   // did not exist: deleted again at restore
    Unknown,  // could not be read, or not a DWORD: left alone
  };
  Prior prior = Prior::Absent;
  std::optional<std::uint32_t> previous;
  std::string_view key;
  std::string_view name;
};

struct RegistryValueName {
  std::string_view key;
  std::string_view name;
};

inline constexpr RegistryValueName kGameBarValues[] = {
    {"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR", "AppCaptureEnabled"},
    {"HKCU\\System\\GameConfigStore", "GameDVR_Enabled"},
    {"HKCU\\Software\\Microsoft\\GameBar", "VKMToggleGameBar"},
    {"HKCU\\Software\\Microsoft\\GameBar", "UseNexusForGameBarEnabled"},
};

inline constexpr std::string_view kGameBarImages[] = {"GameBar.exe", "GameBarFTServer.exe",
                                                      "GameBarPresenceWriter.exe", "XboxGameBarWidgets.exe"};

// A snapshot of one value from a query's answer (or its failure to run).
RegistrySnapshot snapshot_of(const RegistryValueName& value, const Result<DwordQuery>& query);

class GameBar {
 public:
  explicit GameBar(RegistryTool& registry) : registry_(registry) {}

  // Saves the four values, sets them to 0 and ends the Game Bar processes; nothing while a
  // snapshot is held.
  void disable_game_bar();
  // Puts the saved values back; nothing when none are saved.
  void restore_game_bar();
  void kill_game_bar_processes(std::string_view reason);

  std::optional<std::vector<RegistrySnapshot>> snapshot() const;

 private:
  RegistryTool& registry_;
  mutable std::mutex lock_;
  std::optional<std::vector<RegistrySnapshot>> snapshot_;
};

}  // namespace pw::lockdown
