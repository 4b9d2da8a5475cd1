// The page's own dialogs (alert, confirm, prompt, the confirmation before leaving a page) as the
// shell shows them: in a dialog of the program, titled with its name, rather than the engine's
// dialog titled with the page's address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pw::shell {

enum class ScriptDialogKind { Alert, Confirm, Prompt, BeforeUnload };

// What the dialog shows. Without a cancel label the dialog has only its accept button.
struct ScriptDialogLayout {
  std::string title;
  std::string message;
  std::string accept_label;
  std::optional<std::string> cancel_label;
  bool has_entry = false;

  bool operator==(const ScriptDialogLayout&) const = default;
};

ScriptDialogLayout script_dialog_layout(ScriptDialogKind kind, std::string_view product_name, std::string_view message);

// What the page gets back: confirmed is confirm()'s value (and "leave" before unloading); text is
// prompt()'s value, none (null) when the student cancelled.
struct ScriptDialogAnswer {
  bool confirmed = false;
  std::optional<std::string> text;

  bool operator==(const ScriptDialogAnswer&) const = default;
};

// accepted: the accept button (or Return); anything else (Cancel, Escape, the window closed) cancels.
ScriptDialogAnswer script_dialog_answer(ScriptDialogKind kind, bool accepted, std::string_view entry_text);

// Whether the shell shows a view's dialogs itself. A view under WebDriver automation keeps the
// engine's dialogs, the only ones the driver's alert commands can see and answer, unless the test
// asks for the shell's ("shell").
bool shell_shows_script_dialogs(bool controlled_by_automation, const char* automation_choice);

}  // namespace pw::shell
