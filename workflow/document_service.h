// The student's document for an assignment: where its file lies, the stored document (or a new
// one when there is none) and a new document for an assignment and a student. Shared by the
// commands that save, load and publish the document.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "documents/edu_document.h"
#include "records/assignment.h"
#include "workflow/store.h"
#include "workflow/workspace.h"

namespace pw::workflow {

// "<id>.pwe" in the documents folder (Store::document_file_path: a long id is cut and hashed to
// fit). An id that is not one safe file-name component is refused, so no document is ever read or
// written outside that folder.
Result<std::filesystem::path> document_path(const Store& store, const records::Assignment& assignment);

// The stored document, its blank text filled with the starter document when it has no history, or
// a new document when no file exists. Writes nothing itself (a stored file with a foreign
// signature is repaired by the loader).
Result<documents::EduDocumentPayload> load_or_create_document(Workspace& workspace, const records::Assignment& assignment,
                                                              std::string_view student_name);

// A new document of the assignment for the student: the text, or the assignment's starter document
// when the text is empty (white space counts as text). Never fails.
documents::EduDocumentPayload new_edu_document_payload(const records::Assignment& assignment,
                                                       std::string_view student_name, std::string_view text);

}  // namespace pw::workflow
