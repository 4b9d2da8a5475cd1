// The shell's built-in commands beyond events: application facts, window and web-view queries,
// monitors, and the native message and file dialogs. The hosts supply what only they can know
// through BuiltinPlatform; everything else is shared, so the headless host answers like the window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shell/config.h"
#include "platform/shell/router.h"

namespace pw::shell {

// The version of this shell layer, which the page can ask for beside the application's own.
inline constexpr std::string_view kShellVersion = "1.0.0";

struct PhysicalPosition {
  int64_t x = 0;
  int64_t y = 0;
};
struct PhysicalSize {
  int64_t width = 0;
  int64_t height = 0;
};

struct WindowFacts {
  std::string title;
  PhysicalPosition inner_position, outer_position;
  PhysicalSize inner_size, outer_size;
  double scale_factor = 1;
  bool fullscreen = false, minimized = false, maximized = false, focused = false, decorated = true,
       resizable = true, maximizable = true, minimizable = true, closable = true, visible = true, enabled = true,
       always_on_top = false;
  std::string theme = "light";  // "light" or "dark"
};

struct MonitorFacts {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1;
};

struct MessageDialog {
  enum class Buttons { Ok, OkCancel, YesNo };
  std::string title;
  std::string message;
  std::string kind = "info";  // "info", "warning" or "error"
  Buttons buttons = Buttons::Ok;
  std::string accept_label;  // empty: the standard label
  std::string reject_label;
};

struct FileDialog {
  bool save = false;
  std::string title;
  std::string default_path;
  bool multiple = false;
  bool directory = false;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

// What a host knows of its windows, screens and dialogs. Called on the UI thread.
class BuiltinPlatform {
 public:
  virtual ~BuiltinPlatform() = default;
  virtual std::vector<std::string> window_labels() = 0;
  // (window label, web-view label) of every web view.
  virtual std::vector<std::pair<std::string, std::string>> webviews() = 0;
  virtual std::optional<WindowFacts> window_facts(std::string_view label) = 0;
  // The web view's place inside its window and its size, physical pixels.
  virtual std::optional<std::pair<PhysicalPosition, PhysicalSize>> webview_bounds(std::string_view label) = 0;
  virtual Status toggle_maximize(std::string_view label) = 0;
  // The primary monitor first.
  virtual std::vector<MonitorFacts> monitors() = 0;
  // The monitor that shows most of the window, as an index into monitors().
  virtual std::optional<size_t> monitor_of_window(std::string_view label) = 0;
  virtual PhysicalPosition cursor_position() = 0;
  // Whether the student accepted (Ok or Yes); closing the dialog is not accepting.
  virtual bool run_message_dialog(const MessageDialog& dialog) = 0;
  // The chosen paths; empty when cancelled.
  virtual std::vector<std::string> run_file_dialog(const FileDialog& dialog) = 0;
};

// Delivers an event to the web views whose label matches the target (all of them for none).
using EmitToFn =
    std::function<Status(std::optional<std::string> target, std::string_view event, std::string payload_json)>;

// Why a granted built-in answers nothing here: it belongs to a facility (menus, tray, images,
// resources) this shell does not offer.
std::string unsupported_text(std::string_view command);

// Adds the application, window, web-view, path and dialog built-ins and emit_to, and answers every other
// command of the permission set's grant that no host offers with unsupported_text. The platform
// must outlive the table.
void add_shell_builtins(BuiltinTable& table, const Context& ctx, BuiltinPlatform& platform, EmitToFn emit_to,
                        bool dialogs);

// The path built-ins: joining, normalizing and splitting paths, and the desktop's well-known folders
// by their number (1 audio ... 23 templates), the application's own ones under its identifier.
void add_path_builtins(BuiltinTable& table, const Context& ctx);

// A platform without a display: the configured windows with their start settings, one monitor,
// and scripted dialog answers. For the headless command host.
class HeadlessPlatform : public BuiltinPlatform {
 public:
  explicit HeadlessPlatform(const Context& ctx);

  void queue_message_answer(bool accept);
  void queue_file_answer(std::vector<std::string> paths);
  std::vector<MessageDialog> shown_messages() const { return messages_; }
  std::vector<FileDialog> shown_file_dialogs() const { return files_; }

  std::vector<std::string> window_labels() override;
  std::vector<std::pair<std::string, std::string>> webviews() override;
  std::optional<WindowFacts> window_facts(std::string_view label) override;
  std::optional<std::pair<PhysicalPosition, PhysicalSize>> webview_bounds(std::string_view label) override;
  Status toggle_maximize(std::string_view label) override;
  std::vector<MonitorFacts> monitors() override;
  std::optional<size_t> monitor_of_window(std::string_view label) override;
  PhysicalPosition cursor_position() override { return {}; }
  bool run_message_dialog(const MessageDialog& dialog) override;
  std::vector<std::string> run_file_dialog(const FileDialog& dialog) override;

 private:
  const Context& ctx_;
  std::vector<std::string> maximized_;
  std::vector<bool> message_answers_;
  std::vector<std::vector<std::string>> file_answers_;
  std::vector<MessageDialog> messages_;
  std::vector<FileDialog> files_;
};

}  // namespace pw::shell
