// A headless host set up as quillbox sets up its shell: the managed states and the program's commands.
#pragma once

#include <memory>

#include "app/command_registry.h"
#include "app/runtime.h"
#include "app/service_origin.h"
#include "base/test_support.h"
#include "platform/shell/command_host.h"

namespace pw::app::test_support {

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
