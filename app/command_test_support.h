// A headless host set up as quillbox sets up its shell: the managed states and the program's commands.
#pragma once

#include <memory>

#include "app/core_commands.h"
#include "app/runtime.h"
#include "platform/shell/command_host.h"

namespace pw::app::test_support {

inline void manage_program_states(shell::CommandHost& host) {
  (void)host.manage(std::make_shared<StudentRuntime>());
  (void)host.manage(std::make_shared<BrowserRuntime>());
}

class ProgramHost : public shell::CommandHost {
 public:
  ProgramHost() {
    manage_program_states(*this);
    set_handler(command_dispatcher().handler());
  }
};

}  // namespace pw::app::test_support
