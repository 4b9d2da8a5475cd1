/*
 * Runs the reg and taskkill programs built into the helper folder as real processes. Their shared
 * state sits in the test's temporary application folder. The tests check reg's and taskkill's
 * answers, exit codes and tool log, and that overlapping runs lose no write.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/fs.h"
#include "base/test_support.h"
#include "platform/windows/tools.h"
#include "platform/windows/win32.h"

namespace pw::platform::win32 {
namespace {

// The stand-in tools of this build on a registry in the test's own application folder.
class StandInTools : public ::testing::Test {
 protected:
  ProcessOutput run(const std::filesystem::path& tool, const std::vector<std::string>& args) {
    auto r = runner.run(tool, args, 0, true);
    EXPECT_TRUE(r.ok()) << r.error();
    return r ? *r : ProcessOutput{-1, "", ""};
  }
  ProcessOutput reg(const std::vector<std::string>& args) { return run(tools.reg, args); }

  pw::test::TempDir home;
  // Members build in declaration order. home exists before app_dir reads its path, and the
  // variable is set before any tool runs.
  pw::test::ScopedEnv app_dir{"PENWRIGHT_EDU_APP_DIR", (home.path() / "app").string()};
  PosixProcessRunner runner;
  // The tools come from the build's helper folder, never from PATH.
  WindowsTools tools = WindowsTools::in(pw::test::built_file(PW_BUILT_HELPER_FOLDER));
};

TEST_F(StandInTools, RegAnswersInWindowsShape) {
  ProcessOutput missing = reg({"query", "HKCU\\Software\\Test", "/v", "Level"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.stderr_text, "ERROR: The system was unable to find the specified registry key or value.\r\n");

  ProcessOutput added = reg({"add", "HKCU\\Software\\Test", "/v", "Level", "/t", "REG_DWORD", "/d", "31", "/f"});
  EXPECT_EQ(added.exit_code, 0);
  EXPECT_EQ(added.stdout_text, "The operation completed successfully.\r\n");

  // Keys and names compare without regard to case, and the hive may be written out.
  ProcessOutput q = reg({"query", "HKEY_CURRENT_USER\\SOFTWARE\\test", "/v", "LEVEL"});
  EXPECT_EQ(q.exit_code, 0);
  // The stored 31 reads back as 0x1f. The header uses the key as the query spelled it, with the
  // hive written out.
  EXPECT_EQ(q.stdout_text, "\r\nHKEY_CURRENT_USER\\SOFTWARE\\test\r\n    Level    REG_DWORD    0x1f\r\n\r\n");

  // "x" is no number, so the add fails and leaves the value as it was.
  EXPECT_EQ(reg({"add", "HKCU\\Software\\Test", "/v", "Level", "/t", "REG_DWORD", "/d", "x", "/f"}).exit_code, 1);
  EXPECT_EQ(reg({"delete", "hkcu\\software\\TEST", "/v", "level", "/f"}).exit_code, 0);
  // The first delete matched despite different case, so the same value is gone the second time.
  EXPECT_EQ(reg({"delete", "HKCU\\Software\\Test", "/v", "Level", "/f"}).exit_code, 1);
  EXPECT_EQ(reg({"frobnicate"}).exit_code, 1);

  auto log = read_file(home.path() / "app" / "windows-standin" / "tool-log.txt");
  ASSERT_TRUE(log.ok());
  // Only the first two lines are compared: every run, even a rejected one, adds a line.
  EXPECT_TRUE(log->starts_with("reg query HKCU\\Software\\Test /v Level\nreg add HKCU\\Software\\Test /v Level /t REG_DWORD /d 31 /f\n"))
      << *log;
}

TEST_F(StandInTools, TaskkillEndsOnlyRunningImages) {
  auto state = home.path() / "app" / "windows-standin";
  ASSERT_TRUE(create_dirs(state).ok());
  ASSERT_TRUE(write_file_atomic(state / "processes.txt", "GameBar.exe\n").ok());
  // The image name matches regardless of case.
  ProcessOutput killed = run(tools.taskkill, {"/IM", "gamebar.exe", "/F"});
  EXPECT_EQ(killed.exit_code, 0);
  EXPECT_TRUE(killed.stdout_text.starts_with("SUCCESS: The process \"gamebar.exe\"")) << killed.stdout_text;
  ProcessOutput again = run(tools.taskkill, {"/IM", "GameBar.exe", "/F"});
  // A second kill finds nothing left and answers with 128.
  EXPECT_EQ(again.exit_code, 128);
  EXPECT_EQ(again.stderr_text, "ERROR: The process \"GameBar.exe\" not found.\r\n");
}

// Eight threads add distinct values at once through their own runners. Every value can still be
// queried afterwards only if each read-modify-write of the registry file ran under the lock.
TEST_F(StandInTools, OverlappingRunsLoseNoWrite) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([this, i] {
      PosixProcessRunner own;
      auto r = own.run(tools.reg, {"add", "HKCU\\Software\\Test", "/v", "V" + std::to_string(i), "/t", "REG_DWORD", "/d",
                                   std::to_string(i), "/f"},
                       0, true);
      EXPECT_TRUE(r.ok() && r->exit_code == 0);
    });
  }
  for (auto& t : writers) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(reg({"query", "HKCU\\Software\\Test", "/v", "V" + std::to_string(i)}).exit_code, 0) << i;
  }
}

}  // namespace
}  // namespace pw::platform::win32
