/*
 * Finds, loads and builds the student's document for an assignment. document_path turns the
 * store's two-layer answer into one result. load_or_create_document reads the file at that path
 * with the workspace keys. When no file exists, it falls back to new_edu_document_payload with the
 * assignment's starter text.
 */
#include "workflow/document_service.h"

#include <optional>
#include <string>

#include "workflow/store.h"

namespace pw::workflow {

Result<std::filesystem::path> document_path(const Store& store, const records::Assignment& assignment) {
  auto path = store.document_file_path(assignment.id);
  // The store answers in two layers. Its own failure passes through unchanged; a present but empty
  // answer means the id cannot name a file, and that becomes the error below.
  if (!path) return std::move(path).take_error();
  if (!*path) return error("Assignment id cannot name a document file: " + assignment.id);
  return std::move(**path);
}

Result<documents::EduDocumentPayload> load_or_create_document(Workspace& workspace, const records::Assignment& assignment,
                                                              std::string_view student_name) {
  auto path = document_path(workspace.store, assignment);
  if (!path) return std::move(path).take_error();
  auto stored = documents::load_edu_document(*path, workspace.keys);
  if (!stored) return std::move(stored).take_error();
  // A file exists: its payload goes through seed_blank_document, which the tests show fills a
  // blank text with the starter only when the document has no history.
  if (*stored) return documents::seed_blank_document(assignment, std::move((*stored)->payload));
  // No file: passing the starter as the text gives the same result as the empty-text fallback
  // would.
  return new_edu_document_payload(assignment, student_name, assignment.starter_document);
}

documents::EduDocumentPayload new_edu_document_payload(const records::Assignment& assignment,
                                                       std::string_view student_name, std::string_view text) {
  documents::EduDocumentPayload payload;
  payload.assignment_id = assignment.id;
  payload.assignment_title = assignment.title;
  payload.assignment_course = assignment.course;
  payload.policy_snapshot = assignment.policy;
  payload.student_name = std::string(student_name);
  // Only an exactly empty text falls back to the starter. With an empty starter the markdown stays
  // empty, and the tests show no history entry is made then.
  payload.document = documents::new_document_payload(std::string(text.empty() ? assignment.starter_document : text));
  return payload;
}

}  // namespace pw::workflow
