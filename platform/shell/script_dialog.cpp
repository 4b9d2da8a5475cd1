/*
 * Turns a dialog kind into its title, message and buttons, and turns the button pressed into the
 * page's answer. Neither function touches the toolkit, so the shell's dialog code builds on them.
 */
#include "platform/shell/script_dialog.h"

namespace pw::shell {

ScriptDialogLayout script_dialog_layout(ScriptDialogKind kind, std::string_view product_name, std::string_view message) {
  ScriptDialogLayout layout;
  layout.title = std::string(product_name);
  layout.message = std::string(message);
  layout.accept_label = "_OK";
  switch (kind) {
    // An alert keeps no cancel label, so it shows only its accept button.
    case ScriptDialogKind::Alert:
      break;
    case ScriptDialogKind::Confirm:
      layout.cancel_label = "_Cancel";
      break;
    case ScriptDialogKind::Prompt:
      layout.cancel_label = "_Cancel";
      layout.has_entry = true;
      break;
    case ScriptDialogKind::BeforeUnload:
      // Browsers no longer show a page's own text here, only whether to leave.
      if (layout.message.empty()) layout.message = "Are you sure you want to leave this page?";
      layout.accept_label = "_Leave Page";
      layout.cancel_label = "_Stay on Page";
      break;
  }
  return layout;
}

ScriptDialogAnswer script_dialog_answer(ScriptDialogKind kind, bool accepted, std::string_view entry_text) {
  ScriptDialogAnswer answer;
  answer.confirmed = accepted;
  // Only an accepted prompt carries text; a cancelled prompt leaves text empty, so the page gets
  // null.
  if (kind == ScriptDialogKind::Prompt && accepted) answer.text = std::string(entry_text);
  return answer;
}

bool shell_shows_script_dialogs(bool controlled_by_automation, const char* automation_choice) {
  if (!controlled_by_automation) return true;
  // Under automation, a null choice keeps the engine's dialogs; only the exact value "shell"
  // selects the shell's.
  return automation_choice && std::string_view(automation_choice) == "shell";
}

}  // namespace pw::shell
