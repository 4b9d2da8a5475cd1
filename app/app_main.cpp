#include "app/app_main.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/command_registry.h"
#include "app/private_data.h"
#include "app/runtime.h"
#include "app/service_origin.h"
#include "app/single_instance.h"
#include "app/version.h"
#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/private_files.h"
#include "commands/task_runtime.h"
#include "lockdown/desktop_lockdown.h"
#include "platform/shell/shell.h"
#include "platform/windows/emulated_desktop.h"
#include "platform/windows/real_keys.h"
#include "platform/windows/resolve_app_paths.h"
#include "platform/windows/tools.h"
#include "service/teacher_client.h"
#include "ui/context_thread.h"
#include "ui/embedded_assets.h"
#include "ui/shell_config.h"
#include "workflow/session_commands.h"
#include "workflow/workspace.h"

namespace pw::app {

namespace {

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kFatalExitStatus;
}

// The automation test build talks to a stand-in service on a free loopback port.
std::optional<std::string_view> test_service_origin() {
#ifdef PW_TEST_SERVICE_ORIGIN_FROM_ENV
  if (const char* origin = std::getenv("PW_TEST_SERVICE_ORIGIN"); origin && *origin) return origin;
#endif
  return std::nullopt;
}

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) return true;
  }
  return false;
}

// Keys and focus changes of the real window, played on the emulated desktop: a key goes through the
// keyboard guard's hook, another program's window becomes the desktop's foreground window.
class RealWindowBridge : public shell::InputLockListener {
 public:
  bool on_key(const shell::LockedKey& key) override {
    return !desktop().feed_key(platform::win32::vk_of_keysym(key.keysym), key.release, key.synthetic);
  }
  void on_foreign_focus(const std::string& title, const std::string& window_class) override {
    platform::win32::HWND w = desktop().FindWindowW(window_class, title);
    if (w == 0 || window_class.empty() || title.empty()) w = desktop().create_window(window_class, title, "");
    (void)desktop().SetForegroundWindow(w);
  }
  // The window takes the focus back at once, before the watchdog could look: the desktop keeps the
  // other window in front until the lockdown's own focus request, after it saw the excursion.
  void on_own_focus() override {}

 private:
  static platform::win32::EmulatedDesktop& desktop() { return platform::win32::this_machine_desktop(); }
};

