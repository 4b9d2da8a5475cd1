// The encrypted autosave of the student's document.
#pragma once

#include <string>

#include "base/result.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/replies.h"
#include "commands/requests.h"
#include "workflow/context.h"
#include "workflow/workspace.h"

namespace pw::workflow {

inline constexpr std::string_view kEditingLocked = "Editing is locked right now.";
inline constexpr std::string_view kAutosaveComplete = "Encrypted autosave complete.";

// Reads the stored document (or starts one), refuses a changed text while editing is not allowed,
// merges the request and writes the file. The store lock is held from the read to the write, so
// no other save, refresh or prune can interleave and lose a write.
Result<commands::SaveDocumentResponse> save_document_blocking(Workspace& workspace,
                                                              const commands::SaveDocumentRequest& request,
                                                              bool hid_active, std::string input_monitoring);

// The body of save_document: the keyboard guard is read when the task starts, so the reply tells
// the guard as it stood when the page asked; the save then runs on the blocking pool.
commands::AsyncBody<commands::SaveDocument> save_document_body(WorkflowContext ctx);

}  // namespace pw::workflow
