// The spine of quillbox: start-up, the shell's callbacks, and what happens at the exit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/app_handle.h"
#include "service/teacher_client.h"

namespace pw::lockdown {
class DesktopLockdown;
}

namespace pw::app {

inline constexpr int kFatalExitStatus = 101;
// A start that found its data folder held by a program that neither answers nor ends.
inline constexpr int kStartRefusedExitStatus = 1;
// Starts the program under WebDriver in test builds that allow it.
inline constexpr std::string_view kAutomationFlag = "--automation";

// Prepares the process, builds the shell and runs its event loop. Answers only after a fatal
// start-up failure, with kFatalExitStatus; otherwise the event loop ends the process.
int app_main(int argc, char** argv);

// Ties the desktop lockdown to this program: the stand-in for window "main" on the emulated
// desktop and the close of the active assignment at exit, told to the service at target.
void bind_lockdown_to_program(lockdown::DesktopLockdown& machine_lock, service::ServiceTarget target);

// Window "main" gets its title and the window bridge (where it reports the keys and focus changes
// it catches while it holds the student; none: it reports them to nobody), then shows.
Status setup_app(shell::AppHandle& app, std::shared_ptr<shell::InputLockListener> window_bridge = nullptr);
void on_window_event(shell::Window& window, shell::WindowEvent& event);
void on_run_event(shell::AppHandle& app, shell::RunEvent& event);

// Shows and focuses window "main", then asks the lockdown to reinforce itself. Off the UI thread.
void show_and_focus_thread(std::shared_ptr<shell::Window> main);

// "code=None" or "code=Some(<status>)".
std::string exit_code_detail(std::optional<int> code);

}  // namespace pw::app
