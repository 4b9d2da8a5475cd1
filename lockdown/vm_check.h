// The virtual-machine check: the machine's BIOS description, read once with "reg", tested against
// virtual-machine and cloud-vendor names. A match blocks the program for the rest of the run.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/tools.h"
#include "platform/windows/win32.h"

namespace pw::lockdown {

inline constexpr std::string_view kBiosKey = "HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS";
inline constexpr std::string_view kBiosValueNames[] = {"SystemManufacturer", "SystemProductName", "BIOSVendor",
                                                       "BaseBoardManufacturer", "BaseBoardProduct"};
inline constexpr std::string_view kVirtualMachineReason = "Penwright cannot be used inside a virtual machine.";

struct VirtualMachineDetection {
  std::string hardware_model;
  bool is_virtual_machine = false;
};

// The data of the value from "reg query" output (exit status 0): the tokens after the type,
// joined by single blanks; none when no line names the value with data.
std::optional<std::string> parse_bios_value_output(std::string_view output, std::string_view name);
bool is_virtual_machine_text(std::string_view text);

class VmCheck {
 public:
  VmCheck(platform::win32::ProcessRunner& runner, platform::win32::WindowsTools tools)
      : runner_(runner), tools_(std::move(tools)) {}

  // Worked out at the first call, once, however many threads ask together.
  std::optional<std::string> get_security_block_reason();
  std::optional<std::string> init_security_block_reason();
  VirtualMachineDetection detect_virtual_machine();
  std::string read_bios_description();
  std::optional<std::string> reg_query_bios_value(std::string_view name);

 private:
  platform::win32::ProcessRunner& runner_;
  platform::win32::WindowsTools tools_;
  std::once_flag once_;
  std::optional<std::string> reason_;
};

}  // namespace pw::lockdown
