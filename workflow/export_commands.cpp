/*
 * Builds files from data the page sends: an exported document and an assignment's reference PDF.
 * Export cleans the requested name and opens the shell's save dialog with the lockdown suspended.
 * It turns the answer, a plain path or a local file URL, into a path, decodes the Base64 data and
 * writes the file atomically. A reference PDF is first matched against the stored assignment and
 * decoded from its data URL. It is then written under a cleaned name in the download folder, never
 * over a file with other bytes.
 */
#include "workflow/export_commands.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include "base/app_dirs.h"
#include "base/base64.h"
#include "base/fs.h"
#include "base/hex.h"
#include "base/unicode.h"
#include "workflow/lookups.h"
#include "workflow/scalars.h"

namespace pw::workflow {

namespace fs = std::filesystem;

namespace {

// ASCII only, so an accented letter counts as another character and is replaced.
bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Walks the text scalar by scalar, keeping the original bytes of every scalar that is not white
// space.
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_scalar(text, [&](char32_t c, std::string_view bytes) {
    if (!is_unicode_white_space(c)) out += bytes;
  });
  return out;
}

// Keeps the lockdown's hands off the foreground window while the dialog is open, whatever happens.
class SuspendLockdown {
 public:
  explicit SuspendLockdown(LockdownGate& lockdown) : lockdown_(lockdown) { lockdown_.set_lockdown_suspended(true); }
  ~SuspendLockdown() { lockdown_.set_lockdown_suspended(false); }
  // Copying is refused so that one suspension is lifted exactly once.
  SuspendLockdown(const SuspendLockdown&) = delete;
  SuspendLockdown& operator=(const SuspendLockdown&) = delete;

 private:
  LockdownGate& lockdown_;
};

Result<std::string> path_from_dialog(const std::string& answer) {
  constexpr std::string_view kScheme = "file://";
  if (!answer.starts_with(kScheme)) return answer;
  std::string_view rest = std::string_view(answer).substr(kScheme.size());
  if (!rest.starts_with("/") && !rest.starts_with("localhost/")) return error("file URL has a host that is not local");
  // Drops the nine characters of "localhost" and keeps its slash as the path's start.
  if (rest.starts_with("localhost")) rest.remove_prefix(9);
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out += rest[i];
      continue;
    }
    // Both hex digits must exist: a "%4" at the end fails because i + 2 reaches the size.
    if (i + 2 >= rest.size() || hex_value(rest[i + 1]) < 0 || hex_value(rest[i + 2]) < 0) {
      return error("invalid percent escape");
    }
    // "%41" gives 4 * 16 + 1 = 65, the byte "A".
    out += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
    i += 2;
  }
  // A "%00" escape would otherwise put a NUL byte inside the path.
  if (out.find('\0') != std::string::npos) return error("file URL holds a NUL byte");
  return out;
}

// A new file in the folder: the name itself, or "<stem>-2<ext>" and so on when it is taken by
// other bytes. The same bytes already there are the file asked for: nothing is written.
Result<fs::path> write_new_file_in(const fs::path& dir, const std::string& stem, const std::string& ext,
                                   std::string_view bytes) {
  // Try 1 is the bare name, and later tries add the number: "a-b" with ".pdf" goes "a-b.pdf",
  // "a-b-2.pdf" and so on, up to 9999.
  for (int n = 1; n < 10000; ++n) {
    fs::path target = dir / (n == 1 ? stem + ext : stem + "-" + std::to_string(n) + ext);
    bool exists = false;
    Status st = create_new_file(target, bytes, kPrivateFileMode, &exists);
    if (st) return target;
    // Any failure other than a taken name ends the search.
    if (!exists) return std::move(st).take_error();
    auto present = read_file_if_exists(target);
    // An unreadable file or one with different bytes moves on to the next number.
    if (present && *present && **present == bytes) return target;
  }
  // Every name up to 9999 is taken by other bytes.
  return error(os_error_text(EEXIST));
}

}  // namespace

// Works per scalar, so the two bytes of "é" become one "-". Example: "Essay: draft 2.docx" gives
// "Essay- draft 2.docx".
std::string export_file_name(std::string_view requested) {
  std::string out;
  for_each_scalar(requested, [&](char32_t c, std::string_view) {
    bool keep = is_ascii_alnum(c) || c == ' ' || c == '-' || c == '.' || c == '_';
    out += keep ? static_cast<char>(c) : '-';
  });
  const size_t begin = out.find_first_not_of(" -.");
  // Nothing but spaces, hyphens and dots, or an empty name, gives the default name.
  if (begin == std::string::npos) return "penwright-document.txt";
  return out.substr(begin, out.find_last_not_of(" -.") - begin + 1);
}

