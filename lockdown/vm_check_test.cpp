/*
 * Tests the virtual-machine text rules, the parsing of "reg query" output and VmCheck end to end.
 * VmCheck is driven by a scripted runner that answers each query by its value name, and also by a
 * real process runner backed by the built tools.
 */
#include "lockdown/vm_check.h"

#include <gtest/gtest.h>

#include <map>

#include "lockdown/scripted_runner.h"
#include "lockdown/test_support.h"

namespace pw::lockdown {
namespace {

using test_support::debug_log_events;
using test_support::exited;
using test_support::ScriptedRunner;

TEST(VirtualMachineText, SubstringsTokensAndPhrase) {
  const std::pair<const char*, bool> cases[] = {
      {"QEMU Standard PC (Q35 + ICH9, 2009)", true},
      {"qemu", true},
      {"innotek GmbH VirtualBox", true},
      {"Apple Inc. VirtualMac2,1", true},
      {"VMware, Inc. VMware7,1", true},
      {"Parallels Software International Inc.", true},
      {"Amazon EC2 t3.large", true},
      {"Google Google Compute Engine", true},
      {"OpenStack Foundation OpenStack Nova", true},
      {"DigitalOcean Droplet", true},
      {"Red Hat KVM", true},
      {"Xen HVM domU", true},
      {"Xen-4.2", true},
      {"VBOX__", true},
      {"BOCHS Bochs", true},
      {"BHYVE", true},
      {"Akvm", false},
      {"Intel Xenon board", false},
      {"Bochsd", false},
      {"kvm2", false},
      {"x\u00e9n", false},
      {"Microsoft Corporation Virtual Machine", true},
      {"MICROSOFT CORPORATION VIRTUAL MACHINE Hyper-V UEFI", true},
      {"Microsoft Corporation Surface Laptop 5", false},
      {"Microsoft Corporation Surface Virtual Machine", false},
      {"Dell Inc. OptiPlex 7090 Dell Inc. 0K240Y", false},
      {"", false},
  };
  // The failing text is printed with the result.
  for (const auto& [text, blocked] : cases) EXPECT_EQ(is_virtual_machine_text(text), blocked) << text;
}

TEST(BiosValueOutput, TokensAfterTheTypeJoinedBySingleBlanks) {
  // This imitates reg's heading lines, with CRLF endings.
  const std::string head = "\r\nHKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS\r\n";
  EXPECT_EQ(parse_bios_value_output(head + "    SystemManufacturer    REG_SZ    Microsoft    Corporation\r\n\r\n",
                                    "SystemManufacturer"),
            "Microsoft Corporation");
  EXPECT_EQ(parse_bios_value_output(head + "    BIOSVendor    REG_EXPAND_SZ    SeaBIOS\r\n", "BIOSVendor"), "SeaBIOS");
  // Exact case for the name and the type prefix; empty data is no value.
  EXPECT_EQ(parse_bios_value_output(head + "    biosvendor    REG_SZ    SeaBIOS\r\n", "BIOSVendor"), std::nullopt);
  EXPECT_EQ(parse_bios_value_output(head + "    BIOSVendor    reg_sz    SeaBIOS\r\n", "BIOSVendor"), std::nullopt);
  // With only blanks after the type, the line has two tokens, so no value is found.
  EXPECT_EQ(parse_bios_value_output(head + "    BIOSVendor    REG_SZ    \r\n", "BIOSVendor"), std::nullopt);
  // Empty output splits into one empty line, which never starts with the name.
  EXPECT_EQ(parse_bios_value_output("", "BIOSVendor"), std::nullopt);
}

// A machine whose BIOS values are given; every other query exits with 1, as reg does.
ScriptedRunner::Answer bios(std::map<std::string, std::string> values) {
  // Argument 3 is the value name, after "query", the key and "/v".
  return [values](const test_support::Run& r) -> Result<platform::win32::ProcessOutput> {
    auto it = values.find(r.args.at(3));
    if (it == values.end()) return exited(1);
    return exited(0, "\r\nHKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS\r\n    " + it->first +
                         "    REG_SZ    " + it->second + "\r\n\r\n");
  };
}

TEST(VmCheck, BlockedMachineIsReportedOnceAndRemembered) {
  pw::test::TempHome home;
  // Only three of the five names have values, so the BaseBoard queries exit with 1.
  ScriptedRunner runner(bios({{"SystemManufacturer", "QEMU"}, {"SystemProductName", "Standard PC (Q35 + ICH9, 2009)"},
                              {"BIOSVendor", "SeaBIOS"}}));
  // Tools found in "/opt/tools" make reg's path "/opt/tools/reg", as checked below.
  VmCheck check(runner, platform::win32::WindowsTools::in("/opt/tools"));
  EXPECT_EQ(check.get_security_block_reason(), "Penwright cannot be used inside a virtual machine.");
  // The second call comes from the cache and starts no query.
  EXPECT_EQ(check.get_security_block_reason(), "Penwright cannot be used inside a virtual machine.");
  auto runs = runner.runs();
  // Five runs across two calls: one per value name, all from the first call.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[4].args, (std::vector<std::string>{"query", "HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS", "/v", "BaseBoardProduct"}));
  EXPECT_EQ(runs[0].flags, 0u);
  EXPECT_EQ(runs[0].program, "/opt/tools/reg");
  // One event, carrying the three found values joined in query order.
  EXPECT_EQ(debug_log_events(home), std::vector<std::string>{
                                        R"(security.vm_blocked hardware_model="QEMU Standard PC (Q35 + ICH9, 2009) SeaBIOS")"});
}

TEST(VmCheck, HyperVNeedsManufacturerAndProductSideBySide) {
  // The two values join into "Microsoft Corporation Virtual Machine", which holds the Hyper-V
  // phrase.
  ScriptedRunner hyperv(bios({{"SystemManufacturer", "Microsoft Corporation"}, {"SystemProductName", "Virtual Machine"}}));
  EXPECT_TRUE(VmCheck(hyperv, platform::win32::WindowsTools::in("/t")).detect_virtual_machine().is_virtual_machine);
  ScriptedRunner surface(bios({{"SystemManufacturer", "Microsoft Corporation"}, {"SystemProductName", "Surface Pro"},
                               {"BaseBoardProduct", "Virtual Machine"}}));
  VirtualMachineDetection d = VmCheck(surface, platform::win32::WindowsTools::in("/t")).detect_virtual_machine();
  EXPECT_EQ(d.hardware_model, "Microsoft Corporation Surface Pro Virtual Machine");
  EXPECT_FALSE(d.is_virtual_machine);
}

TEST(VmCheck, NotBlockedWhenRegIsMissingOrAnswersNothing) {
  pw::test::TempHome home;
  pw::test::TempDir empty;
  platform::win32::PosixProcessRunner posix;
  // An empty tools directory has no reg, so every run fails and nothing is found.
  VmCheck missing(posix, platform::win32::WindowsTools::in(empty.path()));
  EXPECT_EQ(missing.get_security_block_reason(), std::nullopt);

  // Exit 0 with empty output parses to no value for any name.
  ScriptedRunner silent([](const test_support::Run&) { return exited(0); });
  VmCheck nothing(silent, platform::win32::WindowsTools::in("/t"));
  EXPECT_EQ(nothing.detect_virtual_machine().hardware_model, "");
  EXPECT_EQ(nothing.get_security_block_reason(), std::nullopt);
  // Nothing is logged when the machine is not blocked.
  EXPECT_TRUE(debug_log_events(home).empty());
}

// On Linux the check asks the stand-in reg like any other query: its registry has no BIOS key
// unless one is seeded, so an ordinary machine is never blocked.
TEST(VmCheck, StandInRegistryBlocksOnlyWhenSeeded) {
  pw::test::TempHome home;
  pw::test::ScopedEnv app_dir("PENWRIGHT_EDU_APP_DIR", home.app_dir().string());
  platform::win32::PosixProcessRunner posix;
  const auto tools = test_support::built_tools();
  EXPECT_EQ(VmCheck(posix, tools).get_security_block_reason(), std::nullopt);

  // Seeds SystemProductName as "KVM", which lowers to the whole token "kvm".
  auto seeded = posix.run(tools.reg, {"add", "HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS", "/v", "SystemProductName", "/t",
                                      "REG_SZ", "/d", "KVM", "/f"},
                          0, true);
  ASSERT_TRUE(seeded.ok());
  ASSERT_EQ(seeded->exit_code, 0);
  // A fresh VmCheck is needed, since each instance computes its reason only once.
  EXPECT_EQ(VmCheck(posix, tools).get_security_block_reason(), "Penwright cannot be used inside a virtual machine.");
}

}  // namespace
}  // namespace pw::lockdown
