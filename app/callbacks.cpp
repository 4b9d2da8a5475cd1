// The shell's callbacks: setup, window events and run events.
#include <memory>

#include "app/app_main.h"
#include "base/debug_log.h"
#include "browser/commands.h"
#include "commands/task_runtime.h"
#include "lockdown/lockdown.h"
#include "ui/shell_config.h"

namespace pw::app {

namespace {

using WindowKind = shell::WindowEvent::Kind;

const char* window_event_name(WindowKind kind) {
  switch (kind) {
    case WindowKind::CloseRequested: return "close_requested";
    case WindowKind::Destroyed: return "destroyed";
    case WindowKind::Focused: return "focused";
  }
  return "";
}

// "label=<label>", and " focused=<bool>" for a focus change.
std::string window_event_detail(const std::string& label, const shell::WindowEvent& event) {
  std::string out = "label=" + label;
  if (event.kind == WindowKind::Focused) out += event.focused ? " focused=true" : " focused=false";
  if (event.kind == WindowKind::CloseRequested && event.page_lost) out += " page_lost=true";
  return out;
}

// Work that waits or runs for the life of the process goes to the runtime's blocking pool.
template <class F>
void start_blocking(F&& body) {
  commands::task_runtime().spawn_blocking(std::forward<F>(body));
}

}  // namespace

std::string exit_code_detail(std::optional<int> code) {
  return code ? "code=Some(" + std::to_string(*code) + ")" : std::string("code=None");
}

void show_and_focus_thread(std::shared_ptr<shell::Window> main) {
  (void)main->show();
  (void)main->focus();
  lockdown::lockdown_of(main->app()).request_lockdown_reinforce(main->app());
}

Status setup_app(shell::AppHandle& app, std::shared_ptr<shell::InputLockListener> window_bridge) {
  lockdown::Lockdown& machine_lock = lockdown::lockdown_of(app);
  (void)machine_lock.apply_assignment_environment(app, nullptr);
  uint64_t recapture = machine_lock.flags.recapture_requests.load(std::memory_order_relaxed);
  start_blocking([&app, &machine_lock, recapture] { machine_lock.lockdown_watchdog(&app, recapture); });

  std::shared_ptr<shell::Window> main = app.window(ui::kMainWindow);
  if (!main) return ok();
  if (window_bridge) main->set_input_lock_listener(std::move(window_bridge));
  (void)main->set_title(std::string(ui::kProductName));
  machine_lock.window_capture_affinity(*main);
  (void)main->hide();
  start_blocking([main] { show_and_focus_thread(main); });
  return ok();
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  student_debug_log(std::string("window_event.") + window_event_name(event.kind),
                    window_event_detail(window.label(), event));
  lockdown::Lockdown& machine_lock = lockdown::lockdown_of(window.app());
  switch (event.kind) {
    case WindowKind::CloseRequested:
      // A window whose page is gone for good shows only a message asking to close it: a lockdown
      // that kept it open would keep the student in front of nothing. The exit leaves the lockdown
      // as every exit does.
      if (machine_lock.flags.lockdown_active && !event.page_lost) {
        event.prevent_close();
        machine_lock.request_lockdown_reinforce(window.app());
      }
      break;
    case WindowKind::Focused:
      if (!event.focused) machine_lock.request_lockdown_reinforce(window.app());
      break;
    case WindowKind::Destroyed:
      break;
  }
}

void on_run_event(shell::AppHandle& app, shell::RunEvent& event) {
  using Kind = shell::RunEvent::Kind;
  lockdown::Lockdown& machine_lock = lockdown::lockdown_of(app);
  switch (event.kind) {
    case Kind::ExitRequested:
      student_debug_log("run_event.exit_requested", exit_code_detail(event.exit_code));
      machine_lock.close_session_on_exit();
      (void)machine_lock.apply_assignment_environment(app, nullptr);
      break;
    case Kind::Exit:
      student_debug_log("run_event.exit", "");
      machine_lock.restore_machine();
      break;
    case Kind::Ready:
      student_debug_log("run_event.ready", "");
      break;
    case Kind::Window:
      student_debug_log(std::string("run_event.window.") + window_event_name(event.window_event.kind),
                        window_event_detail(event.window_label, event.window_event));
      break;
    case Kind::PageEnded:
      // The page that comes back knows nothing of the study browser's view: it opens with its
      // resources panel closed and creates the view anew when the student opens them. The lockdown
      // is left as it is.
      (void)browser::close_browser_view(app);
      break;
  }
}

}  // namespace pw::app