// How long a start that meets a program on its way out waits for it to end: the 15 s within which
// an ending program is gone after a signal, and a margin.
constexpr std::chrono::milliseconds kEndingHolderWait{20'000};

// What a start found of its data folder: held by this process now (lock), held by a running
// quillbox that was asked to come forward (this start then ends with status 0), or held by one that
// neither answers nor ends (refused: this start ends with the reason). Neither lock nor an outcome
// when the folder cannot be locked (read-only, an odd file system): that does not keep the program
// from starting.
struct FolderClaim {
  std::unique_ptr<InstanceLock> lock;
  bool handed_over = false;
  std::optional<std::string> refused;
};

FolderClaim refuse_start(const std::filesystem::path& folder, std::string_view event, const std::string& reason) {
  student_debug_log(event, "folder=" + debug_quoted(folder.string()) + " reason=" + debug_quoted(reason));
  return {nullptr, false, std::string(ui::kProductName) + " is already running for this data folder (" +
                              folder.string() + ") and " + reason + "; close it, or end it, and start again."};
}

FolderClaim handed_over_to(const std::filesystem::path& folder, long holder_pid) {
  student_debug_log("instance.already_running",
                    "folder=" + debug_quoted(folder.string()) + " holder_pid=" + std::to_string(holder_pid));
  return {nullptr, true, std::nullopt};
}

// The holder is ending: its save is being waited for. This start waits for the folder, then starts,
// unless another start took the folder first and came forward.
FolderClaim claim_after_holder_ends(const std::filesystem::path& folder, long holder_pid) {
  student_debug_log("instance.holder_ending", "folder=" + debug_quoted(folder.string()) + " holder_pid=" +
                                                  std::to_string(holder_pid) + " wait_ms=" +
                                                  std::to_string(kEndingHolderWait.count()));
  auto after = take_after_holder_ends(folder, kEndingHolderWait);
  if (!after) {
    student_debug_log("instance.lock_failed", "reason=" + debug_quoted(after.error()));
    return {};
  }
  if (after->lock) return {std::move(after->lock), false, std::nullopt};
  if (after->came_forward) return handed_over_to(folder, *after->came_forward);
  return refuse_start(folder, "instance.holder_still_ending",
                      "did not end within " + std::to_string(kEndingHolderWait.count() / 1000) + " s");
}

FolderClaim claim_data_folder(const AppPaths& paths) {
  if (!paths.app_data) return {};
  const std::filesystem::path& folder = *paths.app_data;
  std::string unanswered;
  // The lock is tried again after an unanswered question: a holder that ended meanwhile has freed
  // the folder. A holder still there is not asked twice, so the start ends within one bound.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto lock = InstanceLock::take(folder);
    if (!lock) {
      student_debug_log("instance.lock_failed", "reason=" + debug_quoted(lock.error()));
      return {};
    }
    if (*lock) return {std::move(*lock), false, std::nullopt};
    if (attempt > 0) break;
    auto holder = ask_holder_to_come_forward_or_report_ending(folder);
    if (holder && holder->ending) return claim_after_holder_ends(folder, holder->pid);
    if (holder) return handed_over_to(folder, holder->pid);
    unanswered = holder.error();
  }
  return refuse_start(folder, "instance.holder_unanswered", "does not answer: " + unanswered);
}

// The holder's answer to a later start. Before the shell is built the window shows itself soon
// anyway; from the shell's exit on, the later start must wait for this program to end.
HolderAnswer answer_later_start(std::atomic<shell::AppHandle*>& built) {
  shell::AppHandle* app = built.load();
  if (!app) return HolderAnswer::ComeForward;
  if (app->is_ending()) return HolderAnswer::Ending;
  app->post_to_ui([app] {
    if (auto main = app->window(ui::kMainWindow)) {
      (void)main->show();
      (void)main->focus();
    }
  });
  return HolderAnswer::ComeForward;
}

// The lockdown's tools in the helper folder beside this program, found once. Without them each run
// of a tool fails and says so, and the program still starts.
platform::win32::WindowsTools find_lockdown_tools() {
  Result<platform::win32::WindowsTools> tools = platform::win32::WindowsTools::installed();
  if (!tools) {
    student_debug_log("lockdown_tool.folder_unknown", "reason=" + debug_quoted(tools.error()));
    return {};
  }
  student_debug_log("lockdown_tool.folder", "path=" + debug_quoted(tools->reg.parent_path().string()));
  return *tools;
}

}  // namespace

void bind_lockdown_to_program(lockdown::DesktopLockdown& machine_lock, service::ServiceTarget target) {
  // The real window has no Win32 handle; a window of the emulated desktop stands for it there.
  const platform::win32::HWND main = platform::win32::this_machine_desktop().create_window(
      "PenwrightEduWindow", std::string(ui::kProductName), "quillbox.exe");
  machine_lock.set_main_window_standin(main);
  machine_lock.close_active_assignment =
      [target = std::move(target)]() -> std::optional<lockdown::DesktopLockdown::ExitClose> {
    auto active = workflow::take_active_assignment();
    if (!active) return std::nullopt;
    return lockdown::DesktopLockdown::ExitClose{
        active->assignment_id,
        service::log_assignment_close(target, active->assignment_id, active->join_code, active->student_name)};
  };
}

