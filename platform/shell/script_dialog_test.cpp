/*
 * The tests fix the pure rules behind the page's own dialogs. Every kind is titled with the
 * program name given, keeps the page's text, and gets its own button labels. Only a prompt gets an
 * entry field. Leaving a page with no text falls back to a standard question. A prompt answers
 * with its entry only when accepted. Under automation the shell shows these dialogs only when
 * asked.
 */
#include "platform/shell/script_dialog.h"

#include <gtest/gtest.h>

namespace pw::shell {
namespace {

// Passed as the program name, so each expected layout below carries it as the title.
constexpr std::string_view kName = "Penwright EDU Student";

TEST(ScriptDialog, EachKindIsTitledWithTheProgramAndKeepsThePageText) {
  struct Case {
    const char* what;
    ScriptDialogKind kind;
    // Aggregate in the layout's field order: title, message, accept label, optional reject label,
    // and whether an entry is shown. An alert alone has no reject button.
    ScriptDialogLayout want;
  } cases[] = {
      {"alert", ScriptDialogKind::Alert, {std::string(kName), "Please enter your name", "_OK", std::nullopt, false}},
      {"confirm", ScriptDialogKind::Confirm, {std::string(kName), "Please enter your name", "_OK", "_Cancel", false}},
      {"prompt", ScriptDialogKind::Prompt, {std::string(kName), "Please enter your name", "_OK", "_Cancel", true}},
      {"before unload", ScriptDialogKind::BeforeUnload,
       {std::string(kName), "Please enter your name", "_Leave Page", "_Stay on Page", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(script_dialog_layout(c.kind, kName, "Please enter your name"), c.want) << c.what;
}

TEST(ScriptDialog, LeavingAPageWithoutTextAsksTheUsualQuestion) {
  EXPECT_EQ(script_dialog_layout(ScriptDialogKind::BeforeUnload, kName, "").message,
            "Are you sure you want to leave this page?");
  // The fallback question belongs to BeforeUnload only; an alert with empty text stays empty.
  EXPECT_EQ(script_dialog_layout(ScriptDialogKind::Alert, kName, "").message, "");
}

TEST(ScriptDialog, AnswersAsThePageExpectsThem) {
  struct Case {
    const char* what;
    ScriptDialogKind kind;
    bool accepted;
    const char* entry;
    // A cancelled prompt answers null even after text was typed, while an accepted empty entry
    // answers "", not null.
    ScriptDialogAnswer want;
  } cases[] = {
      {"alert closed", ScriptDialogKind::Alert, true, "", {true, std::nullopt}},
      {"confirm OK", ScriptDialogKind::Confirm, true, "", {true, std::nullopt}},
      {"confirm Cancel", ScriptDialogKind::Confirm, false, "", {false, std::nullopt}},
      {"prompt OK", ScriptDialogKind::Prompt, true, "More on paragraph two", {true, "More on paragraph two"}},
      {"prompt OK empty", ScriptDialogKind::Prompt, true, "", {true, ""}},
      {"prompt Cancel is null", ScriptDialogKind::Prompt, false, "typed then cancelled", {false, std::nullopt}},
      {"leave", ScriptDialogKind::BeforeUnload, true, "", {true, std::nullopt}},
      {"stay", ScriptDialogKind::BeforeUnload, false, "", {false, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(script_dialog_answer(c.kind, c.accepted, c.entry), c.want) << c.what;
}

TEST(ScriptDialog, AutomatedViewsKeepTheEngineDialogsUnlessTheTestAsks) {
  // Without automation the second argument is ignored; with it, only "shell" makes the shell show
  // them, while null, "" and "engine" leave them to the engine.
  EXPECT_TRUE(shell_shows_script_dialogs(false, nullptr));
  EXPECT_TRUE(shell_shows_script_dialogs(false, "engine"));
  EXPECT_FALSE(shell_shows_script_dialogs(true, nullptr));
  EXPECT_FALSE(shell_shows_script_dialogs(true, ""));
  EXPECT_FALSE(shell_shows_script_dialogs(true, "engine"));
  EXPECT_TRUE(shell_shows_script_dialogs(true, "shell"));
}

}  // namespace
}  // namespace pw::shell
