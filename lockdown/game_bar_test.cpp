/*
 * Tests GameBar through a RegistryTool that runs the built reg and taskkill tools. Those tools
 * keep their registry values, process list and command log as files under the test's application
 * folder. Each test seeds state with reg(), calls disable_game_bar and restore_game_bar, then
 * compares the registry file, the process list, the logged tool commands and the debug-log events.
 * The fixture members are declared in dependency order: home comes before the environment override
 * that names its folder, and registry_tool comes before the game_bar built from it.
 */
#include "lockdown/game_bar.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "lockdown/test_support.h"
#include "platform/windows/tools/standin_state.h"

namespace pw::lockdown {
namespace {

using platform::win32::PosixProcessRunner;
using platform::win32::WindowsTools;
using test_support::debug_log_events;

// The Game Bar against the stand-in "reg" and "taskkill" of this build, on a registry file in
// the test's own application folder.
class GameBarTest : public ::testing::Test {
 protected:
  // The tools keep their registry file and command log in this folder, and the helpers below read
  // it directly, so checks never go through the tool under test.
  std::filesystem::path state() const { return home.app_dir() / "windows-standin"; }

  void reg(const std::vector<std::string>& args) {
    auto run = runner.run(test_support::built_tools().reg, args, 0, true);
    // Both the launch and the exit code must succeed; a failed ASSERT in a void helper only
    // returns from the helper, so the calling test keeps running.
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
  }

  // "name=type:data" for every value in the registry file, in file order.
  std::vector<std::string> registry() const {
    std::vector<std::string> out;
    auto values = platform::standin::read_registry(state());
    EXPECT_TRUE(values.ok());
    // On a read failure the EXPECT above has already recorded it, and an empty list is answered,
    // so the comparison that follows fails instead of dereferencing an error.
    if (!values) return out;
    // Data is in the file's own form: a DWORD written as 31 reads back as "REG_DWORD:0x1f".
    for (const auto& v : *values) out.push_back(v.name + "=" + v.type + ":" + v.data);
    return out;
  }