int app_main(int argc, char** argv) {
  // Whatever this process and the engine's helper processes make is the user's alone.
  keep_new_files_private();
  // Before the first thread: the environment is only safe to change while nothing else reads it.
  shell::prepare_toolkit_environment();
  // The teacher service is resolved here once; the commands, the lockdown's exit close and the
  // page's settings get it from here.
  const Result<service::ServiceTarget> target = resolve_service_target(test_service_origin());
  if (!target) return fatal(target.error());
  // The folders are resolved here once; everything below gets them from the workspace. The event
  // loop never returns, so these locals live as long as the process.
  const AppPaths paths = platform::resolve_app_paths();
  if (paths.app_data) configure_debug_log(*paths.app_data / kLogsFolder);
  (void)ensure_app_dirs(paths.app_data);
  FolderClaim claim = claim_data_folder(paths);
  if (claim.handed_over) return 0;
  if (claim.refused) {
    std::fprintf(stderr, "%s\n", claim.refused->c_str());
    std::fflush(stderr);
    return kStartRefusedExitStatus;
  }
  const std::unique_ptr<InstanceLock> instance = std::move(claim.lock);
  // Still before the first thread: the probe of how the engine will paint sets up the environment,
  // then runs beside the rest of the start-up until the shell starts the engine.
  shell::start_painting_probe();
  // Later starts are answered from now on, so one that comes while this one is still starting waits
  // for no build.
  static std::atomic<shell::AppHandle*> built{nullptr};
  if (instance) instance->serve([] { return answer_later_start(built); });
  // Every thread of the runtime starts here; one that cannot start ends the program now.
  (void)commands::task_runtime();
  workflow::Workspace workspace(paths);
  const std::shared_ptr<lockdown::DesktopLockdown> desktop_lock = lockdown::make_desktop_lockdown(find_lockdown_tools());
  bind_lockdown_to_program(*desktop_lock, *target);
  const std::shared_ptr<lockdown::Lockdown> lockdown = desktop_lock;
  lockdown->flags.keyboard_hook_active = false;
  lockdown->start_keyboard_guard();
  // The page's first native call (load_bootstrap, on the UI thread) needs the virtual-machine check,
  // which runs helper programs: it is computed now, while the window and the engine start.
  (void)commands::task_runtime().spawn_blocking([lockdown] { (void)lockdown->security_block_reason(); });
  const commands::Dispatcher dispatcher = command_dispatcher(workspace, lockdown, *target);

  shell::Builder builder;
  builder.enable_dialogs();
  builder.manage(std::make_shared<StudentRuntime>());
  builder.manage(std::make_shared<BrowserRuntime>());
  builder.manage(lockdown);
  builder.on_window_event(on_window_event);
  // The real window's keys and focus changes go to the emulated desktop, where the keyboard guard
  // and the watchdog see them.
  builder.setup([bridge = std::make_shared<RealWindowBridge>()](shell::AppHandle& app) {
    return setup_app(app, bridge);
  });
  builder.invoke_handler(dispatcher.handler());
  builder.allow_automation(has_flag(argc, argv, kAutomationFlag));

  // The page's realtime streams go to the same service as the native calls.
  auto ctx = ui::build_context_on_thread(ui::embedded_assets(), target->origin);
  if (!ctx) return fatal(ctx.error());
  // What earlier versions or other programs left open to other accounts is closed once, before
  // the engine opens its storage.
  tighten_private_places_and_log(program_data_places(paths, shell::engine_storage_folders(*ctx)));

  auto app = builder.build(std::move(*ctx));
  if (!app) return fatal("error while building " + std::string(ui::kProductName) + ": " + app.error());

  built = app->get();
  student_debug_log("run_event.built", effective_release_id());
  (*app)->run([](shell::AppHandle& handle, shell::RunEvent& event) {
    on_run_event(handle, event);
    // From the exit request on, new command tasks are rejected instead of started.
    if (event.kind == shell::RunEvent::Kind::ExitRequested) commands::task_runtime().shutdown();
  });
  return 0;  // not reached: the event loop ends the process
}

}  // namespace pw::app
