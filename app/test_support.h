// Helpers shared by this folder's tests: private temporary folders, scoped environment values, a
// fixture that gives each test its own application folder, and a headless host set up as quillbox
// sets up its shell: the managed states and the program's commands.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "app/runtime.h"
#include "app/service_origin.h"
#include "base/test_support.h"
#include "platform/shell/command_host.h"
#include "workflow/workspace.h"

namespace pw::app::test_support {

using pw::test::eventually;
using pw::test::ScopedEnv;
using pw::test::TempDir;

// Every folder of the program, and the debug log, inside a private folder for the test, so
// nothing reads or writes the real user's files.
class AppDirTest : public ::testing::Test {
 protected:
  std::filesystem::path app_dir() const { return home_.app_dir(); }
  workflow::Workspace& workspace() { return workspace_; }

  // The debug log's lines without their time stamps: "<event> <details>".
  std::vector<std::string> debug_log_events() const { return pw::test::debug_log_events(home_); }

 private:
  pw::test::TempHome home_;
  workflow::Workspace workspace_{home_.paths()};
};

// The managed states quillbox's shell holds, in a host of the test's.
inline void manage_program_states(shell::CommandHost& host) {
  (void)host.manage(std::make_shared<StudentRuntime>());
  (void)host.manage(std::make_shared<BrowserRuntime>());
}

// The program's commands, working on the given workspace (which must outlive the host).
class ProgramHost : public shell::CommandHost {
 public:
  explicit ProgramHost(workflow::Workspace& workspace)
      : dispatcher_(command_dispatcher(workspace, lockdown::make_inert_lockdown(), built_service_target())) {
    manage_program_states(*this);
    set_handler(dispatcher_.handler());
  }
  ProgramHost(const ProgramHost&) = delete;
  ProgramHost& operator=(const ProgramHost&) = delete;

 private:
  commands::Dispatcher dispatcher_;
};

// For tests without a fixture of their own: a private folder and the program's commands on it.
struct ProgramInTempHome {
  pw::test::TempHome home;
  workflow::Workspace workspace{home.paths()};
  ProgramHost host{workspace};
};

}  // namespace pw::app::test_support
