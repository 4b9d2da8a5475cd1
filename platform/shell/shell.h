// The desktop web-view shell: GTK 3 windows hosting WebKitGTK views that show the embedded web
// application. This header is free of GTK; only the shell's sources include it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/result.h"
#include "platform/shell/app_handle.h"
#include "platform/shell/config.h"
#include "platform/shell/events.h"
#include "platform/shell/ipc.h"

namespace pw::shell {

using SetupHandler = std::function<Status(AppHandle&)>;

class App : public AppHandle {
 public:
  // Runs the event loop: the setup callback, the ready run event, then events until the exit.
  // Never returns: after the exit run event the process ends with the requested status (0 by default).
  [[noreturn]] virtual void run(RunEventHandler on_run_event) = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    note(states().manage(std::move(value)));
    return *this;
  }
  // The native dialog facility: the save-file dialog and the page's dialog built-ins.
  Builder& enable_dialogs();
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(SetupHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  // Lets a WebDriver session drive window "main". Takes effect only in builds that allow automation.
  Builder& allow_automation(bool allow);

  // Opens the display and creates the windows the context declares. Fails with a readable reason,
  // for instance when there is no display to open.
  Result<std::unique_ptr<App>> build(Context ctx);

 private:
  StateRegistry& states();
  void note(Status st);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The web engine's storage of the application: a folder named by the context's identifier below the
// user's data folder and one below the cache folder. The engine keeps its local storage (the page's
// drafts), IndexedDB, cookies and cache in "webview" inside them. The shell makes them (private)
// before the engine starts, so another account never reaches what the engine writes there.
std::vector<std::filesystem::path> engine_storage_folders(const Context& ctx);

// Whether this build accepts WebDriver automation at all.
bool automation_compiled_in();

// What the GUI toolkit takes from the environment, set once at the start of the program, before any
// other thread runs. Without a session bus there is no settings service for GTK to save its
// settings to (the save dialog keeps a dozen, each failure a warning on the terminal that started
// the program): its settings then last for this run only. A backend the user chose stays.
void prepare_toolkit_environment();

// How the web engine paints (see rendering.h): on the CPU where OpenGL is a software rasterizer or
// cannot be had, unless the user set it, and then with one painting thread unless the user set a
// count. The probe of OpenGL starts here, in a child process, before any other thread runs (it gives
// the engine's variables their place in the environment); the shell's builder takes its answer and
// sets the variables before the engine's first process, and writes one debug-log line with what it
// found and set. A program that never starts the probe paints as the engine does.
void start_painting_probe();
void finish_painting_probe();

}  // namespace pw::shell
