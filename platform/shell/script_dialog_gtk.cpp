// The page's alert, confirm and prompt in a dialog of the program: titled with its name, modal to
// the window that holds the page, answered without blocking the main loop, and answered as
// cancelled when the window's pages must finish their last work (the window closes, the program
// ends).
#include <cstdlib>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "platform/shell/gtk_shell.h"
#include "platform/shell/script_dialog.h"

namespace pw::shell::gtk {

namespace {

ScriptDialogKind kind_of(WebKitScriptDialog* dialog) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return ScriptDialogKind::Confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return ScriptDialogKind::Prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return ScriptDialogKind::BeforeUnload;
    default:
      return ScriptDialogKind::Alert;
  }
}

const char* kind_name(ScriptDialogKind kind) {
  switch (kind) {
    case ScriptDialogKind::Alert: return "alert";
    case ScriptDialogKind::Confirm: return "confirm";
    case ScriptDialogKind::Prompt: return "prompt";
    case ScriptDialogKind::BeforeUnload: return "before_unload";
  }
  return "unknown";
}

// The engine's dialog while ours is shown; the page waits until it is closed.
struct PendingDialog {
  WebKitScriptDialog* dialog;
  ScriptDialogKind kind;
  WebKitWebView* view;  // cleared when the view goes: a gone page is not answered
  std::string window_label;
  GtkEntry* entry = nullptr;
  bool answered = false;
};

void answer(PendingDialog* p, bool accepted) {
  if (p->answered) return;
  p->answered = true;
  if (!p->view) return;
  ScriptDialogAnswer a = script_dialog_answer(p->kind, accepted, p->entry ? gtk_entry_get_text(p->entry) : "");
  if (p->kind == ScriptDialogKind::Confirm || p->kind == ScriptDialogKind::BeforeUnload) {
    webkit_script_dialog_confirm_set_confirmed(p->dialog, a.confirmed);
  }
  if (a.text) webkit_script_dialog_prompt_set_text(p->dialog, a.text->c_str());
  webkit_script_dialog_close(p->dialog);
}

void free_pending(gpointer data) {
  auto* p = static_cast<PendingDialog*>(data);
  answer(p, false);  // destroyed unanswered (with its window): the page's call returns as cancelled
  if (p->view) g_object_remove_weak_pointer(G_OBJECT(p->view), reinterpret_cast<gpointer*>(&p->view));
  webkit_script_dialog_unref(p->dialog);
  delete p;
}

void response_cb(GtkDialog* dialog, gint response, gpointer data) {
  answer(static_cast<PendingDialog*>(data), response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void dialog_destroyed_cb(GtkWidget* dialog, gpointer app) { static_cast<GtkShellApp*>(app)->forget_script_dialog(dialog); }

// A dialog a page opens while its window ends is never shown: it is answered as cancelled once the
// engine has handed it over.
gboolean cancel_unshown_cb(gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  free_pending(pending);
  return G_SOURCE_REMOVE;
}

void log_cancelled(const PendingDialog& p) {
  student_debug_log("shell.exit_dialog_cancelled", std::string("kind=") + kind_name(p.kind) + " label=" + p.window_label);
}

}  // namespace

void GtkShellApp::cancel_script_dialogs(const std::optional<std::string>& window_label, bool at_exit) {
  // Destroying a dialog takes it out of the set.
  const std::vector<GtkWidget*> open(script_dialogs_.begin(), script_dialogs_.end());
  for (GtkWidget* dlg : open) {
    auto* p = static_cast<PendingDialog*>(g_object_get_data(G_OBJECT(dlg), "pw-script-dialog"));
    if (!p || (window_label && *window_label != p->window_label)) continue;
    if (at_exit) log_cancelled(*p);
    answer(p, false);
    gtk_widget_destroy(dlg);
  }
}

gboolean GtkShellApp::on_script_dialog(ViewBinding* b, WebKitScriptDialog* dialog) {
  const char* choice = nullptr;
#ifdef PW_ALLOW_AUTOMATION
  choice = std::getenv("PW_AUTOMATION_SCRIPT_DIALOGS");
#endif
  if (!b->view || !shell_shows_script_dialogs(webkit_web_view_is_controlled_by_automation(b->view), choice)) {
    return FALSE;  // the engine's own dialog
  }
  const ScriptDialogKind kind = kind_of(dialog);
  if (window_is_ending(b->window_label)) {
    auto* pending = new PendingDialog{webkit_script_dialog_ref(dialog), kind, b->view, b->window_label};
    g_object_add_weak_pointer(G_OBJECT(b->view), reinterpret_cast<gpointer*>(&pending->view));
    log_cancelled(*pending);
    g_idle_add(cancel_unshown_cb, pending);
    return TRUE;
  }
  const char* message = webkit_script_dialog_get_message(dialog);
  ScriptDialogLayout layout = script_dialog_layout(kind, ctx_.product_name, message ? message : "");

  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(b->view));
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dlg = gtk_message_dialog_new(parent, flags, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", layout.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), layout.title.c_str());
  if (layout.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dlg), layout.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dlg), layout.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);

  auto* pending = new PendingDialog{webkit_script_dialog_ref(dialog), kind, b->view, b->window_label};
  g_object_add_weak_pointer(G_OBJECT(b->view), reinterpret_cast<gpointer*>(&pending->view));
  if (layout.has_entry) {
    GtkWidget* entry = gtk_entry_new();
    const char* given = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), given ? given : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dlg));
    gtk_box_pack_end(GTK_BOX(area), entry, FALSE, FALSE, 0);
    pending->entry = GTK_ENTRY(entry);
  }
  g_object_set_data_full(G_OBJECT(dlg), "pw-script-dialog", pending, free_pending);
  g_signal_connect(dlg, "response", G_CALLBACK(response_cb), pending);
  g_signal_connect(dlg, "destroy", G_CALLBACK(dialog_destroyed_cb), this);
  script_dialogs_.insert(dlg);
  gtk_widget_show_all(dlg);
  if (pending->entry) gtk_widget_grab_focus(GTK_WIDGET(pending->entry));
  return TRUE;
}

}  // namespace pw::shell::gtk
