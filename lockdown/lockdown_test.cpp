/*
 * Checks how the program finds its lockdown: lockdown_of returns an inert one when the shell
 * manages none, and the managed object otherwise. A second test builds the desktop lockdown on an
 * emulated desktop. It checks that the guard hooks the desktop, that the Windows key is swallowed
 * in lockdown, and that a virtual-machine manufacturer in the registry yields a block reason.
 */
#include "lockdown/lockdown.h"

#include <gtest/gtest.h>

#include "lockdown/desktop_lockdown.h"
#include "lockdown/test_support.h"
#include "platform/shell/command_host.h"
#include "platform/windows/emulated_desktop.h"

namespace pw::lockdown {
namespace {

using namespace platform::win32;

TEST(LockdownObject, TheProgramFindsItInTheShellState) {
  shell::CommandHost without;
  Lockdown& inert = lockdown_of(without);
  EXPECT_EQ(inert.security_block_reason(), std::nullopt);
  EXPECT_EQ(inert.input_monitoring_status(), "Software input blocking unavailable");

  shell::CommandHost with;
  auto managed = make_inert_lockdown();
  ASSERT_TRUE(with.manage(managed).ok());
  EXPECT_EQ(&lockdown_of(with), managed.get());
}

// The desktop lockdown on an emulated desktop: its guard hooks the desktop, and its block reason
// comes from the stand-in registry through the stand-in reg.
TEST(LockdownObject, DesktopLockdownGuardsAndChecksTheMachine) {
  pw::test::TempHome home;
  pw::test::ScopedEnv app_dir("PENWRIGHT_EDU_APP_DIR", home.app_dir().string());
  PosixProcessRunner processes;
  // Writes the BIOS SystemManufacturer value with the built registry tool, so that
  // security_block_reason has a virtual-machine manufacturer to find.
  auto seeded = processes.run(test_support::built_tools().reg,
                              {"add", "HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS", "/v", "SystemManufacturer", "/t",
                               "REG_SZ", "/d", "innotek GmbH VirtualBox", "/f"},
                              0, true);
  ASSERT_TRUE(seeded.ok() && seeded->exit_code == 0);

  VirtualClock clock;
  EmulatedDesktop desktop{clock};
  // A long hook time-out keeps a slow machine from making the desktop bypass the guard's hook.
  desktop.set_hook_timeout(std::chrono::seconds(30));
  HWND editor = desktop.create_window("PenwrightWindow", "Penwright", "quillbox.exe");
  DesktopLockdown machine_lock(desktop.desktop(processes), test_support::built_tools());
  machine_lock.start_keyboard_guard();
  ASSERT_TRUE(test_support::eventually([&] { return machine_lock.flags.keyboard_hook_active.load(); }));
  EXPECT_EQ(machine_lock.input_monitoring_status(), "Software input blocking active; Windows self-test not observed");

  machine_lock.flags.lockdown_active = true;
  desktop.press_physical(VK_LWIN);
  // The Windows key is swallowed, so the editor receives nothing.
  EXPECT_TRUE(desktop.delivered_to(editor).empty());
  // One swallowed key in lockdown raises one recapture request.
  EXPECT_EQ(machine_lock.flags.recapture_requests.load(), 1u);
  machine_lock.flags.lockdown_active = false;

  EXPECT_EQ(machine_lock.security_block_reason(), "Penwright cannot be used inside a virtual machine.");
}

}  // namespace
}  // namespace pw::lockdown