// A literal "-" is always appended, but other characters add a "-" only after a non-hyphen. So "a
// /#b" gives "a-b", while "a--b" keeps both hyphens.
std::string reference_file_stem(std::string_view text) {
  std::string out;
  for_each_scalar(text, [&](char32_t c, std::string_view) {
    if (is_ascii_alnum(c) || c == '-' || c == '_') out += static_cast<char>(c);
    else if (out.empty() || out.back() != '-') out += '-';
  });
  const size_t begin = out.find_first_not_of('-');
  if (begin == std::string::npos) return "reference";
  out = out.substr(begin, out.find_last_not_of('-') - begin + 1);
  // The cut comes after trimming, so the 80 characters can end in a hyphen.
  if (out.size() > 80) out.resize(80);
  return out;
}

Result<std::string> decode_base64_text(std::string_view text) {
  return decode_base64(without_white_space(text), Base64TrailingBits::MustBeZero);
}

Result<commands::ExportDocumentResponse> export_document_blocking(const WorkflowContext& ctx,
                                                                  const commands::ExportDocumentRequest& r,
                                                                  shell::AppHandle& app) {
  // The cleaned name is only the dialog's suggestion; the path the student picks is used as
  // chosen.
  const std::string name = export_file_name(r.filename);
  // The dialog opens in the download folder when the user has one; the student confirms any
  // replacement of an existing file there.
  const auto& downloads = ctx.workspace.paths.downloads;
  // One filter for .docx files. The suggestion lies in the download folder when it resolves, and
  // is the bare name otherwise.
  shell::SaveDialogRequest dialog{"Export document", {{"Word document", {"docx"}}},
                                  downloads ? (*downloads / name).string() : name};
  // The guard lives only inside the lambda, so the lockdown resumes as soon as the dialog returns,
  // before decoding or writing.
  Result<std::optional<std::string>> chosen = [&] {
    SuspendLockdown suspended(*ctx.lockdown);
    return app.save_file_dialog(std::move(dialog));
  }();
  if (!chosen) return std::move(chosen).take_error();
  // A cancelled dialog gives a reply with no path and the flag set.
  if (!*chosen) return commands::ExportDocumentResponse{std::nullopt, true};
  auto path = path_from_dialog(**chosen);
  if (!path) return error("Could not resolve export path: " + path.error());
  auto bytes = decode_base64_text(r.data_base64);
  if (!bytes) return error("Could not decode export data: " + bytes.error());
  // Writes atomically over any file at that path; the dialog has already asked the student about
  // replacing it.
  if (auto st = write_file_atomic(*path, *bytes); !st) return error("Could not write export: " + st.error());
  return commands::ExportDocumentResponse{std::move(path).value(), false};
}

Result<commands::ReferencePdfMaterializeResponse> materialize_reference_pdf_blocking(
    const WorkflowContext& ctx, const commands::ReferencePdfMaterializeRequest& r) {
  auto assignment = find_local_assignment(ctx.workspace.store, r.assignment_id);
  if (!assignment) return std::move(assignment).take_error();
  const records::ReferenceDocument* ref = nullptr;
  for (const auto& d : assignment->reference_documents) {
    if (d.id == r.document_id) {
      ref = &d;
      break;
    }
  }
  if (!ref) return error("Reference PDF not found on this assignment.");
  // The page's data URL must equal the stored one byte for byte, so only the PDF the assignment
  // holds is written.
  if (ref->data_url != r.data_url) return error("Reference PDF payload does not match the current assignment.");
  const std::string_view url = trim_unicode_white_space(r.data_url);
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos) return error("Reference PDF data URL is malformed.");
  std::string header(url.substr(0, comma));
  // Lowercases the ASCII header, so "DATA:Application/PDF;BASE64" is accepted too.
  for (char& c : header) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // "data:application/pdf" is 20 characters long, so the size check matches the prefix check;
  // ";base64" may appear anywhere after it.
  if (header.size() < 20 || !header.starts_with("data:application/pdf") || header.find(";base64") == std::string::npos) {
    return error("Reference file must be a base64 PDF data URL.");
  }
  auto bytes = decode_base64_text(url.substr(comma + 1));
  if (!bytes) return error("Could not decode reference PDF: " + bytes.error());
  // The decoded bytes must begin with the PDF signature "%PDF".
  if (bytes->size() < 4 || !bytes->starts_with("%PDF")) return error("Reference file is not a readable PDF.");
  const auto& downloads = ctx.workspace.paths.downloads;
  // The download folder is itself a result; its error is the reply.
  if (!downloads) return error(downloads.error());
  if (auto st = create_dirs(*downloads); !st) return std::move(st).take_error();
  // The name is the cleaned assignment id and the cleaned document id joined by "-"; an existing
  // identical file is reused.
  auto written = write_new_file_in(*downloads, reference_file_stem(r.assignment_id) + "-" + reference_file_stem(r.document_id),
                                   ".pdf", *bytes);
  if (!written) return std::move(written).take_error();
  return commands::ReferencePdfMaterializeResponse{written->string()};
}

}  // namespace pw::workflow
