// The encrypted autosave of the student's document.
#pragma once

#include <string>

#include "base/result.h"
#include "commands/replies.h"
#include "commands/requests.h"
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

}  // namespace pw::workflow