  std::vector<std::string> tool_log() const {
    auto text = read_file_if_exists(state() / "tool-log.txt");
    std::vector<std::string> out;
    // A failed read or a missing file both give an empty log, which is how a removed log reads as
    // "no tool ran".
    if (!text || !*text) return out;
    std::istringstream in(**text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Removing the file resets the log; tool_log() reads a missing file as empty.
  void clear_tool_log() { std::filesystem::remove(state() / "tool-log.txt"); }

  pw::test::TempHome home;
  // Points the application folder at the temporary home for the fixture's lifetime; it uses home,
  // so it must be declared after it.
  pw::test::ScopedEnv app_dir{"PENWRIGHT_EDU_APP_DIR", home.app_dir().string()};
  PosixProcessRunner runner;
  RegistryTool registry_tool{runner, test_support::built_tools()};
  GameBar game_bar{registry_tool};
};

TEST_F(GameBarTest, DisableAndRestoreRoundTrip) {
  // Before: one DWORD, one absent value, one value of another type, one DWORD written with a
  // differently cased key.
  reg({"add", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR", "/v", "AppCaptureEnabled", "/t", "REG_DWORD", "/d", "1", "/f"});
  // A REG_SZ value is not a DWORD, so disable leaves it alone and logs disable_skipped for it.
  reg({"add", "HKCU\\Software\\Microsoft\\GameBar", "/v", "VKMToggleGameBar", "/t", "REG_SZ", "/d", "on", "/f"});
  // Same key with a different hive spelling and case, and a lowercase value name: disable still
  // rewrites it to 0 and restore puts back 31, and the file keeps the lowercase name.
  reg({"add", "HKEY_CURRENT_USER\\software\\microsoft\\gamebar", "/v", "usenexusforgamebarenabled", "/t", "REG_DWORD", "/d", "31", "/f"});
  // notepad.exe must survive, showing taskkill only ends Game Bar images.
  ASSERT_TRUE(platform::standin::write_processes(state(), {"GameBar.exe", "notepad.exe"}).ok());
  // Drops the setup's own reg commands so the log shows only what GameBar ran.
  clear_tool_log();

  game_bar.disable_game_bar();
  // GameDVR_Enabled did not exist, so disable adds it as a new value at the end of the file.
  EXPECT_EQ(registry(), (std::vector<std::string>{"AppCaptureEnabled=REG_DWORD:0x0", "VKMToggleGameBar=REG_SZ:on",
                                                  "usenexusforgamebarenabled=REG_DWORD:0x0", "GameDVR_Enabled=REG_DWORD:0x0"}));
  EXPECT_EQ(platform::standin::read_processes(state()).value(), std::vector<std::string>{"notepad.exe"});
  const std::string dvr = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
  const std::string config = "HKCU\\System\\GameConfigStore";
  const std::string bar = "HKCU\\Software\\Microsoft\\GameBar";
  // All four values are queried before any write, then the three DWORDs are set to 0, then the
  // four images are killed; VKMToggleGameBar gets only a query.
  EXPECT_EQ(tool_log(), (std::vector<std::string>{
                            "reg query " + dvr + " /v AppCaptureEnabled",
                            "reg query " + config + " /v GameDVR_Enabled",
                            "reg query " + bar + " /v VKMToggleGameBar",
                            "reg query " + bar + " /v UseNexusForGameBarEnabled",
                            "reg add " + dvr + " /v AppCaptureEnabled /t REG_DWORD /d 0 /f",
                            "reg add " + config + " /v GameDVR_Enabled /t REG_DWORD /d 0 /f",
                            "reg add " + bar + " /v UseNexusForGameBarEnabled /t REG_DWORD /d 0 /f",
                            "taskkill /IM GameBar.exe /F",
                            "taskkill /IM GameBarFTServer.exe /F",
                            "taskkill /IM GameBarPresenceWriter.exe /F",
                            "taskkill /IM XboxGameBarWidgets.exe /F",
                        }));

  // Held snapshot: a second disable starts nothing.
  clear_tool_log();
  game_bar.disable_game_bar();
  EXPECT_TRUE(tool_log().empty());

  game_bar.restore_game_bar();
  EXPECT_EQ(registry(), (std::vector<std::string>{"AppCaptureEnabled=REG_DWORD:0x1", "VKMToggleGameBar=REG_SZ:on",
                                                  "usenexusforgamebarenabled=REG_DWORD:0x1f"}));
  // The saved numbers 1 and 31 go back, and GameDVR_Enabled is deleted because it was absent
  // before disable; the untouched REG_SZ value is not written.
  EXPECT_EQ(tool_log(), (std::vector<std::string>{
                            "reg add " + dvr + " /v AppCaptureEnabled /t REG_DWORD /d 1 /f",
                            "reg delete " + config + " /v GameDVR_Enabled /f",
                            "reg add " + bar + " /v UseNexusForGameBarEnabled /t REG_DWORD /d 31 /f",
                        }));
  clear_tool_log();
  // The snapshot is used up by the first restore, so a second one runs no tool.
  game_bar.restore_game_bar();
  EXPECT_TRUE(tool_log().empty());
  // Events without fields end in a trailing space.
  EXPECT_EQ(debug_log_events(home),
            (std::vector<std::string>{"lockdown_game_bar.disable_skipped key=" + bar + " name=VKMToggleGameBar",
                                      "lockdown_game_bar.disabled ", "lockdown_game_bar.restored "}));
}

TEST_F(GameBarTest, ValueGoneBeforeRestoreIsLoggedAndTheRestGoesOn) {
  game_bar.disable_game_bar();
  // Removing the value behind GameBar's back makes restore's reg delete exit with 1.
  reg({"delete", "HKCU\\System\\GameConfigStore", "/v", "GameDVR_Enabled", "/f"});
  game_bar.restore_game_bar();
  auto lines = debug_log_events(home);
  // lines[1] and lines[2] are the tool's output and the restore failure; the restore still
  // finishes.
  ASSERT_EQ(lines.size(), 4u);
  // The tool's own words are in the debug log, not on the program's terminal.
  // Quoted: the tool's words are free text and cannot add a field or a line of their own.
  EXPECT_TRUE(lines[1].starts_with("lockdown_tool.output tool=reg exit_code=1 output=\"ERROR: ") && lines[1].ends_with("\""))
      << lines[1];
  EXPECT_EQ(lines[2],
            "lockdown_game_bar.restore_failed key=HKCU\\System\\GameConfigStore name=GameDVR_Enabled "
            "error=reg delete exited with exit code: 1");
  // The values disable created are deleted again, and the one removed above is already gone, so
  // the file is empty.
  EXPECT_TRUE(registry().empty());
}

TEST_F(GameBarTest, ToolsThatCannotRunLeaveEveryValueAlone) {
  pw::test::TempDir empty;
  // An empty tools folder makes every tool launch fail with "No such file or directory".
  RegistryTool missing{runner, WindowsTools::in(empty.path())};
  GameBar without_tools{missing};
  without_tools.disable_game_bar();
  without_tools.restore_game_bar();
  auto lines = debug_log_events(home);
  // Four snapshot failures, four disable_skipped, four taskkill failures, then disabled and
  // restored: fourteen events.
  ASSERT_EQ(lines.size(), 4u + 4u + 4u + 2u);
  EXPECT_TRUE(lines[0].starts_with("lockdown_game_bar.snapshot_failed key=HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR "
                                   "name=AppCaptureEnabled error=No such file or directory"))
      << lines[0];
  EXPECT_TRUE(lines[4].starts_with("lockdown_game_bar.disable_skipped")) << lines[4];
  EXPECT_TRUE(lines[8].starts_with("lockdown_game_bar.taskkill_failed reason=game_bar_disabled image=GameBar.exe error="))
      << lines[8];
  EXPECT_EQ(lines[12], "lockdown_game_bar.disabled ");
  // Nothing was read, so nothing is deleted or written back.
  EXPECT_EQ(lines[13], "lockdown_game_bar.restored ");
}

}  // namespace
}  // namespace pw::lockdown
