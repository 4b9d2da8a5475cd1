// Files made from what the page holds: the exported document, through the native save dialog, and
// an assignment's reference PDFs, both in the student's download folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/replies.h"
#include "commands/requests.h"
#include "platform/shell/app_handle.h"
#include "workflow/context.h"

namespace pw::workflow {

// Letters, digits, space, "-", "." and "_" kept, any other scalar one "-"; spaces, hyphens and dots
// trimmed from both ends; "penwright-document.txt" when nothing is left.
std::string export_file_name(std::string_view requested);
// Letters, digits, "-" and "_" kept, runs of anything else one "-"; hyphens trimmed; at most 80
// characters; "reference" when nothing is left.
std::string reference_file_stem(std::string_view text);

// Standard Base64 after dropping Unicode white space, in the canonical form only (no bits past the
// last byte: Base64TrailingBits::MustBeZero); the error says what is wrong and where.
Result<std::string> decode_base64_text(std::string_view text);

// The save dialog holds the lockdown suspended while it is open.
Result<commands::ExportDocumentResponse> export_document_blocking(const WorkflowContext& ctx,
                                                                  const commands::ExportDocumentRequest& r,
                                                                  shell::AppHandle& app);
Result<commands::ReferencePdfMaterializeResponse> materialize_reference_pdf_blocking(
    const WorkflowContext& ctx, const commands::ReferencePdfMaterializeRequest& r);

}  // namespace pw::workflow
